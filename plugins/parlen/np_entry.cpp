// The outside of the plug-in: the five exported entry points and the
// per-instance handlers, the log file and the crash handler.
#include <cstring>
#include <memory>
#include <string>

#include "base/appdirs.h"
#include "base/crashhandler.h"
#include "base/logger.h"
#include "plugins/npapi/instances.h"
#include "plugins/npapi/npn.h"
#include "plugins/npapi/npp_glue.h"
#include "plugins/parlen/plugin.h"
#include "plugins/parlen/scriptable.h"

#define NP_EXPORT(type) extern "C" __attribute__((visibility("default"))) type

namespace {

const char kMimeDescription[] = "application/x-halvane-parlen::Parlen plugin";
const char kPluginName[] = "Parlen plugin";
const char kLogFileName[] = "Parlen_plugin.log";
const char kLogFileAttribute[] = "data-log-file";
// The default log stays empty until a page names a file of its own.
constexpr auto kSilentLevel = static_cast<Logger::Level>(0);

// The log folder as NP_GetEntryPoints last worked it out (ends with "/").
std::string s_logFolder;
std::unique_ptr<CrashHandler> s_crashHandler;

// The browser may unload us after NP_Shutdown while the network or capture
// threads still run our code, so the library is pinned until the process
// ends. Taken as soon as the library is loaded: what its libraries set up at
// load is never given back at unload.
__attribute__((constructor)) void pinLibrary()
{
    pinPluginLibrary();
}

void installCrashHandler()
{
    if (s_crashHandler || s_logFolder.empty())
        return;
    // The signal goes on to the handlers installed before ours (the
    // browser's own, or the default action), so a crash of the browser is
    // never swallowed by the plug-in.
    s_crashHandler = std::make_unique<CrashHandler>(s_logFolder, CrashHandler::Signal::PassOn);
}

void openDefaultLog()
{
    // appSupportSubDir creates the product folder and its "log" folder.
    s_logFolder = platform::appSupportSubDir("log");
    if (s_logFolder.empty())
        return;
    logger.SetLogFile((s_logFolder + kLogFileName).c_str(), kSilentLevel);
}

// The file name a "data-log-file" value may name: its last path component,
// so the file always lies in the log folder. Empty when there is none.
std::string logFileComponent(const char* value)
{
    if (!value)
        return std::string();
    const char* slash = std::strrchr(value, '/');
    std::string name = slash ? slash + 1 : value;
    if (name == "." || name == "..")
        return std::string();
    return name;
}

void retargetLog(int16_t argc, char* argn[], char* argv[])
{
    if (!argn || !argv || s_logFolder.empty())
        return;
    for (int16_t i = 0; i < argc; ++i) {
        if (!argn[i] || std::strcmp(argn[i], kLogFileAttribute) != 0)
            continue;
        const std::string name = logFileComponent(argv[i]);
        if (name.empty())
            continue;
        logger.SetLogFile((s_logFolder + name).c_str(), Logger::Level::Debug);
        return;
    }
}

void logThreadFault(const char* function)
{
    logger.Error("%s called off the browser's main thread\n", function);
}

CPlugin* pluginOf(NPP instance)
{
    return static_cast<CPlugin*>(instance->pdata);
}

// --- Instance handlers ---

NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t argc, char* argn[], char* argv[],
                NPSavedData*)
{
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    retargetLog(argc, argn, argv);
    ScriptablePluginObjectBase::instanceStarted(instance);
    instance->pdata = new CPlugin(instance);
    logger.Debug("NPP_New [%x]\n", addressForLog(instance));
    return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**)
{
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    logger.Debug("NPP_Destroy [%x]\n", addressForLog(instance));
    // The instance's uploads stop, and results still on their way to it are
    // dropped from now on; after this the browser may free its objects.
    ScriptablePluginObjectBase::instanceEnded(instance);
    if (CPlugin* plugin = pluginOf(instance)) {
        plugin->clearInitialized();
        delete plugin;
        instance->pdata = nullptr;
    }
    return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window)
{
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (!window)
        return NPERR_GENERIC_ERROR;
    CPlugin* plugin = pluginOf(instance);
    if (!plugin)
        return NPERR_GENERIC_ERROR;
    plugin->setWindow(window);
    return NPERR_NO_ERROR;
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value)
{
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    CPlugin* plugin = pluginOf(instance);
    if (!plugin || !value)
        return NPERR_GENERIC_ERROR;
    switch (variable) {
    case NPPVpluginScriptableNPObject:
        *static_cast<NPObject**>(value) = plugin->GetScriptableObject();
        return NPERR_NO_ERROR;
    case NPPVpluginNameString:
    case NPPVpluginDescriptionString:
        *static_cast<const char**>(value) = kPluginName;
        return NPERR_NO_ERROR;
    default:
        return NPERR_GENERIC_ERROR;
    }
}

NPError NPP_SetValue(NPP instance, NPNVariable, void*)
{
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

// Streams are accepted and their data dropped.
NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t*)
{
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason)
{
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

int32_t NPP_WriteReady(NPP instance, NPStream*)
{
    return instance ? 0x0FFFFFFF : NPERR_INVALID_INSTANCE_ERROR;
}

int32_t NPP_Write(NPP instance, NPStream*, int32_t, int32_t len, void*)
{
    return instance ? len : NPERR_INVALID_INSTANCE_ERROR;
}

void NPP_StreamAsFile(NPP, NPStream*, const char*)
{
}

void NPP_Print(NPP, NPPrint*)
{
}

int16_t NPP_HandleEvent(NPP, void*)
{
    return 0;
}

void NPP_URLNotify(NPP, const char*, NPReason, void*)
{
}

const NPPHandlers kHandlers = {NPP_New,           NPP_Destroy,      NPP_SetWindow,  NPP_NewStream,
                               NPP_DestroyStream, NPP_StreamAsFile, NPP_WriteReady, NPP_Write,
                               NPP_Print,         NPP_HandleEvent,  NPP_URLNotify,  NPP_GetValue,
                               NPP_SetValue};

}  // namespace

// --- Exported entry points ---

NP_EXPORT(const char*) NP_GetMIMEDescription(void)
{
    return kMimeDescription;
}

NP_EXPORT(NPError) NP_GetEntryPoints(NPPluginFuncs* table)
{
    pinLibrary();
    const NPError filled = fillPluginFuncs(table, kHandlers);
    if (filled != NPERR_NO_ERROR)
        return filled;

    openDefaultLog();
    installCrashHandler();
    return NPERR_NO_ERROR;
}

NP_EXPORT(NPError) NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs)
{
    pinLibrary();
    npapi::setThreadFaultLog(logThreadFault);
    return initializePlugin(browserFuncs, pluginFuncs, NP_GetEntryPoints);
}

NP_EXPORT(NPError) NP_GetValue(void* instance, NPPVariable variable, void* value)
{
    return NPP_GetValue(static_cast<NPP>(instance), variable, value);
}

NP_EXPORT(NPError) NP_Shutdown(void)
{
    // Anything still posted for an instance is dropped from now on.
    ScriptablePluginObjectBase::allInstancesEnded();
    s_crashHandler.reset();
    return NPERR_NO_ERROR;
}
