// The plug-in object's pool for progress reports: one worker, a queue keyed
// by file key in which a newer report replaces one of the same key that has
// not started yet, and pool ids from 10000.
#ifndef NPZUN_ZUNTHREADPOOL_H
#define NPZUN_ZUNTHREADPOOL_H

#include "npzun/zunObject.h"
#include "vx/vx_pr_lock.h"
#include "vx/vx_pr_threadPool.h"

#include <prlog.h>

#include <cstdint>
#include <string>

class CZunThreadPool {
public:
    static constexpr uint32_t kFirstPoolID = 10000;

    // The queues' counters as the last Stop read them.
    struct Statistics {
        int32_t processing = 0;
        int32_t pending = 0;
        int32_t skipped = 0;
        int32_t finishedPending = 0;
        int32_t addTotal = 0;
        int32_t finishedTotal = 0;
        int32_t busyThreads = 0;
        int32_t idleThreads = 0;
    };

    // The longest Stop waits for the report in progress.
    static constexpr int kStopWaitMs = 100;

    CZunThreadPool();
    ~CZunThreadPool();  // Stop()
    CZunThreadPool(const CZunThreadPool&) = delete;
    CZunThreadPool& operator=(const CZunThreadPool&) = delete;

    // Starts the worker when it is not running: 0 when it runs, non-zero
    // when it could not be started.
    int Start();
    // Gives the task the next pool id and queues it under `key`, where it
    // replaces (and destroys, without an event) a waiting task of that key.
    // The pool owns the task from here. Answers the id.
    uint32_t PushTask(const std::string& key, CZunTask* task);
    // Destroys the waiting tasks without running them, stops the worker and
    // logs the counters. The report in progress sees the stop; when it has
    // not ended within waitMs the worker is left to end it on its own, with
    // the queues and the report's observer (CZunObjectBase::AttachShared)
    // held, reporting nothing. Main thread (the one that started the pool).
    void Stop(int waitMs = kStopWaitMs);

    bool IsRunning() const { return m_pool.started(); }
    // The queues' counters now.
    Statistics Snapshot();
    const Statistics& LastStop() const { return m_statistics; }
    // Test seam: the next pool id to give.
    void SetNextPoolIDForTest(uint32_t id);

private:
    using Pool = vx::nspr::CThreadPool<vx::nspr::CSyncMapDeque<std::string, CZunTask*>>;

    Pool m_pool;
    vx::nspr::CMutex m_lock;
    uint32_t m_nextID = kFirstPoolID;
    Statistics m_statistics;
    PRLogModuleInfo* m_log;
};

#endif
