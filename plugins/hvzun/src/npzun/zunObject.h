// The machinery shared by every upload object: the event types and error
// codes, the record a failing step throws, the base with the owner, name,
// event record and log module, the thread and pool-task flavours, and the
// plug-in object's list of thread objects with their local ids.
#ifndef NPZUN_ZUNOBJECT_H
#define NPZUN_ZUNOBJECT_H

#include "vx/observer.h"
#include "npzun/uploadEventParam.h"
#include "npzun/zunlog.h"
#include "vx/vx_pr_lock.h"
#include "vx/vx_pr_thread.h"
#include "vx/vx_pr_threadPool.h"

#include <prerror.h>
#include <prlog.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <atomic>
#include <list>
#include <memory>
#include <new>
#include <string>

// Event types (the record's EventType).
constexpr uint32_t ZUN_EVENT_FILE_SIGNED = 1;       // CZunFileSign, final
constexpr uint32_t ZUN_EVENT_SIGN_PROGRESS = 2;     // CZunFileSign
constexpr uint32_t ZUN_EVENT_UPLOAD_END = 3;        // CZunFileUpload, final
constexpr uint32_t ZUN_EVENT_UPLOAD_PROGRESS = 4;   // CZunFileUpload
constexpr uint32_t ZUN_EVENT_FILE_CREATED = 5;      // CZunFileCreate, final
constexpr uint32_t ZUN_EVENT_RESUME_INFO = 6;       // CZunResumeInfo, final
constexpr uint32_t ZUN_EVENT_PROGRESS_REPORTED = 7; // CZunUpdateProgress, final

// Upload error codes (the record's ErrorCode) that the plug-in finds itself.
// NSPR errors (ZunNsprError) and system errors (ZunSystemError) pass as
// they are.
constexpr uint32_t ZUN_ERR_OK = 0;
constexpr uint32_t ZUN_ERR_FILE_ENDED = 92260001;    // the file ended before a block was read whole
constexpr uint32_t ZUN_ERR_BAD_REPLY = 92260002;     // unusable reply
constexpr uint32_t ZUN_ERR_NO_UPLOAD_HEADER = 92260003; // the block header was not built
constexpr uint32_t ZUN_ERR_SAME_OFFSET = 92260004;   // the server answered the offset it was sent
constexpr uint32_t ZUN_ERR_NO_PROGRESS = 92260005;   // the server kept the upload from getting on
constexpr uint32_t ZUN_ERR_HTTP_STATUS_BASE = 8530000; // + a status outside 1..299
constexpr uint32_t ZUN_ERR_SERVICE_BASE = 32260000;  // + the service's non-zero result

// The NSPR error of the call that just failed (PR_GetError), never 0:
// PR_UNKNOWN_ERROR when NSPR recorded none.
uint32_t ZunNsprError();
// The system error after a failed allocation or write (PR_GetOSError),
// never 0: ENOMEM when none was recorded.
uint32_t ZunSystemError();

// Thrown by value inside a step when it fails; caught in the step's body
// and turned into its final event. Never leaves the worker thread.
struct except_info_t {
    uint32_t event; // the step's final event type
    uint32_t error; // upload error code
    uint32_t step;  // which operation of the step failed
};

using CZunSubject = vx::CSubject_OneObserver<uploadEventParam_t, vx::nspr::singlethreaded>;
using CZunObserver = vx::IObserver<uploadEventParam_t>;

class CZunObjectBase : public CZunSubject {
public:
    explicit CZunObjectBase(const std::string& name);
    ~CZunObjectBase() override;
    CZunObjectBase(const CZunObjectBase&) = delete;
    CZunObjectBase& operator=(const CZunObjectBase&) = delete;

    // The record the step fills; the observer reads it while notified.
    const uploadEventParam_t* GetState() const override { return &m_eventParam; }

    // The plug-in object that started this object (set before the start).
    void* GetOwner() const { return m_pOwner; }
    void SetOwner(void* owner) { m_pOwner = owner; }
    // The class name ("CZunFileCreate", "CZunFileSign", "CZunFileUpload",
    // "CZUNResumeInfo", "CZunUpdateProgress").
    const std::string& GetName() const { return m_objName; }
    // The record, for the plug-in object: written before the start and,
    // for the user data only, between runs (through the object list).
    uploadEventParam_t& EventParam() { return m_eventParam; }
    PRLogModuleInfo* GetLogModule() const { return m_logModule; }

    // Attaches the observer and keeps a share of it, so that a step left
    // to finish on its own after its owner has gone never calls a freed
    // observer. False (and nothing kept) when one is attached already.
    bool AttachShared(std::shared_ptr<CZunObserver> observer);
    // From now on nothing is reported: notifications are dropped. Any
    // thread; set when the owner lets the object go.
    void Silence() { m_bSilenced.store(true); }
    bool IsSilenced() const { return m_bSilenced.load(); }
    // Drops the notification when silenced or stopped (see StoppedSilently).
    void NotifyObservers() override;

    // The stop request of whatever runs this object (its own thread, or the
    // pool worker running the task).
    virtual bool StopRequested() const = 0;

protected:
    // Whether a raised stop request alone drops notifications: a task
    // is stopped only when its pool goes.
    virtual bool StoppedSilently() const { return false; }

    // Runs a step's body. An except_info_t thrown inside becomes the final
    // event; any other exception too, as {finalEvent, ENOMEM (out of
    // memory) or PR_UNKNOWN_ERROR, step 0}, so no failure ends silently.
    // A failure while a stop is requested is the stop's own doing (it ends
    // the step's waits with an error): it is logged, not reported.
    // Whatever the body holds in owners (CNPMemBuffer, CPRFileHandle,
    // sockets) is given back while the exception unwinds, before the event.
    // Answers true when the body returned normally.
    template <class Body>
    bool RunStep(uint32_t finalEvent, Body&& body) noexcept;

