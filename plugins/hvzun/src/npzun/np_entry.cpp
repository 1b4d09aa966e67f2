// The outside of the upload plug-in: the exported entry points and the
// per-instance handlers that NP_GetEntryPoints hands out. Everything here
// runs on the browser's main thread; nothing here lets an exception out.
#include "npzun/chooser.h"
#include "npzun/uploadEventParam.h"
#include "npzun/zunPlugin.h"
#include "npzun/zunlog.h"
#include "plugins/npapi/instances.h"
#include "plugins/npapi/npn.h"
#include "plugins/npapi/npp_glue.h"
#include "vx/vx_pr_thread.h"

#include <cstring>
#include <new>

#define NP_EXPORT(type) extern "C" __attribute__((visibility("default"))) type

namespace {

const char kMimeDescription[] = "application/hvzun::Halvane zun plugin";
const char kPluginName[] = "Halvane ZUN Plug-in";
constexpr int32_t kWriteReadyBytes = 0x0FFFFFFF;

void logThreadFault(const char* function)
{
    PR_LOG(s_pluginlogm, PR_LOG_ERROR, ("%s called off the browser's main thread!\n", function));
}

CZunPlugin* pluginOf(NPP instance)
{
    return static_cast<CZunPlugin*>(instance->pdata);
}

// --- Instance handlers ---

NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t, char*[], char*[], NPSavedData*)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("call NPP_New(), instance: %x\n", ZunAddr(instance)));
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    npapi::beginInstance(instance);
    try {
        // Last of the instance's shutdown: the page's values its records
        // hold, once every upload that could copy one has ended.
        npapi::addShutdownHook(instance, npapi::Stage::ReleasePageValues,
                               [instance]() { ReleaseInstanceUserData(instance); });
        instance->pdata = new CZunPlugin(instance);
    } catch (const std::bad_alloc&) {
        npapi::endInstance(instance);
        return NPERR_OUT_OF_MEMORY_ERROR;
    }
    return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("call NPP_Destroy(), instance: %x\n", ZunAddr(instance)));
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    // The instance's hooks, while it still lives: its uploads are stopped
    // (joined when they end within moments), its handlers and choosers let go, then the page's values
    // in records released. From then on, what is still posted for it is
    // dropped; the browser may free its objects right after.
    npapi::endInstance(instance);
    if (CZunPlugin* plugin = pluginOf(instance)) {
        plugin->shut();
        delete plugin;
        instance->pdata = nullptr;
    }
    // Threads of uploads that ended on their own since: joined, never
    // waited for (one still running is left to end).
    vx::nspr::CThread::ReapDetached();
    return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPP_SetWindow(), instance: %x, pNPWindow: %x[%x]\n", ZunAddr(instance),
            ZunAddr(window), window ? ZunAddr(window->window) : 0u));
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    CZunPlugin* plugin = pluginOf(instance);
    if (!window || !plugin)
        return NPERR_GENERIC_ERROR;
    if (!plugin->isInitialized() && window->window)
        plugin->init(window);
    return NPERR_NO_ERROR;
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPP_GetValue(), instance: %x, variable: %d\n", ZunAddr(instance),
            static_cast<int>(variable)));
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    CZunPlugin* plugin = pluginOf(instance);
    if (!plugin || !value)
        return NPERR_GENERIC_ERROR;
    switch (variable) {
    case NPPVpluginNameString:
    case NPPVpluginDescriptionString:
        *static_cast<const char**>(value) = kPluginName;
        return NPERR_NO_ERROR;
    case NPPVpluginScriptableNPObject:
        *static_cast<NPObject**>(value) = plugin->GetScriptableObject();
        return NPERR_NO_ERROR;
    default:
        return NPERR_GENERIC_ERROR;
    }
}

NPError NPP_SetValue(NPP instance, NPNVariable, void*)
{
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

int16_t NPP_HandleEvent(NPP instance, void* event)
{
    if (!instance)
        return 0;
    CZunPlugin* plugin = pluginOf(instance);
    return plugin ? plugin->handleEvent(event) : 0;
}

// Streams are accepted and their data dropped.
NPError NPP_NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable, uint16_t*)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPP_NewStream(), instance: %x, type: %s, stream: %x, seekable: %d\n",
            ZunAddr(instance), type ? type : "(null)", ZunAddr(stream),
            static_cast<int>(seekable)));
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

