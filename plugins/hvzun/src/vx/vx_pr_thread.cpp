#include "vx_pr_thread.h"

#include <cassert>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vx {
namespace nspr {

namespace {

// Log lines show the low 32 bits of an object's address.
unsigned int addressOf(const void* p)
{
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(p));
}

// Threads of released objects: how many still run, and the NSPR threads of
// those that have ended, waiting to be joined.
struct DetachedThreads {
    std::mutex lock;
    int running = 0;
    std::vector<PRThread*> ended;
};

DetachedThreads& detached()
{
    static DetachedThreads* const threads = new DetachedThreads; // never destroyed: threads may outlive statics
    return *threads;
}

} // namespace

PRLogModuleInfo* CThread::LogModule()
{
    // The local static creates the module once, on the first call; the constructor makes that
    // call, so it exists before a thread logs.
    static PRLogModuleInfo* const module = PR_NewLogModule("CThread");
    return module;
}

CThread::CThread(const std::string& name) : m_name(name), m_cond(m_mutex), m_stopCond(m_mutex)
{
    LogModule();
}

CThread::~CThread() = default;

void CThread::OnThreadStop()
{
    PR_LOG(LogModule(), PR_LOG_DEBUG,
           ("[%x] CThread::OnThreadStop(), name: %s\n", addressOf(this), m_name.c_str()));
}

int CThread::RunThread()
{
    // One NSPR thread per object at a time: a start that has not begun yet
    // counts as running.
    if (m_state.load() == kRunning || (m_threadHandle && m_state.load() == kIdle)) {
        PR_LOG(LogModule(), PR_LOG_DEBUG,
               ("[%x] CThread::RunThread() refused, still running. name: %s\n", addressOf(this),
                m_name.c_str()));
        return -1;
    }
    ReapDetached();
    if (m_threadHandle) {
        // A finished earlier run: reap its NSPR thread before replacing it.
        PR_JoinThread(m_threadHandle);
        m_threadHandle = nullptr;
    }
    m_mgrThread = PR_GetCurrentThread();
    m_bStop.store(0);
    m_state.store(kIdle);
    m_threadHandle = PR_CreateThread(PR_USER_THREAD, &CThread::RunRoutine, this, m_priority,
                                     PR_LOCAL_THREAD, PR_JOINABLE_THREAD, 0);
    PR_LOG(LogModule(), PR_LOG_DEBUG,
           ("[%x] CThread::RunThread() %s. name: %s, thread: %x, bJoinable: %d\n", addressOf(this),
            m_threadHandle ? "ok" : "failed", m_name.c_str(), addressOf(m_threadHandle),
            m_bJoinable));
    return m_threadHandle ? 0 : -1;
}

void CThread::RunRoutine(void* self)
{
    static_cast<CThread*>(self)->Routine();
}

void CThread::Routine()
{
    const std::string name = m_name;
    try {
        PR_LOG(LogModule(), PR_LOG_DEBUG,
               ("[%x] CThread::RunRoutine() starting. name: %s\n", addressOf(this), name.c_str()));
        try {
            m_state.store(kRunning);
            Process();
            m_state.store(kFinished);
            OnThreadStop();
        } catch (...) {
            m_state.store(kFinished);
            PR_LOG(LogModule(), PR_LOG_ERROR,
                   ("[%x] CThread::RunRoutine() catch exception when processing. name: %s\n",
                    addressOf(this), name.c_str()));
        }
        // The state is written before the signal, under the lock the manager
        // checks it with, so no wake-up is lost.
        bool ownsItself = false;
        if (m_mutex.lock() == 0) {
            ownsItself = m_bDetached;
            m_cond.signal();
            m_mutex.unlock();
        }
        const unsigned int address = addressOf(this);
        if (ownsItself) {
            // Released while it ran: nobody else will touch the object.
            delete this;
        }
        PR_LOG(LogModule(), PR_LOG_DEBUG,
               ("[%x] CThread::RunRoutine() exit. name: %s\n", address, name.c_str()));
        if (ownsItself) {
            DetachedThreads& threads = detached();
            std::lock_guard<std::mutex> hold(threads.lock);
            threads.running -= 1;
            threads.ended.push_back(PR_GetCurrentThread());
        }
    } catch (...) {
        PR_LOG(LogModule(), PR_LOG_ERROR,
               ("[%x] CThread::RunRoutine() catch exception. name: %s\n", addressOf(this),
                name.c_str()));
    }
}

