// The page's uploader object. Made by the main object's "CreateUploader";
// it lives until the plug-in is unloaded (the main object keeps a reference
// beyond the page's). Its scripted interface is registered in the
// constructor.
#ifndef VORLA_PARLEN_UPLOADER_H
#define VORLA_PARLEN_UPLOADER_H

#include "plugins/parlen/scriptable.h"

class CUploader : public ScriptablePluginObjectBase {
public:
    explicit CUploader(NPP npp);
    ~CUploader() override;

    static NPObject* AllocateScriptablePluginObject(NPP npp, NPClass* aClass);
};

#endif
