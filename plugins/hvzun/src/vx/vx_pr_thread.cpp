/*
 * Runs an object's Process on an NSPR thread while one managing thread starts, stops and reaps it.
 * RunThread creates the NSPR thread, which enters through RunRoutine and Routine; Routine moves
 * m_state from kIdle over kRunning to kFinished and then signals m_cond. StopThread sets m_bStop
 * and waits on that condition, and JoinThread builds on it before Destory joins the thread and
 * deletes the object. A stop is only a request, so it takes as long as Process needs to notice it
 * and return.
 */
#include "vx_pr_thread.h"

#include <cassert>
#include <cstdint>

namespace vx {
namespace nspr {

namespace {

// Log lines show the low 32 bits of an object's address.
unsigned int addressOf(const void* p)
{
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

PRLogModuleInfo* CThread::LogModule()
{
    // The local static creates the module once, on the first call; the constructor makes that
    // call, so it exists before a thread logs.
    static PRLogModuleInfo* const module = PR_NewLogModule("CThread");
    return module;
}

CThread::CThread(const std::string& name) : m_name(name), m_cond(m_mutex) { LogModule(); }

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
    // The join also waits for the part of Routine that follows kFinished, which still uses m_mutex
    // and m_cond.
    if (m_threadHandle) {
        // A finished earlier run: reap its NSPR thread before replacing it.
        PR_JoinThread(m_threadHandle);
        m_threadHandle = nullptr;
    }
    // Whoever starts the thread becomes its manager; the asserts in StopThread and JoinThread
    // compare against this.
    m_mgrThread = PR_GetCurrentThread();
    // Both resets come before the creation: afterwards they could wipe out a kRunning the new
    // thread has already stored. If the creation fails, the null handle with kIdle allows another
    // RunThread.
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
            // Process is entered even when a stop was requested before the thread began, so it has
            // to check m_bStop itself.
            m_state.store(kRunning);
            Process();
            m_state.store(kFinished);
            OnThreadStop();
        } catch (...) {
            // An exception skips the rest of the try block, so kFinished is stored here too;
            // without it StopThread(-1) would wait forever.
            m_state.store(kFinished);
            PR_LOG(LogModule(), PR_LOG_ERROR,
                   ("[%x] CThread::RunRoutine() catch exception when processing. name: %s\n",
                    addressOf(this), name.c_str()));
        }
        // The state is written before the signal, under the lock the manager
        // checks it with, so no wake-up is lost.
        if (m_mutex.lock() == 0) {
            m_cond.signal();
            m_mutex.unlock();
        }
        PR_LOG(LogModule(), PR_LOG_DEBUG,
               ("[%x] CThread::RunRoutine() exit. name: %s\n", addressOf(this), name.c_str()));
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
        // In kIdle no routine has begun, so there is no end to wait for and the request alone is
        // left behind.
        if (m_state.load() != kIdle) {
            if (m_mutex.lock() != 0) {
                result = -1;
            } else {
                int left = waitMs;
                // Only kFinished ends the wait with 0; another wake-up just loops. A routine that
                // has already finished gives 0 even for waitMs 0.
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