int CThread::StopThread(int waitMs)
{
    // Only the managing thread stops or joins (an object never started has none).
    assert(!m_mgrThread || PR_GetCurrentThread() == m_mgrThread);
    int result = 0;
    const char* outcome = "ok";
    try {
        m_bStop.store(1);
        if (m_mutex.lock() == 0) {
            m_stopCond.broadcast();
            m_mutex.unlock();
        }
        if (m_state.load() != kIdle) {
            if (m_mutex.lock() != 0) {
                result = -1;
            } else {
                int left = waitMs;
                while (m_state.load() != kFinished) {
                    const int waited = m_cond.wait(left);
                    if (waited == -1 || waited == -2) {
                        result = waited;
                        break;
                    }
                }
                m_mutex.unlock();
            }
        }
    } catch (...) {
        outcome = "catch exception";
        result = 0;
    }
    PR_LOG(LogModule(), PR_LOG_DEBUG,
           ("[%x] CThread::StopThread() %s. name: %s, bJoinable: %d, wait: %d\n", addressOf(this),
            outcome, m_name.c_str(), m_bJoinable, waitMs));
    return result;
}

int CThread::JoinThread()
{
    assert(!m_mgrThread || PR_GetCurrentThread() == m_mgrThread);
    if (!m_threadHandle) {
        PR_LOG(LogModule(), PR_LOG_DEBUG,
               ("[%x] CThread::JoinThread() delete. theadHandel is NULL ! name: %s\n",
                addressOf(this), m_name.c_str()));
        delete this;
        return 0;
    }
    // For a thread created but not yet begun this answers 0 at once, and the join in Destory does
    // the waiting.
    const int stopped = StopThread(-1);
    if (stopped != 0) {
        PR_LOG(LogModule(), PR_LOG_DEBUG,
               ("[%x] CThread::JoinThread() StopThread failed! name: %s, ret: %d\n",
                addressOf(this), m_name.c_str(), stopped));
        return stopped;
    }
    Destory();
    return 0;
}

int CThread::ReleaseThread(int waitMs)
{
    assert(!m_mgrThread || PR_GetCurrentThread() == m_mgrThread);
    if (!m_threadHandle)
        return JoinThread(); // never started: deletes it
    StopThread(0);
    const unsigned int address = addressOf(this);
    const std::string name = m_name;
    bool handedOver = false;
    {
        CMutexLocker hold(m_mutex);
        // Also a routine that has not begun yet gets its time to end.
        int left = waitMs;
        while (hold.locked() && m_state.load() != kFinished && m_cond.wait(left) == 0) {
        }
        // A routine that has begun and not yet passed its end handshake
        // sees the flag there; one not yet begun passes it later. From the
        // moment the flag is set the object may be gone.
        if (hold.locked() && m_state.load() != kFinished) {
            DetachedThreads& threads = detached();
            std::lock_guard<std::mutex> count(threads.lock);
            threads.running += 1;
            m_bDetached = true;
            handedOver = true;
        }
    }
    if (!handedOver) {
        Destory();
        return 0;
    }
    PR_LOG(LogModule(), PR_LOG_DEBUG,
           ("[%x] CThread::ReleaseThread() still running, it ends on its own. name: %s\n",
            address, name.c_str()));
    return 1;
}

void CThread::ReapDetached()
{
    std::vector<PRThread*> ended;
    {
        DetachedThreads& threads = detached();
        std::lock_guard<std::mutex> hold(threads.lock);
        ended.swap(threads.ended);
    }
    // Each has passed its last statement: the join returns at once.
    for (PRThread* thread : ended)
        PR_JoinThread(thread);
}

int CThread::DetachedRunning()
{
    DetachedThreads& threads = detached();
    std::lock_guard<std::mutex> hold(threads.lock);
    return threads.running;
}

bool CThread::WaitForStop(PRIntervalTime interval)
{
    CMutexLocker hold(m_mutex);
    const PRIntervalTime start = PR_IntervalNow();
    while (m_bStop.load() == 0) {
        const PRIntervalTime spent = PR_IntervalNow() - start;
        if (spent >= interval)
            return false;
        if (!hold.locked()) {
            PR_Sleep(interval - spent);
            return m_bStop.load() != 0;
        }
        const PRUint32 leftMs = PR_IntervalToMilliseconds(interval - spent);
        int left = leftMs == 0 ? 1 : leftMs > 1000000u ? 1000000 : static_cast<int>(leftMs);
        if (m_stopCond.wait(left) == -1)
            return m_bStop.load() != 0;
    }
    return true;
}

// Needs a non-null handle. The join comes first because Routine uses the members up to its last
// log line, and the log precedes the delete because it reads m_name.
void CThread::Destory()
{
    PR_JoinThread(m_threadHandle);
    m_threadHandle = nullptr;
    PR_LOG(LogModule(), PR_LOG_DEBUG,
           ("[%x] CThread::Destory() ok! name: %s\n", addressOf(this), m_name.c_str()));
    delete this;
}

} // namespace nspr
} // namespace vx
