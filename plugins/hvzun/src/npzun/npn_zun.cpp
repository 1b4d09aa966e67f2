// The upload plug-in's own version, memory and stream forwarders. Each logs
// its call before it reaches the browser, except the memory functions,
// which the upload steps also call on their worker threads.
#include "npzun/zunlog.h"
#include "plugins/npapi/instances.h"
#include "plugins/npapi/npn.h"

namespace {

// The interface version this plug-in was written against.
constexpr uint32_t kPluginMajor = 0;
// Reported by NPN_Version alone; the version checks further down do not consult it.
constexpr uint32_t kPluginMinor = 22;

} // namespace

void NPN_Version(uint32_t* pluginMajor, uint32_t* pluginMinor, uint32_t* browserMajor,
                 uint32_t* browserMinor)
{
    npapi::requireMainThread("NPN_Version");
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("call NPN_Version()\n"));
    *pluginMajor = kPluginMajor;
    *pluginMinor = kPluginMinor;
    *browserMajor = NPNFuncs.version >> 8;
    *browserMinor = NPNFuncs.version & 0xFF;
}

NPError NPN_GetURL(NPP instance, const char* url, const char* target)
{
    npapi::requireMainThread("NPN_GetURL");
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPN_GetURL(), instance: %x, target: %s\n", ZunAddr(instance),
            target ? target : "(null)"));
    return NPNFuncs.geturl(instance, url, target);
}

NPError NPN_PostURL(NPP instance, const char* url, const char* target, uint32_t len,
                    const char* buf, NPBool file)
{
    npapi::requireMainThread("NPN_PostURL");
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPN_PostURL(), instance: %x, len: %u, file: %d\n", ZunAddr(instance), len,
            static_cast<int>(file)));
    return NPNFuncs.posturl(instance, url, target, len, buf, file);
}

NPError NPN_RequestRead(NPStream* stream, NPByteRange* rangeList)
{
    npapi::requireMainThread("NPN_RequestRead");
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPN_RequestRead(), stream: %x\n", ZunAddr(stream)));
    return NPNFuncs.requestread(stream, rangeList);
}

NPError NPN_GetURLNotify(NPP instance, const char* url, const char* target, void* notifyData)
{
    npapi::requireMainThread("NPN_GetURLNotify");
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPN_GetURLNotify(), instance: %x, notifyData: %x\n", ZunAddr(instance),
            ZunAddr(notifyData)));
    if (browserMinorVersion() < NPVERS_HAS_NOTIFICATION)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    return NPNFuncs.geturlnotify(instance, url, target, notifyData);
}

NPError NPN_PostURLNotify(NPP instance, const char* url, const char* target, uint32_t len,
                          const char* buf, NPBool file, void* notifyData)
{
    npapi::requireMainThread("NPN_PostURLNotify");
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPN_PostURLNotify(), instance: %x, len: %u, file: %d, notifyData: %x\n",
            ZunAddr(instance), len, static_cast<int>(file), ZunAddr(notifyData)));
    if (browserMinorVersion() < NPVERS_HAS_NOTIFICATION)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    return NPNFuncs.posturlnotify(instance, url, target, len, buf, file, notifyData);
}

NPError NPN_NewStream(NPP instance, NPMIMEType type, const char* target, NPStream** stream)
{
    npapi::requireMainThread("NPN_NewStream");
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPN_NewStream(), instance: %x, type: %s\n", ZunAddr(instance),
            type ? type : "(null)"));
    if (browserMinorVersion() < NPVERS_HAS_STREAMOUTPUT)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    return NPNFuncs.newstream(instance, type, target, stream);
}

int32_t NPN_Write(NPP instance, NPStream* stream, int32_t len, void* buffer)
{
    npapi::requireMainThread("NPN_Write");
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPN_Write(), instance: %x, stream: %x, len: %d\n", ZunAddr(instance),
            ZunAddr(stream), len));
    if (browserMinorVersion() < NPVERS_HAS_STREAMOUTPUT)
        return -1;
    return NPNFuncs.write(instance, stream, len, buffer);
}

NPError NPN_DestroyStream(NPP instance, NPStream* stream, NPReason reason)
{
    npapi::requireMainThread("NPN_DestroyStream");
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPN_DestroyStream(), instance: %x, stream: %x, reason: %d\n", ZunAddr(instance),
            ZunAddr(stream), static_cast<int>(reason)));
    if (browserMinorVersion() < NPVERS_HAS_STREAMOUTPUT)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    return NPNFuncs.destroystream(instance, stream, reason);
}

void NPN_Status(NPP instance, const char* message)
{
    npapi::requireMainThread("NPN_Status");
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("call NPN_Status(), instance: %x\n", ZunAddr(instance)));
    NPNFuncs.status(instance, message);
}

const char* NPN_UserAgent(NPP instance)
{
    npapi::requireMainThread("NPN_UserAgent");
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPN_UserAgent(), instance: %x\n", ZunAddr(instance)));
    return NPNFuncs.uagent(instance);
}

// The browser's result is returned as it is, null included, so callers test it. The memory goes
// back through NPN_MemFree, not free or delete, because it comes from the browser's allocator.
void* NPN_MemAlloc(uint32_t size)
{
    return NPNFuncs.memalloc(size);
}

void NPN_MemFree(void* ptr)
{
    NPNFuncs.memfree(ptr);
}

uint32_t NPN_MemFlush(uint32_t size)
{
    return NPNFuncs.memflush(size);
}

void NPN_ReloadPlugins(NPBool reloadPages)
{
    npapi::requireMainThread("NPN_ReloadPlugins");
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPN_ReloadPlugins(), reloadPages: %d\n", static_cast<int>(reloadPages)));
    NPNFuncs.reloadplugins(reloadPages);
}
