#include "npzun/zunObject.h"

#include "npzun/helper.h"

#include <cassert>
#include <vector>

uint32_t ZunNsprError()
{
    const PRErrorCode error = PR_GetError();
    // An error of 0 would read as success in an event, so a failure without a code gets a generic
    // one.
    return static_cast<uint32_t>(error != 0 ? error : PR_UNKNOWN_ERROR);
}

uint32_t ZunSystemError()
{
    const PRInt32 error = PR_GetOSError();
    // Callers that clear the error before allocating therefore see ENOMEM when the allocator set
    // no code.
    return static_cast<uint32_t>(error != 0 ? error : ENOMEM);
}

// --- CZunObjectBase ---

CZunObjectBase::CZunObjectBase(const std::string& name)
    : m_objName(name), m_logModule(ZunLogModule(name))
{
    m_eventParam.LocalID = 0;
    PR_LOG(m_logModule, PR_LOG_DEBUG,
           ("[%x] CZunObjectBase, Constructor. name: %s\n", ZunAddr(this), m_objName.c_str()));
}

CZunObjectBase::~CZunObjectBase()
{
    PR_LOG(m_logModule, PR_LOG_DEBUG,
           ("[%x] CZunObjectBase, Destructor. name: %s, localid: %d\n", ZunAddr(this),
            m_objName.c_str(), static_cast<int>(m_eventParam.LocalID)));
}

// Reports a failed step as its final event. It is noexcept, so an exception from an observer is
// logged and dropped here; letting it out would end the process.
void CZunObjectBase::SendFailure(const except_info_t& info) noexcept
{
    m_eventParam.EventType = info.event;
    m_eventParam.ErrorCode = static_cast<int32_t>(info.error);
    m_eventParam.Step = info.step;
    try {
        NotifyObservers();
    } catch (...) {
        PR_LOG(m_logModule, PR_LOG_ERROR,
               ("[%x] CZunObjectBase, the observer threw on a final event. name: %s\n",
                ZunAddr(this), m_objName.c_str()));
    }
}

void CZunObjectBase::Report(const except_info_t& info) noexcept
{
    if (StopRequested()) {
        PR_LOG(m_logModule, PR_LOG_DEBUG,
               ("[%x] CZunObjectBase, stopped; not reported: event: %d, error: %d, step: %d. "
                "name: %s\n",
                ZunAddr(this), static_cast<int>(info.event), static_cast<int>(info.error),
                static_cast<int>(info.step), m_objName.c_str()));
        return;
    }
    SendFailure(info);
}

bool CZunObjectBase::AttachShared(std::shared_ptr<CZunObserver> observer)
{
    if (!Attach(observer.get()))
        return false;
    m_observerShare = std::move(observer);
    return true;
}

void CZunObjectBase::NotifyObservers()
{
    if (IsSilenced() || (StoppedSilently() && StopRequested())) {
        PR_LOG(m_logModule, PR_LOG_DEBUG,
               ("[%x] CZunObjectBase, let go; event %d not reported. name: %s\n", ZunAddr(this),
                static_cast<int>(m_eventParam.EventType), m_objName.c_str()));
        return;
    }
    CZunSubject::NotifyObservers();
}

// Touches only type, error and step. Sizes, path and digests keep their values, so a caller sets
// those separately before notifying.
void CZunObjectBase::SetSuccess(uint32_t eventType)
{
    m_eventParam.EventType = eventType;
    m_eventParam.ErrorCode = 0;
    m_eventParam.Step = 0;
}

void CZunObjectBase::LogUnexpected(const char* what) noexcept
{
    PR_LOG(m_logModule, PR_LOG_ERROR,
           ("[%x] CZunObjectBase, step failed: %s. name: %s, localid: %d\n", ZunAddr(this), what,
            m_objName.c_str(), static_cast<int>(m_eventParam.LocalID)));
}

// --- CZunObject and CZunTask ---

CZunObject::CZunObject(const std::string& name) : CZunObjectBase(name), vx::nspr::CThread(name) {}

void CZunObject::OnThreadStop()
{
    PR_LOG(m_logModule, PR_LOG_DEBUG,
           ("[%x] CZunObject::OnThreadStop(), %s finished! localid: %d, event: %d, error: %d, "
            "step: %d\n",
            ZunAddr(this), m_objName.c_str(), static_cast<int>(m_eventParam.LocalID),
            static_cast<int>(m_eventParam.EventType), static_cast<int>(m_eventParam.ErrorCode),
            static_cast<int>(m_eventParam.Step)));
}

int CZunObject::Release(int waitMs)
{
    Silence();
    return ReleaseThread(waitMs);
}

CZunTask::CZunTask(const std::string& name) : CZunObjectBase(name) {}

void CZunTask::OnTaskStop()
{
    PR_LOG(m_logModule, PR_LOG_DEBUG,
           ("[%x] CZunTask::OnTaskStop(), %s finished! localid: %d, event: %d, processed: %d, "
            "filesize: %d\n",
            ZunAddr(this), m_objName.c_str(), static_cast<int>(m_eventParam.LocalID),
            static_cast<int>(m_eventParam.EventType), static_cast<int>(m_eventParam.uProcessed),
            static_cast<int>(m_eventParam.uFileSize)));
}

