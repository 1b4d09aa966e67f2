// Parlen's own version, memory and stream forwarders. The upload plug-in has
// logging copies of these, so they are not part of the shared layer.
#include "plugins/npapi/npn.h"

namespace {

// The interface version this plug-in was written against.
constexpr uint32_t kPluginMajor = 0;
constexpr uint32_t kPluginMinor = 22;

}  // namespace

// The browser's version packs the major number in the high byte and the minor in the low one: 27
// is 0x001B and gives 0 and 27. All four pointers are written unchecked, so none may be null.
void NPN_Version(uint32_t* pluginMajor, uint32_t* pluginMinor, uint32_t* browserMajor,
                 uint32_t* browserMinor)
{
    *pluginMajor = kPluginMajor;
    *pluginMinor = kPluginMinor;
    *browserMajor = NPNFuncs.version >> 8;
    *browserMinor = NPNFuncs.version & 0xFF;
}

// Calls through NPNFuncs, so the browser's table must have been saved before this is used.
NPError NPN_GetURL(NPP instance, const char* url, const char* target)
{
    return NPNFuncs.geturl(instance, url, target);
}

NPError NPN_PostURL(NPP instance, const char* url, const char* target, uint32_t len,
                    const char* buf, NPBool file)
{
    return NPNFuncs.posturl(instance, url, target, len, buf, file);
}

NPError NPN_RequestRead(NPStream* stream, NPByteRange* rangeList)
{
    return NPNFuncs.requestread(stream, rangeList);
}

NPError NPN_GetURLNotify(NPP instance, const char* url, const char* target, void* notifyData)
{
    // The version is tested before the slot is read, because an older browser's table does not
    // offer this call. A minor version equal to the constant passes.
    if (browserMinorVersion() < NPVERS_HAS_NOTIFICATION)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    // The browser hands notifyData back through NPP_URLNotify. This plug-in's handler has an empty
    // body, so memory passed here is not freed there.
    return NPNFuncs.geturlnotify(instance, url, target, notifyData);
}

NPError NPN_PostURLNotify(NPP instance, const char* url, const char* target, uint32_t len,
                          const char* buf, NPBool file, void* notifyData)
{
    if (browserMinorVersion() < NPVERS_HAS_NOTIFICATION)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    return NPNFuncs.posturlnotify(instance, url, target, len, buf, file, notifyData);
}

NPError NPN_NewStream(NPP instance, NPMIMEType type, const char* target, NPStream** stream)
{
    // Creating, writing and destroying a stream share one version limit, so a browser that can
    // create one can also finish it.
    if (browserMinorVersion() < NPVERS_HAS_STREAMOUTPUT)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    return NPNFuncs.newstream(instance, type, target, stream);
}

int32_t NPN_Write(NPP instance, NPStream* stream, int32_t len, void* buffer)
{
    // The result is a byte count, so the refusal has to be negative; a positive NPError code would
    // read as bytes written.
    if (browserMinorVersion() < NPVERS_HAS_STREAMOUTPUT)
        return -1;
    return NPNFuncs.write(instance, stream, len, buffer);
}

NPError NPN_DestroyStream(NPP instance, NPStream* stream, NPReason reason)
{
    if (browserMinorVersion() < NPVERS_HAS_STREAMOUTPUT)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    return NPNFuncs.destroystream(instance, stream, reason);
}

void NPN_Status(NPP instance, const char* message)
{
    NPNFuncs.status(instance, message);
}

// The string belongs to the browser and must not be freed by the caller.
const char* NPN_UserAgent(NPP instance)
{
    return NPNFuncs.uagent(instance);
}

// Memory from here goes back through NPN_MemFree, not free() or delete, because it comes from the
// browser's allocator. The result can be null.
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

// Takes no instance, as the plug-in list belongs to the whole browser.
void NPN_ReloadPlugins(NPBool reloadPages)
{
    NPNFuncs.reloadplugins(reloadPages);
}