    // The final event of a failure: the three numbers go into the record
    // (the other fields keep what the step filled in) and the observer is
    // notified once.
    void SendFailure(const except_info_t& info) noexcept;

    // The numbers of an event that reports no failure, progress or final:
    // its type, error 0 and step 0. The step fills the rest and notifies.
    void SetSuccess(uint32_t eventType);

    void* m_pOwner = nullptr;
    std::string m_objName;
    uploadEventParam_t m_eventParam;
    PRLogModuleInfo* m_logModule;

private:
    void LogUnexpected(const char* what) noexcept;
    void Report(const except_info_t& info) noexcept;

    std::shared_ptr<CZunObserver> m_observerShare;
    std::atomic<bool> m_bSilenced{false};
};

template <class Body>
bool CZunObjectBase::RunStep(uint32_t finalEvent, Body&& body) noexcept
{
    try {
        body();
        return true;
    } catch (const except_info_t& info) {
        Report(info);
    } catch (const std::bad_alloc&) {
        LogUnexpected("out of memory");
        Report({finalEvent, static_cast<uint32_t>(ENOMEM), 0});
    } catch (const std::exception& e) {
        LogUnexpected(e.what());
        Report({finalEvent, static_cast<uint32_t>(PR_UNKNOWN_ERROR), 0});
    } catch (...) {
        LogUnexpected("unknown exception");
        Report({finalEvent, static_cast<uint32_t>(PR_UNKNOWN_ERROR), 0});
    }
    return false;
}

// An upload object with a thread of its own. Process() is the step.
class CZunObject : public CZunObjectBase, public vx::nspr::CThread {
public:
    // How long Release waits for a stopped step before leaving it to end
    // on its own; every wait of a step ends well within this of a stop.
    static constexpr int kReleaseWaitMs = 100;

    explicit CZunObject(const std::string& name);

    bool StopRequested() const override { return stopRequested(); }
    // The end of a step that never keeps the caller waiting longer than
    // waitMs: silences it, stops it and either destroys it (0) or leaves it
    // to finish and destroy itself without reporting (1), holding its
    // observer when attached with AttachShared. The caller must not touch
    // the object afterwards. Managing thread only.
    int Release(int waitMs = kReleaseWaitMs);

protected:
    void OnThreadStop() override;
};

// An upload object run by the task pool. Process() is the task.
class CZunTask : public CZunObjectBase, public vx::nspr::CThreadTaskBase {
public:
    explicit CZunTask(const std::string& name);
    void OnTaskStop() override;
    bool StopRequested() const override { return TaskStopRequested(); }

protected:
    bool StoppedSilently() const override { return true; }
};

// The plug-in object's thread objects, oldest first, with local ids from
// 853 (after 4294967295 they go on at 1; 0 is never given). Every
// operation holds the lock for its whole run. Main thread only.
//
// Releasing objects waits at most CZunObject::kReleaseWaitMs for them all
// together: each is silenced and stopped; one that has ended within that is
// joined and destroyed here, one still running ends on its own and destroys
// itself (CZunObject::Release). Either way the object leaves the list at
// once, so nothing it reports afterwards reaches the page.
class CZunObjectList {
public:
    static constexpr uint32_t kFirstLocalID = 853;

    CZunObjectList() = default;
    ~CZunObjectList(); // Clear()
    CZunObjectList(const CZunObjectList&) = delete;
    CZunObjectList& operator=(const CZunObjectList&) = delete;

    // Gives the object the next local id and appends it; an object already
    // in the list keeps its id and its one entry. `object` is not null.
    uint32_t AddObject(CZunObject* object);
    CZunObject* GetObjectByID(uint32_t id);
    // The oldest entry whose owner is `owner` (any when null), whose name is
    // `name` (any when empty) and whose user data equals `userdata`.
    CZunObject* GetObjectByUserData(const NPVariant& userdata, void* owner,
                                    const std::string& name);
    // Stops, unlinks and ends (as above) that entry's object; nothing for
    // an unknown id.
    void DeleteObjectByeID(uint32_t id);
    // The same for the entry holding `object`, then `object` = null; an
    // unknown pointer is left as it is.
    void DeleteObject(CZunObject*& object);
    // All stop flags of the owner's entries first, then each is ended as
    // above, within waitMs for them all; other owners' entries keep their
    // order.
    void ClearByOwner(void* owner, int waitMs = CZunObject::kReleaseWaitMs);
    void Clear(int waitMs = CZunObject::kReleaseWaitMs);

    size_t Count();

    // Test seam: the next id to give.
    void SetNextLocalIDForTest(uint32_t id);

private:
    // Unlinks one entry and ends its object (CZunObject::Release).
    void Release(std::list<CZunObject*>::iterator it, int waitMs);
    void StopAndRelease(void* owner, bool allOwners, int waitMs);

    std::list<CZunObject*> m_entries;
    uint32_t m_nextID = kFirstLocalID;
    // Lock order: m_lock comes first. It is held during a release's short
    // wait for a stopped step. Until it ends, a step takes only locks that
    // come after it: its record's user-data lock, the user-data registry's,
    // the instance registry's (the post of its events), the block budget's,
    // NSPR's and the allocator's. No step thread takes m_lock, and none of
    // those is held while m_lock is taken.
    vx::nspr::CMutex m_lock;
};

#endif
