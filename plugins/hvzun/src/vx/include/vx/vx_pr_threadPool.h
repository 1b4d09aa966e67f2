// A small pool of NSPR worker threads running tasks from a keyed queue:
// a task put under a key that is still waiting replaces the waiting task,
// and keys are served oldest first.
#ifndef VX_PR_THREADPOOL_H
#define VX_PR_THREADPOOL_H

#include "vx_container.h"
#include "vx_pr_lock.h"
#include "vx_pr_thread.h"
#include "vx_syncWrapper.h"

#include <prinrval.h>
#include <prlog.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace vx {
namespace nspr {

// A pool task.
class CThreadTaskBase {
public:
    virtual ~CThreadTaskBase() = default;
    virtual void Process() = 0;
    // Called after a normal return of Process.
    virtual void OnTaskStop() {}

    // The stop request of the worker that runs the task, bound before
    // Process: a task's waits watch it (CTCPSocket::SetStopFlag).
    void BindStopFlag(const std::atomic<int32_t>* flag) { m_stopFlag.store(flag); }
    const std::atomic<int32_t>* StopFlag() const { return m_stopFlag.load(); }
    bool TaskStopRequested() const
    {
        const std::atomic<int32_t>* flag = m_stopFlag.load();
        return flag && flag->load() != 0;
    }

private:
    std::atomic<const std::atomic<int32_t>*> m_stopFlag{nullptr};
};

// The queues of a pool: pending tasks by key, finished ones by the address
// of a worker's own loop variable (one entry per worker).
template <class Key, class Value>
struct CSyncMapDeque {
    using key_type = Key;
    using value_type = Value;
    using pending_type = CSyncWrapper<CMapQueue<Key, Value>, CMutex, CCond>;
    using finished_type = CSyncWrapper<CMapQueue<Value*, Value>, CMutex, CCond>;
};

template <class Queue>
class CThreadPool {
public:
    using key_type = typename Queue::key_type;
    using value_type = typename Queue::value_type;
    using pending_type = typename Queue::pending_type;
    using finished_type = typename Queue::finished_type;

    // How long an idle worker waits for a task before it looks at its stop
    // request again, in milliseconds (a stop also wakes it at once).
    static constexpr int kWaitSliceMs = 300;
    // How long StopPool waits for a worker busy with a task before the
    // worker is left to end on its own.
    static constexpr int kStopWaitMs = 100;

    explicit CThreadPool(bool deleteAfterRun)
        : m_shared(std::make_shared<Shared>(deleteAfterRun)),
          m_pending(m_shared->pending),
          m_finished(m_shared->finished)
    {
    }
    ~CThreadPool() { StopPool(); }
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    // Starts the missing workers: 0 when the pool runs, -1 when not a single
    // worker could be started.
    int StartPool()
    {
        if (m_bStarted)
            return 0;
        CMutexLocker hold(m_lock);
        if (m_bStarted)
            return 0;
        assert(m_threads.size() <= m_threadCount);
        m_pending.resume();
        for (std::size_t i = m_threads.size(); i < m_threadCount; ++i) {
            CThreadPoolThread* worker = new CThreadPoolThread(
                std::string("PoolThead_") + static_cast<char>('0' + i), m_shared);
            if (worker->RunThread() != 0) {
                worker->JoinThread(); // never started: this only deletes it
                return m_threads.empty() ? -1 : 0;
            }
            m_threads.push_back(worker);
        }
        m_bStarted = true;
        return 0;
    }

    // Stops the workers and destroys every task still waiting. An idle
    // worker is woken and joined at once; the workers whose tasks do not
    // end within waitMs of the stop, all together (their tasks see the stop
    // request too), are left to finish on their own, holding the queues
    // they use (CThread::ReleaseThread). Runs on the thread that started
    // the workers.
    int StopPool(int waitMs = kStopWaitMs)
    {
        CMutexLocker hold(m_lock);
        for (CThreadPoolThread* worker : m_threads)
            worker->StopThread(0);
        m_pending.interrupt();
        m_pending.clear(true);
        const PRIntervalTime start = PR_IntervalNow();
        for (CThreadPoolThread* worker : m_threads) {
            const int spent = static_cast<int>(PR_IntervalToMilliseconds(PR_IntervalNow() - start));
            worker->ReleaseThread(spent < waitMs ? waitMs - spent : 0);
        }
        m_threads.clear();
        // A worker still finishing may record its task here afterwards;
        // the queues' last owner destroys that record.
        m_finished.clear(true);
        m_bStarted = false;
        return 0;
    }

    bool started() const { return m_bStarted; }
    std::size_t runningThreads() const { return m_threads.size(); }
    std::string threadName(std::size_t i) const { return m_threads.at(i)->name(); }

private:
    // What the workers use, shared with them: a worker left to finish its
    // task after the pool has gone still has it.
    struct Shared {
        explicit Shared(bool deleteAfterRun) : bDeleteAfterRun(deleteAfterRun) {}
        ~Shared() { finished.clear(true); }
        pending_type pending;
        finished_type finished;
        const bool bDeleteAfterRun;
    };

    class CThreadPoolThread : public CThread {
    public:
        CThreadPoolThread(const std::string& name, std::shared_ptr<Shared> shared)
            : CThread(name), m_shared(std::move(shared))
        {
        }

    protected:
        void Process() override
        {
            value_type task = value_type();
            while (!m_bStop.load()) {
                if (m_shared->pending.get(task, kWaitSliceMs) != 0)
                    continue;
                task->BindStopFlag(StopFlag());
                RunTask(task);
                if (m_shared->bDeleteAfterRun) {
                    delete task;
                    task = value_type();
                }
                m_shared->finished.put(task, &task);
            }
        }

    private:
        // A task that throws is logged and then treated as done, so one bad
        // task never stops the pool.
        void RunTask(value_type task)
        {
            try {
                task->Process();
                task->OnTaskStop();
            } catch (const std::exception& e) {
                PR_LOG(LogModule(), PR_LOG_ERROR,
                       ("[%x] CThreadPool task threw: %s. name: %s\n", AddressOf(task), e.what(),
                        name().c_str()));
            } catch (...) {
                PR_LOG(LogModule(), PR_LOG_ERROR,
                       ("[%x] CThreadPool task threw. name: %s\n", AddressOf(task), name().c_str()));
            }
        }

        static unsigned int AddressOf(const void* p)
        {
            return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(p));
        }

        std::shared_ptr<Shared> m_shared;
    };

    std::vector<CThreadPoolThread*> m_threads;
    std::shared_ptr<Shared> m_shared;

public:
    // The owner puts tasks here with put(task, key).
    pending_type& m_pending;
    finished_type& m_finished;

private:
    CMutex m_lock;
    bool m_bStarted = false;

public:
    // Number of workers; set by the owner before the first start.
    uint32_t m_threadCount = 1;
};

} // namespace nspr
} // namespace vx

#endif