// --- CZunObjectList ---

CZunObjectList::~CZunObjectList()
{
    Clear();
}

uint32_t CZunObjectList::AddObject(CZunObject* object)
{
    assert(object);
    vx::nspr::CMutexLocker hold(m_lock);
    uploadEventParam_t& record = object->EventParam();
    // Adding a registered object again returns its id and adds nothing. New objects carry LocalID
    // 0 from their constructor, and 0 is not given out, so they match no entry.
    for (CZunObject* entry : m_entries) {
        assert(NULL != entry);
        if (entry->EventParam().LocalID == record.LocalID)
            return record.LocalID;
    }
    const uint32_t id = m_nextID++;
    record.LocalID = id;
    PR_LOG(object->GetLogModule(), PR_LOG_DEBUG,
           ("[%x] CZunObjectBase, SetID(). name: %s, localid: %d, file: %s, fileIndex: %s\n",
            ZunAddr(object), object->GetName().c_str(), static_cast<int>(id),
            record.Path.c_str(), record.FileIndex.c_str()));
    m_entries.push_back(object);
    // Keeps 0 reserved for unregistered objects when the counter wraps: after id 0xFFFFFFFF the
    // next one is 1.
    if (m_nextID == 0)
        m_nextID = 1;
    return id;
}

// The lock covers only the search. The returned pointer is good only until the object is removed,
// so callers must not use it alongside a deletion.
CZunObject* CZunObjectList::GetObjectByID(uint32_t id)
{
    vx::nspr::CMutexLocker hold(m_lock);
    for (CZunObject* entry : m_entries) {
        assert(NULL != entry);
        if (entry->EventParam().LocalID == id)
            return entry;
    }
    return nullptr;
}

CZunObject* CZunObjectList::GetObjectByUserData(const NPVariant& userdata, void* owner,
                                                const std::string& name)
{
    vx::nspr::CMutexLocker hold(m_lock);
    for (CZunObject* entry : m_entries) {
        assert(NULL != entry);
        // A null owner or an empty name switches that filter off. Among several matches the one
        // added first is returned.
        if (owner && entry->GetOwner() != owner)
            continue;
        if (!name.empty() && entry->GetName() != name)
            continue;
        if (CHelper::IsEqual_NPVariant(entry->EventParam().UserData.Peek(), userdata))
            return entry;
    }
    return nullptr;
}

void CZunObjectList::Release(std::list<CZunObject*>::iterator it, int waitMs)
{
    CZunObject* object = *it;
    m_entries.erase(it);
    const unsigned int address = ZunAddr(object);
    PRLogModuleInfo* const log = object->GetLogModule();
    const uint32_t id = object->EventParam().LocalID;
    if (object->Release(waitMs) != 0) {
        PR_LOG(log, PR_LOG_DEBUG,
               ("[%x] CZunObjectList, still running, ends on its own. localid: %d\n", address,
                static_cast<int>(id)));
    }
}

void CZunObjectList::DeleteObjectByeID(uint32_t id)
{
    vx::nspr::CMutexLocker hold(m_lock);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        assert(NULL != *it);
        if ((*it)->EventParam().LocalID == id) {
            Release(it, CZunObject::kReleaseWaitMs);
            return;
        }
    }
}

void CZunObjectList::DeleteObject(CZunObject*& object)
{
    vx::nspr::CMutexLocker hold(m_lock);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (*it == object) {
            Release(it, CZunObject::kReleaseWaitMs);
            object = nullptr;
            return;
        }
    }
}

void CZunObjectList::StopAndRelease(void* owner, bool allOwners, int waitMs)
{
    vx::nspr::CMutexLocker hold(m_lock);
    // Every stop flag first, so the steps end side by side.
    for (CZunObject* entry : m_entries) {
        assert(NULL != entry);
        if (allOwners || entry->GetOwner() == owner)
            entry->StopThread(0);
    }
    // One wait for them all: each release gets what is left of it.
    const PRIntervalTime start = PR_IntervalNow();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        auto next = std::next(it);
        if (allOwners || (*it)->GetOwner() == owner) {
            const int spent =
                static_cast<int>(PR_IntervalToMilliseconds(PR_IntervalNow() - start));
            Release(it, spent < waitMs ? waitMs - spent : 0);
        }
        it = next;
    }
}

void CZunObjectList::ClearByOwner(void* owner, int waitMs)
{
    StopAndRelease(owner, false, waitMs);
}

void CZunObjectList::Clear(int waitMs)
{
    StopAndRelease(nullptr, true, waitMs);
}

size_t CZunObjectList::Count()
{
    vx::nspr::CMutexLocker hold(m_lock);
    return m_entries.size();
}

void CZunObjectList::SetNextLocalIDForTest(uint32_t id)
{
    vx::nspr::CMutexLocker hold(m_lock);
    // Starting at 0xFFFFFFFF lets two additions cross the wrap, giving ids 0xFFFFFFFF and 1.
    m_nextID = id;
}
