#include "npzun/zunThreadPool.h"

#include "npzun/zunlog.h"

#include <cassert>

CZunThreadPool::CZunThreadPool() : m_pool(true), m_log(ZunLogModule("CZunThreadPool"))
{
    // Snapshot also takes its worker count from this field.
    m_pool.m_threadCount = 1;
}

CZunThreadPool::~CZunThreadPool()
{
    Stop();
}

int CZunThreadPool::Start()
{
    return m_pool.StartPool() == 0 && m_pool.started() ? 0 : -1;
}

uint32_t CZunThreadPool::PushTask(const std::string& key, CZunTask* task)
{
    assert(task);
    vx::nspr::CMutexLocker hold(m_lock);
    const uint32_t id = m_nextID++;
    uploadEventParam_t& record = task->EventParam();
    // The id is written before the task is queued: after put the worker may already be running it,
    // or a newer task may have replaced it, so the task is not touched again.
    record.LocalID = id;
    PR_LOG(task->GetLogModule(), PR_LOG_DEBUG,
           ("[%x] CZunObjectBase, SetID(). name: %s, localid: %d, file: %s, fileIndex: %s\n",
            ZunAddr(task), task->GetName().c_str(), static_cast<int>(id), record.Path.c_str(),
            record.FileIndex.c_str()));
    // After id 4294967295 the counter wraps to 0 and numbering starts again at 10000.
    if (m_nextID == 0)
        m_nextID = kFirstPoolID;
    m_pool.m_pending.put(task, key);
    return id;
}

CZunThreadPool::Statistics CZunThreadPool::Snapshot()
{
    const vx::CSyncStatis pending = m_pool.m_pending.statis();
    const vx::CSyncStatis finished = m_pool.m_finished.statis();
    const int32_t workers = static_cast<int32_t>(m_pool.m_threadCount);
    Statistics s;
    s.pending = pending.count;
    s.skipped = pending.skip;
    s.addTotal = pending.addTotal;
    s.finishedPending = finished.count;
    s.finishedTotal = finished.addTotal;
    // What was added and is neither waiting, skipped nor finished must be running: 10 added, 3
    // waiting, 2 skipped and 4 finished leave 1 in progress, so 1 busy and 0 idle threads.
    s.processing = s.addTotal - s.pending - s.skipped - s.finishedTotal;
    s.busyThreads = s.processing;
    s.idleThreads = workers - s.processing;
    return s;
}

void CZunThreadPool::Stop(int waitMs)
{
    vx::nspr::CMutexLocker hold(m_lock);
    const Statistics s = Snapshot();
    m_statistics = s;
    m_pool.StopPool(waitMs);
    PR_LOG(m_log, PR_LOG_DEBUG,
           ("CZunThreadPool, add_total: %d, skip: %d, processing: %d, pending: %d, "
            "finished_pengding: %d, finished_total: %d, thread_p: %d, thread_i: %d\n",
            s.addTotal, s.skipped, s.processing, s.pending, s.finishedPending, s.finishedTotal,
            s.busyThreads, s.idleThreads));
}

void CZunThreadPool::SetNextPoolIDForTest(uint32_t id)
{
    vx::nspr::CMutexLocker hold(m_lock);
    m_nextID = id;
}
