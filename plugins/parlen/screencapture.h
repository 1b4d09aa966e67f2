// The page's screen-capture object. Made by the main object's
// "CreateScreenCapture"; it lives until the plug-in is unloaded (the main
// object keeps a reference beyond the page's). Its scripted interface is
// registered in the constructor.
#ifndef VORLA_PARLEN_SCREENCAPTURE_H
#define VORLA_PARLEN_SCREENCAPTURE_H

#include "plugins/parlen/scriptable.h"

class CScreenCapture : public ScriptablePluginObjectBase {
public:
    explicit CScreenCapture(NPP npp);
    ~CScreenCapture() override;

    static NPObject* AllocateScriptablePluginObject(NPP npp, NPClass* aClass);
};

#endif
