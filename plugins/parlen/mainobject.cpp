#include "plugins/parlen/mainobject.h"

#include "plugins/parlen/plugin.h"

#include "base/logger.h"
#include "plugins/parlen/netthread.h"
#include "plugins/parlen/screencapture.h"
#include "plugins/parlen/uploader.h"

CMainScriptablePluginObject::CMainScriptablePluginObject(NPP npp)
    : ScriptablePluginObjectBase(npp)
{
    logger.Debug("[%x]CMainScriptablePluginObject refCount[%d]\n", addressForLog(this),
                 referenceCount);
    // Comes before the methods are registered, so g_ioService is set by the time script can call
    // them. With a second main object it returns at once.
    RunNetThread();
    addMethod("CreateUploader", this, &CMainScriptablePluginObject::CreateUploader);
    addMethod("CreateScreenCapture", this, &CMainScriptablePluginObject::CreateScreenCapture);
}

CMainScriptablePluginObject::~CMainScriptablePluginObject()
{
    // Only a browser that frees the instance's objects before NPP_Destroy
    // ends this object while its instance lives (the instance holds it).
    if (instanceLives()) {
        if (auto* plugin = static_cast<CPlugin*>(m_npp->pdata))
            plugin->forgetScriptableObject(this);
    }
}

NPObject* CMainScriptablePluginObject::AllocateScriptablePluginObject(NPP npp, NPClass*)
{
    return new CMainScriptablePluginObject(npp);
}

bool CMainScriptablePluginObject::CreateUploader(const NPVariant*, uint32_t, NPVariant* result)
{
    // Passing m_npp on ties the new object to the same plug-in instance as this one.
    NPObject* uploader = NPN_CreateObject(m_npp, scriptableClass<CUploader>());
    if (!uploader) {
        logger.Error("CreateUploader [%x] failed\n", addressForLog(this));
        // `result` is not written on this path, so the Void the page sees has to be in place
        // before the call.
        return true;
    }
    logger.Info("CreateUploader [%x][%d]\n", addressForLog(this), uploader->referenceCount);
    // The creation reference goes to the page: the object is freed at the
    // page's last release, unless work of its own still runs.
    OBJECT_TO_NPVARIANT(uploader, *result);
    return true;
}

bool CMainScriptablePluginObject::CreateScreenCapture(const NPVariant*, uint32_t, NPVariant* result)
{
    NPObject* capture = NPN_CreateObject(m_npp, scriptableClass<CScreenCapture>());
    if (!capture) {
        logger.Error("CreateScreenCapture [%x] failed\n", addressForLog(this));
        return true;
    }
    logger.Debug("CreateScreenCapture [%x][%d]\n", addressForLog(this), capture->referenceCount);
    // The macro stores the pointer without retaining it. A release after this would take away the
    // reference the page relies on.
    OBJECT_TO_NPVARIANT(capture, *result);
    return true;
}
