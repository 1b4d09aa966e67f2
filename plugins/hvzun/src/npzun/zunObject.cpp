#include "npzun/zunObject.h"

#include "npzun/helper.h"
#include "npzun/zunReaper.h"

#include <cassert>
#include <vector>

uint32_t ZunNsprError()
{
    const PRErrorCode error = PR_GetError();
    return static_cast<uint32_t>(error != 0 ? error : PR_UNKNOWN_ERROR);
}

uint32_t ZunSystemError()
{
    const PRInt32 error = PR_GetOSError();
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

int CZunObject::Release()
{
    Silence();
    return ReleaseThread(kReleaseWaitMs);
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

CZunObjectList::CZunObjectList(std::shared_ptr<void> holds) : m_holds(std::move(holds)) {}

CZunObjectList::~CZunObjectList()
{
    Clear();
}

uint32_t CZunObjectList::AddObject(CZunObject* object)
{
    assert(object);
    vx::nspr::CMutexLocker hold(m_lock);
    uploadEventParam_t& record = object->EventParam();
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
    if (m_nextID == 0)
        m_nextID = 1;
    return id;
}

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
        if (owner && entry->GetOwner() != owner)
            continue;
        if (!name.empty() && entry->GetName() != name)
            continue;
        if (CHelper::IsEqual_NPVariant(entry->EventParam().UserData.Peek(), userdata))
            return entry;
    }
    return nullptr;
}

void CZunObjectList::Release(std::list<CZunObject*>::iterator it)
{
    CZunObject* object = *it;
    m_entries.erase(it);
    object->StopThread(0);  // raises the flag, does not wait
    if (!object->HasThread() || object->state() == vx::nspr::CThread::kFinished) {
        // Nothing to wait for: the join only reaps the ended thread.
        if (object->JoinThread() == 0)
            return;
    }
    PR_LOG(object->GetLogModule(), PR_LOG_DEBUG,
           ("[%x] CZunObjectList, still running, handed to a reaper. name: %s, localid: %d\n",
            ZunAddr(object), object->GetName().c_str(),
            static_cast<int>(object->EventParam().LocalID)));
    object->ReleaseManagement();
    ZunReapOffMainThread([object, holds = m_holds]() {
        if (object->JoinThread() != 0) {
            PR_LOG(object->GetLogModule(), PR_LOG_ERROR,
                   ("[%x] CZunObjectList, the reaper's join failed, object kept. name: %s\n",
                    ZunAddr(object), object->GetName().c_str()));
        }
    });
}

void CZunObjectList::DeleteObjectByeID(uint32_t id)
{
    vx::nspr::CMutexLocker hold(m_lock);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        assert(NULL != *it);
        if ((*it)->EventParam().LocalID == id) {
            Release(it);
            return;
        }
    }
}

void CZunObjectList::DeleteObject(CZunObject*& object)
{
    vx::nspr::CMutexLocker hold(m_lock);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (*it == object) {
            Release(it);
            object = nullptr;
            return;
        }
    }
}

void CZunObjectList::StopAndRelease(void* owner, bool allOwners)
{
    vx::nspr::CMutexLocker hold(m_lock);
    // Every stop flag first, so the steps end side by side.
    for (CZunObject* entry : m_entries) {
        assert(NULL != entry);
        if (allOwners || entry->GetOwner() == owner)
            entry->StopThread(0);
    }
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        auto next = std::next(it);
        if (allOwners || (*it)->GetOwner() == owner)
            Release(it);
        it = next;
    }
}

void CZunObjectList::ClearByOwner(void* owner)
{
    StopAndRelease(owner, false);
}

void CZunObjectList::Clear()
{
    StopAndRelease(nullptr, true);
}

size_t CZunObjectList::Count()
{
    vx::nspr::CMutexLocker hold(m_lock);
    return m_entries.size();
}

void CZunObjectList::SetNextLocalIDForTest(uint32_t id)
{
    vx::nspr::CMutexLocker hold(m_lock);
    m_nextID = id;
}
