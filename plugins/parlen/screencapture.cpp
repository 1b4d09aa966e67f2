#include "plugins/parlen/screencapture.h"

#include "app/logger.h"

CScreenCapture::CScreenCapture(NPP npp)
    : ScriptablePluginObjectBase(npp)
{
    logger.Debug("[%x]CScreenCapture refCount[%d]\n", addressForLog(this), referenceCount);
}

CScreenCapture::~CScreenCapture()
{
    logger.Debug("[%x]~CScreenCapture refCount[%d]\n", addressForLog(this), referenceCount);
}

NPObject* CScreenCapture::AllocateScriptablePluginObject(NPP npp, NPClass*)
{
    return new CScreenCapture(npp);
}
