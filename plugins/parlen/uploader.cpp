#include "plugins/parlen/uploader.h"

#include "app/logger.h"

CUploader::CUploader(NPP npp)
    : ScriptablePluginObjectBase(npp)
{
    logger.Debug("Create a Uploader[%x]\n", addressForLog(this));
}

CUploader::~CUploader()
{
    logger.Debug("[%x]~CUploader refCount[%d]\n", addressForLog(this), referenceCount);
}

NPObject* CUploader::AllocateScriptablePluginObject(NPP npp, NPClass*)
{
    return new CUploader(npp);
}
