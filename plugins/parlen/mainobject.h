// The object page script gets from the embedded element: a factory for
// capture objects and uploaders.
#ifndef VORLA_PARLEN_MAINOBJECT_H
#define VORLA_PARLEN_MAINOBJECT_H

#include "plugins/parlen/scriptable.h"

class CMainScriptablePluginObject : public ScriptablePluginObjectBase {
public:
    explicit CMainScriptablePluginObject(NPP npp);
    ~CMainScriptablePluginObject() override;

    static NPObject* AllocateScriptablePluginObject(NPP npp, NPClass* aClass);

    // Each answers a new object (arguments are ignored), or Void when the
    // browser could not create one; true in both cases. The page gets the
    // only reference; a running upload or capture holds one of its own.
    bool CreateUploader(const NPVariant* args, uint32_t argc, NPVariant* result);
    bool CreateScreenCapture(const NPVariant* args, uint32_t argc, NPVariant* result);
};

#endif
