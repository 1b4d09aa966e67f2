/*
 * Wraps an NSPR lock and condition variable and turns their results into 0, -1 and -2. A failed
 * creation leaves a null pointer, on which the operations answer -1. A CCond waits on its CMutex's
 * lock, so that mutex must outlive it.
 */
#include "vx_pr_lock.h"

#include <prinrval.h>

#include <cstdint>

namespace vx {
namespace nspr {

CMutex::CMutex() : m_lock(PR_NewLock()) {}

CMutex::~CMutex()
{
    if (m_lock)
        PR_DestroyLock(m_lock);
}

int CMutex::lock()
{
    if (!m_lock)
        return -1;
    PR_Lock(m_lock);
    return 0;
}

int CMutex::unlock()
{
    if (!m_lock || PR_Unlock(m_lock) != PR_SUCCESS)
        return -1;
    return 0;
}

CCond::CCond(CMutex& mutex)
    : m_cond(mutex.native() ? PR_NewCondVar(mutex.native()) : nullptr), m_mutex(mutex)
{
}

CCond::~CCond()
{
    if (m_cond)
        PR_DestroyCondVar(m_cond);
}

int CCond::wait(int& ms)
{
    if (!m_cond)
        return -1;
    PRIntervalTime interval;
    if (ms == -1)
        interval = PR_INTERVAL_NO_TIMEOUT;
    else if (ms == 0)
        interval = PR_INTERVAL_NO_WAIT;
    else
        interval = PR_MillisecondsToInterval(static_cast<PRUint32>(ms));

    const PRIntervalTime start = PR_IntervalNow();
    // NSPR reports success for a time-out as well as for a wake-up, so the time spent has to be
    // measured to tell them apart.
    if (PR_WaitCondVar(m_cond, interval) != PR_SUCCESS)
        return -1;
    if (ms == -1)
        return 0; // no limit, and it stays so
    // Unsigned arithmetic: the interval clock's wrap-around is harmless.
    const uint32_t elapsed = PR_IntervalToMilliseconds(PR_IntervalNow() - start);
    const uint32_t left = static_cast<uint32_t>(ms);
    // With ms 100 and 30 elapsed, 70 is left and the answer is 0. An ms of 0 leaves nothing, so it
    // ends in -2.
    if (left > elapsed) {
        ms = static_cast<int>(left - elapsed);
        return 0;
    }
    ms = 0;
    return -2;
}

int CCond::signal()
{
    if (!m_cond || PR_NotifyCondVar(m_cond) != PR_SUCCESS)
        return -1;
    return 0;
}

int CCond::broadcast()
{
    if (!m_cond || PR_NotifyAllCondVar(m_cond) != PR_SUCCESS)
        return -1;
    return 0;
}

} // namespace nspr
} // namespace vx
