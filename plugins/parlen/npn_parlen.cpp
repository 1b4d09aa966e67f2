// Parlen's own version, memory and stream forwarders. The upload plug-in has
// logging copies of these, so they are not part of the shared layer.
#include "plugins/npapi/instances.h"
#include "plugins/npapi/npn.h"

namespace {

// The interface version this plug-in was written against.
constexpr uint32_t kPluginMajor = 0;
constexpr uint32_t kPluginMinor = 22;

}  // namespace

void NPN_Version(uint32_t* pluginMajor, uint32_t* pluginMinor, uint32_t* browserMajor,
                 uint32_t* browserMinor)
{
    npapi::requireMainThread("NPN_Version");
    *pluginMajor = kPluginMajor;
    *pluginMinor = kPluginMinor;
    *browserMajor = NPNFuncs.version >> 8;
    *browserMinor = NPNFuncs.version & 0xFF;
}

NPError NPN_GetURL(NPP instance, const char* url, const char* target)
{
    npapi::requireMainThread("NPN_GetURL");
    return NPNFuncs.geturl(instance, url, target);
}

NPError NPN_PostURL(NPP instance, const char* url, const char* target, uint32_t len,
                    const char* buf, NPBool file)
{
    npapi::requireMainThread("NPN_PostURL");
    return NPNFuncs.posturl(instance, url, target, len, buf, file);
}

NPError NPN_RequestRead(NPStream* stream, NPByteRange* rangeList)
{
    npapi::requireMainThread("NPN_RequestRead");
    return NPNFuncs.requestread(stream, rangeList);
}

NPError NPN_GetURLNotify(NPP instance, const char* url, const char* target, void* notifyData)
{
    npapi::requireMainThread("NPN_GetURLNotify");
    if (browserMinorVersion() < NPVERS_HAS_NOTIFICATION)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    return NPNFuncs.geturlnotify(instance, url, target, notifyData);
}

NPError NPN_PostURLNotify(NPP instance, const char* url, const char* target, uint32_t len,
                          const char* buf, NPBool file, void* notifyData)
{
    npapi::requireMainThread("NPN_PostURLNotify");
    if (browserMinorVersion() < NPVERS_HAS_NOTIFICATION)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    return NPNFuncs.posturlnotify(instance, url, target, len, buf, file, notifyData);
}

NPError NPN_NewStream(NPP instance, NPMIMEType type, const char* target, NPStream** stream)
{
    npapi::requireMainThread("NPN_NewStream");
    if (browserMinorVersion() < NPVERS_HAS_STREAMOUTPUT)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    return NPNFuncs.newstream(instance, type, target, stream);
}

int32_t NPN_Write(NPP instance, NPStream* stream, int32_t len, void* buffer)
{
    npapi::requireMainThread("NPN_Write");
    if (browserMinorVersion() < NPVERS_HAS_STREAMOUTPUT)
        return -1;
    return NPNFuncs.write(instance, stream, len, buffer);
}

NPError NPN_DestroyStream(NPP instance, NPStream* stream, NPReason reason)
{
    npapi::requireMainThread("NPN_DestroyStream");
    if (browserMinorVersion() < NPVERS_HAS_STREAMOUTPUT)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    return NPNFuncs.destroystream(instance, stream, reason);
}

void NPN_Status(NPP instance, const char* message)
{
    npapi::requireMainThread("NPN_Status");
    NPNFuncs.status(instance, message);
}

const char* NPN_UserAgent(NPP instance)
{
    npapi::requireMainThread("NPN_UserAgent");
    return NPNFuncs.uagent(instance);
}

void* NPN_MemAlloc(uint32_t size)
{
    npapi::requireMainThread("NPN_MemAlloc");
    return NPNFuncs.memalloc(size);
}

void NPN_MemFree(void* ptr)
{
    npapi::requireMainThread("NPN_MemFree");
    NPNFuncs.memfree(ptr);
}

uint32_t NPN_MemFlush(uint32_t size)
{
    npapi::requireMainThread("NPN_MemFlush");
    return NPNFuncs.memflush(size);
}

void NPN_ReloadPlugins(NPBool reloadPages)
{
    npapi::requireMainThread("NPN_ReloadPlugins");
    NPNFuncs.reloadplugins(reloadPages);
}
