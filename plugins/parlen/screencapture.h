// The page's screen-capture object. Made by the main object's
// "CreateScreenCapture"; the page owns it. A running capture keeps it with a
// reference of its own until the result has reached the main thread, and
// its thread reaches it only through its LiveToken.
//
// "DoCapture" runs the main program in plug-in mode ("Vorla -pluginmode
// capture", from the folder of the plug-in's own executable) on a thread of
// its own; one capture runs in the process at a time. When the child ends
// the page hears "OnCaptureFinished" (it printed exactly "true") or
// "OnCaptureCanceled", with the child's output. "SaveClipBoardBmpToFile"
// then writes the clipboard PNG into a new temporary file and answers its
// file key.
#ifndef VORLA_PARLEN_SCREENCAPTURE_H
#define VORLA_PARLEN_SCREENCAPTURE_H

#include <memory>
#include <string>

#include "plugins/parlen/scriptable.h"

class CScreenCapture : public ScriptablePluginObjectBase {
public:
    explicit CScreenCapture(NPP npp);
    ~CScreenCapture() override;

    static NPObject* AllocateScriptablePluginObject(NPP npp, NPClass* aClass);

    bool DoCapture(const NPVariant* args, uint32_t argc, NPVariant* result);
    bool SaveClipBoardBmpToFile(const NPVariant* args, uint32_t argc, NPVariant* result);
    bool GetVersion(NPVariant* result);
    bool SetOnCaptureFinished(const NPVariant* value);
    bool SetOnCaptureCanceled(const NPVariant* value);
    bool GetIsClipBoardImage(NPVariant* result);

private:
    // The capture thread's body: it reaches the object through `token` only,
    // at the end; `logId` names it in log lines.
    static void runCapture(std::shared_ptr<LiveToken> token, unsigned logId);
    void fireResult(bool saved, const std::string& output);
    bool setCallback(NPObject** slot, const NPVariant* value, const char* name);

    NPObject* m_onCaptureFinished = nullptr;
    NPObject* m_onCaptureCanceled = nullptr;
};

// The folder of the plug-in's own executable, symbolic links resolved, with
// a trailing "/"; "" when it cannot be found.
std::string getPluginPath();

// The folder for temporary images, "$TMPDIR/com.halvane.parlenplugins" (or
// under "/tmp/"), created 0700. "" when it cannot be made, or when what is
// there is no private folder of this user (a link, someone else's, or open
// to group or others); the reason is logged.
std::string temporaryImageFolder();

#endif
