// The scriptable object the file-transfer page gets from the upload plug-in:
// its methods start, stop, restart and release upload objects by local id,
// find them by the page's user data, read a file's size and open the file
// chooser; its properties hold the upload settings and the page's "OnEvent"
// function, which receives every event of every upload object as an event
// object on the main thread.
//
// Upload objects never reach this object itself: they report to its event
// sink, a small token that the object clears when it shuts down (at its
// instance's NPP_Destroy, or when it is freed, whichever comes first), so a
// late event finds nothing to call. Main thread only, except the sink's
// OnSubjectUpdate.
#ifndef NPZUN_ZUNPLUGINOBJECT_H
#define NPZUN_ZUNPLUGINOBJECT_H

#include "npzun/scriptable_object.h"
#include "npzun/uploadEventParam.h"
#include "npzun/uploadParam.h"
#include "npzun/zunObject.h"
#include "npzun/zunThreadPool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CZunPluginObject;

// What the upload objects of one plug-in object report to. Its owner is
// read and cleared on the main thread only; worker threads copy their
// record and hand it over without touching the owner.
class CZunEventSink : public CZunObserver, public std::enable_shared_from_this<CZunEventSink> {
public:
    explicit CZunEventSink(CZunPluginObject* owner) : m_owner(owner) {}

    // Worker thread: copies the subject's record and posts it to the main
    // thread; never waits.
    bool OnSubjectUpdate(const vx::ISubject<uploadEventParam_t>& subject) override;

    // Main thread: the plug-in object, null once it has shut down.
    CZunPluginObject* Owner() const { return m_owner.load(); }
    void Clear() { m_owner.store(nullptr); }

private:
    std::atomic<CZunPluginObject*> m_owner;
};

class CZunPluginObject : public vx::nspr::CScriptableObjectBase {
public:
    static constexpr const char* kVersion = "1.0.0.3";
    static constexpr const char* kComments = "build 2011.09.13 21:13";
    // The most an upload reads into memory as one block, whatever
    // "BlockSize" says (the property keeps what the page set).
    static constexpr int32_t kMaxBlockSize = 64 << 20;

    CZunPluginObject(NPP npp, NPClass* npClass);
    ~CZunPluginObject() override;

    bool HasMethod(NPIdentifier name) override;
    bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                NPVariant* result) override;
    bool HasProperty(NPIdentifier name) override;
    bool GetProperty(NPIdentifier name, NPVariant* result) override;
    bool SetProperty(NPIdentifier name, const NPVariant* value) override;
    bool Construct(const NPVariant* args, uint32_t argCount, NPVariant* result) override;

    // Main thread: a posted event (a block made by OnSubjectUpdate); dropped
    // when its plug-in object has shut down or its instance has gone.
    static void DoOnSubjectUpdate(void* block);

    // NPP_Destroy, while the instance still lives: every plug-in object of
    // the instance stops and joins its uploads, stops its pool, lets go of
    // "OnEvent" and closes a chooser it opened. A browser may free the
    // objects right after, whatever their counts.
    static void ShutdownInstance(NPP npp);

    // A new plug-in object through NPN_CreateObject, with one reference for
    // the caller; null when the browser gives none.
    static CZunPluginObject* Create(NPP npp);

    static NPClass sCZunPluginObject_NPClass;

    const uploadParam_t& Settings() const { return m_param; }

private:
    enum Id {
        // properties
        kOnEvent,
        kTimeOut,
        kBreakSize,
        kRetryTime,
        kRetrySpan,
        kBlockSize,
        kMaxConcurrentUploadNum,
        kVersionId,
        kEventParam,
        kCommentsId,
        // methods
        kFileSign,
        kUploadFile,
        kResumeFile,
        kStopUpload,
        kResumeFileLocal,
        kMail_CreateFile,
        kMail_GetResumeInfo,
        kMail_UpdateProgress,
        kGetFileSize,
        kSelectFiles,
        kSelectFilesAsync,
        kIsSupportUrlDlg,
        kGetLocalIDbyUserData,
        kReleaseLocal,
        kUserDatabyLocalID,
        kTestFunc,
        kIdCount
    };
    static constexpr int kFirstMethod = kFileSign;

    static void InitIDs();
    static int Find(NPIdentifier name);

    // The methods; each answers false for arguments of the wrong types.
    bool InvokeMethod(int id, const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool FileSign(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool UploadFile(const NPVariant* args, uint32_t argCount, NPVariant* result, bool resume);
    bool MailCreateFile(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool MailGetResumeInfo(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool MailUpdateProgress(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool GetLocalIDbyUserData(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool UserDatabyLocalID(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool StopUpload(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool ResumeFileLocal(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool ReleaseLocal(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool GetFileSize(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool SelectFiles(const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool SelectFilesAsync(const NPVariant* args, uint32_t argCount, NPVariant* result);

    // Adds a made upload object to the list, with its owner, the page's
    // user data and the sink, and starts its thread: its local id, or -1
    // (and no object left behind).
    int32_t StartZunObject(std::unique_ptr<CZunObject> object, const NPVariant& userdata);
    // The upload object of that id when it is an upload (CZunFileUpload).
    CZunObject* FindUpload(const NPVariant& localid);

    void DeliverEvent(const uploadEventParam_t& record);
    void SetOnEvent(NPObject* handler);
    // Stops everything that could reach the page or this object again;
    // idempotent.
    void Shutdown();
    bool InstanceLive() const;
    // The tag under which this object opens the chooser: its serial, which
    // no other object ever has.
    const void* ChooserTag() const;

    uploadParam_t m_param;
    uploadEventParam_t m_lastEvent;  // the latest event delivered to the page
    NPObject* m_pEventHandler = nullptr;
    uint64_t m_serial;
    uint64_t m_instanceGeneration;  // of m_npp when this object was made
    bool m_shutDown = false;
    // The sink outlives the list and the pool (members go in reverse
    // order), so no upload object ever reports into a freed sink.
    std::shared_ptr<CZunEventSink> m_sink;
    CZunObjectList m_objectList;
    CZunThreadPool m_pool;

    static bool sHasInitIDs;
    static NPIdentifier sIDs[kIdCount];
};

NPObject* AllocateZunPluginObject(NPP npp, NPClass* npClass);

#endif
