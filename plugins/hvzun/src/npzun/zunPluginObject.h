// The scriptable object the file-transfer page gets from the upload plug-in:
// its methods start, stop, restart and release upload objects by local id,
// find them by the page's user data, read a file's size and open the file
// chooser; its properties hold the upload settings (zunSettings) and the
// page's "OnEvent" function, which receives every event of every upload
// object as an event object on the main thread (zunEventSink).
//
// Each method is one row of the method table and one member function; each
// property one row of the settings or the property table.
//
// The object ends its work at its instance's NPP_Destroy (its shutdown
// hooks) or when it is freed, whichever comes first. Main thread only.
#ifndef NPZUN_ZUNPLUGINOBJECT_H
#define NPZUN_ZUNPLUGINOBJECT_H

#include "vx/scriptable_object.h"
#include "npzun/uploadEventParam.h"
#include "npzun/uploadParam.h"
#include "npzun/zunEventSink.h"
#include "npzun/zunObject.h"
#include "npzun/zunThreadPool.h"
#include "plugins/npapi/instances.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CZunPluginObject : public vx::nspr::CScriptableObjectBase {
public:
    static constexpr const char* kVersion = "1.0.0.3";
    static constexpr const char* kComments = "build 2011.09.13 21:13";

    CZunPluginObject(NPP npp, NPClass* npClass);
    ~CZunPluginObject() override;

    bool HasMethod(NPIdentifier name) override;
    bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                NPVariant* result) override;
    bool HasProperty(NPIdentifier name) override;
    bool GetProperty(NPIdentifier name, NPVariant* result) override;
    bool SetProperty(NPIdentifier name, const NPVariant* value) override;
    bool Construct(const NPVariant* args, uint32_t argCount, NPVariant* result) override;

    // A new plug-in object through NPN_CreateObject, with one reference for
    // the caller; null when the browser gives none.
    static CZunPluginObject* Create(NPP npp);

    static NPClass sCZunPluginObject_NPClass;

    const uploadParam_t& Settings() const { return m_param; }

    // A scripted method: false when its arguments have the wrong types.
    using Method = bool (CZunPluginObject::*)(const NPVariant* args, uint32_t argCount,
                                              NPVariant* result);
    struct MethodRow {
        const char* name;
        Method call;
    };
    // A property beside the settings; a null setter refuses every set.
    struct PropertyRow {
        const char* name;
        bool (CZunPluginObject::*get)(NPVariant* result);
        bool (CZunPluginObject::*set)(const NPVariant& value);
    };

private:
    friend class CZunEventSink;

    static void InitIDs();

    // --- Methods (the method table's rows) ---
    bool FileSign(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool UploadFile(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool ResumeFile(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool StopUpload(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool ResumeFileLocal(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool MailCreateFile(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool MailGetResumeInfo(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool MailUpdateProgress(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool GetFileSize(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool SelectFiles(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool SelectFilesAsync(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool IsSupportUrlDlg(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool GetLocalIDbyUserData(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool ReleaseLocal(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool UserDatabyLocalID(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool TestFunc(const NPVariant* args, uint32_t argCount, NPVariant* result);

    // --- Properties other than the settings ---
    bool GetOnEvent(NPVariant* result);
    bool SetOnEvent(const NPVariant& value);
    bool GetVersion(NPVariant* result);
    bool GetEventParam(NPVariant* result);
    bool GetComments(NPVariant* result);

    bool StartUpload(const NPVariant* args, uint32_t argCount, NPVariant* result, bool resume);
    // Adds a made upload object to the list, with its owner, the page's
    // user data and the sink, and starts its thread: its local id, or -1
    // (and no object left behind).
    int32_t StartZunObject(std::unique_ptr<CZunObject> object, const NPVariant& userdata);
    // The upload object of that id when it is an upload (CZunFileUpload).
    CZunObject* FindUpload(const NPVariant& localid);

    // Main thread, from the sink: one event for the page. `origin` is the
    // list's object that sent it (null for a pool task).
    void DeliverEvent(const uploadEventParam_t& record, const CZunObject* origin);
    void ReplaceOnEvent(NPObject* handler);

    // The object's shutdown, in the order of the instance's stages; each
    // idempotent. StopWork stops and joins the uploads and the pool and
    // lets go of "OnEvent"; CloseChooser closes a chooser this object
    // opened.
    void StopWork();
    void CloseChooser();

    // An "OnEvent" call under way: what it holds, and whether someone else
    // let go of that (the instance's end, or the browser freeing this
    // object) while the page's function ran.
    struct CallInFlight {
        NPObject* handler;
        NPObject* event;
        bool released = false;
    };
    // Lets go of the calls under way: with `release` their references are
    // given back (the instance ends); without, only forgotten (this object
    // is being freed by the browser).
    void LetGoOfCalls(bool release);

    uploadParam_t m_param;
    uploadEventParam_t m_lastEvent;  // the latest event delivered to the page
    NPObject* m_pEventHandler = nullptr;
    const npapi::InstanceRef m_instance;  // as it was when this object was made
    bool m_shutDown = false;
    std::vector<CallInFlight*> m_calls;
    // Shared with every upload object and report (AttachShared), so one
    // that ends on its own after its release never reports into a freed
    // sink.
    const std::shared_ptr<CZunEventSink> m_sink;
    CZunObjectList m_objectList;
    CZunThreadPool m_pool;
    // Last, so they go first: no hook runs on a half-destroyed object.
    npapi::ShutdownHook m_stopWorkHook;
    npapi::ShutdownHook m_closeChooserHook;
};

NPObject* AllocateZunPluginObject(NPP npp, NPClass* npClass);

#endif
