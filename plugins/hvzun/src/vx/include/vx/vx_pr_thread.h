// A joinable NSPR thread object with a cooperative stop request. It is
// started, stopped and joined from one managing thread; JoinThread ends the
// object's life (it deletes it), so thread objects live on the heap.
#ifndef VX_PR_THREAD_H
#define VX_PR_THREAD_H

#include "vx_pr_lock.h"

#include <prlog.h>
#include <prthread.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace vx {
namespace nspr {

class CThread {
public:
    enum State : int32_t { kIdle = 0, kRunning = 1, kFinished = 2 };

    explicit CThread(const std::string& name);
    // Neither stops nor joins: a started object is ended with JoinThread.
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread: 0, or -1 when it is still running, when an earlier
    // start has not begun yet, or when NSPR could not create it. A finished
    // earlier run is joined first.
    int RunThread();
    // Requests a stop and waits up to waitMs milliseconds (-1: no limit,
    // 0: no wait) for the routine to end: 0 (ended, or not begun), -2 (time
    // ran out; the request stays set) or -1.
    int StopThread(int waitMs);
    // Stops without limit, joins and deletes the object: 0 when deleted,
    // otherwise the failing StopThread result with the object kept.
    int JoinThread();
    // The end of a thread object that never keeps the caller waiting long:
    // requests a stop and waits up to waitMs milliseconds for the routine to
    // end. Ended (or never started): joins and deletes the object, 0.
    // Otherwise the object is handed to its own thread, which deletes it
    // when the routine ends, and its NSPR thread is joined later by
    // ReapDetached: 1. Either way the caller must not touch the object
    // again. Managing thread only.
    int ReleaseThread(int waitMs);

    // Joins the NSPR threads of released objects whose routines have
    // ended; never waits for one still running. Any thread.
    static void ReapDetached();
    // Released objects whose routines have not ended yet.
    static int DetachedRunning();

    bool IsThreadRunning() const { return m_state.load() == kRunning; }
    int32_t state() const { return m_state.load(); }
    bool stopRequested() const { return m_bStop.load() != 0; }
    const std::string& name() const { return m_name; }
    void SetPriority(PRThreadPriority priority) { m_priority = priority; }

    static PRLogModuleInfo* LogModule();

    // The stop request as a flag a socket can watch (CTCPSocket::SetStopFlag).
    const std::atomic<int32_t>* StopFlag() const { return &m_bStop; }

protected:
    // The thread's work; implementations poll m_bStop and end early when set.
    virtual void Process() = 0;
    // Runs on the thread after a normal return of Process.
    virtual void OnThreadStop();
    // On the thread: waits up to `interval` (an NSPR interval) or until a
    // stop is requested, whichever comes first. True when stopped.
    bool WaitForStop(PRIntervalTime interval);

    std::atomic<int32_t> m_bStop{0};

private:
    static void RunRoutine(void* self);
    void Routine();
    void Destory();

    std::string m_name;
    PRThread* m_threadHandle = nullptr;
    PRThread* m_mgrThread = nullptr;
    PRThreadPriority m_priority = PR_PRIORITY_NORMAL;
    int32_t m_bJoinable = 1;
    std::atomic<int32_t> m_state{kIdle};
    bool m_bDetached = false; // under m_mutex: the thread deletes the object
    CMutex m_mutex;
    CCond m_cond;
    CCond m_stopCond; // signalled by StopThread, for WaitForStop
};

} // namespace nspr
} // namespace vx

#endif