NPError NPP_DestroyStream(NPP instance, NPStream* stream, NPReason reason)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPP_DestroyStream(), instance: %x, stream: %x, reason: %d\n", ZunAddr(instance),
            ZunAddr(stream), static_cast<int>(reason)));
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

void NPP_StreamAsFile(NPP instance, NPStream* stream, const char* fname)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPP_StreamAsFile(), instance: %x, stream: %x, fname: %s\n", ZunAddr(instance),
            ZunAddr(stream), fname ? fname : "(null)"));
}

int32_t NPP_WriteReady(NPP instance, NPStream* stream)
{
    PR_LOG(
        s_pluginlogm, PR_LOG_DEBUG,
        ("call NPP_WriteReady(), instance: %x, stream: %x\n", ZunAddr(instance), ZunAddr(stream)));
    return instance ? kWriteReadyBytes : NPERR_INVALID_INSTANCE_ERROR;
}

int32_t NPP_Write(NPP instance, NPStream* stream, int32_t offset, int32_t len, void*)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPP_Write(), instance: %x, stream: %x, offset: %d, len: %d\n", ZunAddr(instance),
            ZunAddr(stream), static_cast<int>(offset), static_cast<int>(len)));
    return instance ? len : NPERR_INVALID_INSTANCE_ERROR;
}

void NPP_Print(NPP, NPPrint*) {}

void NPP_URLNotify(NPP instance, const char* url, NPReason reason, void*)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NPP_URLNotify(), instance: %x, url: %s, reason: %d\n", ZunAddr(instance),
            url ? url : "(null)", static_cast<int>(reason)));
}

const NPPHandlers kHandlers = {NPP_New,           NPP_Destroy,      NPP_SetWindow,  NPP_NewStream,
                               NPP_DestroyStream, NPP_StreamAsFile, NPP_WriteReady, NPP_Write,
                               NPP_Print,         NPP_HandleEvent,  NPP_URLNotify,  NPP_GetValue,
                               NPP_SetValue};

}  // namespace

// --- Exported entry points ---

NP_EXPORT(NPError) NP_GetEntryPoints(NPPluginFuncs* table)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("\ncall NP_GetEntryPoints()\n"));
    // The browser may unload the library after NP_Shutdown while hand-offs
    // to the main thread are still queued with our functions.
    pinPluginLibrary();
    return fillPluginFuncs(table, kHandlers);
}

NP_EXPORT(NPError) NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("call NP_Initialize()\n"));
    pinPluginLibrary();
    npapi::setThreadFaultLog(logThreadFault);
    return initializePlugin(browserFuncs, pluginFuncs, NP_GetEntryPoints);
}

NP_EXPORT(NPError) NP_Shutdown(void)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("call NP_Shutdown()\n"));
    // A chooser of an object the browser never freed is ended with the
    // library's use; releases still queued are done now.
    SelectFilesAsyncClose_mac();
    DrainUserDataReleases();
    // Upload threads still running end on their own: the library stays
    // mapped (pinPluginLibrary) and each holds what it reports into.
    vx::nspr::CThread::ReapDetached();
    return NPERR_NO_ERROR;
}

NP_EXPORT(const char*) NP_GetMIMEDescription(void)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("call NP_GetMIMEDescription()\n"));
    return kMimeDescription;
}

// Linux browsers ask here, with no instance, for the name and description
// they list the plug-in under (what the bundle's property list tells them
// elsewhere); everything else is NPP_GetValue's answer.
NP_EXPORT(NPError) NP_GetValue(void* future, NPPVariable variable, void* value)
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("call NP_GetValue(), future: %x, variable: %d\n", ZunAddr(future),
            static_cast<int>(variable)));
    if (!future && value &&
        (variable == NPPVpluginNameString || variable == NPPVpluginDescriptionString)) {
        *static_cast<const char**>(value) = kPluginName;
        return NPERR_NO_ERROR;
    }
    return NPP_GetValue(static_cast<NPP>(future), variable, value);
}
