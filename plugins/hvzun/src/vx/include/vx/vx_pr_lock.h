// NSPR lock and condition variable. Operations answer 0 for success, -1 for
// failure and, for waits, -2 when the time ran out; nothing throws.
#ifndef VX_PR_LOCK_H
#define VX_PR_LOCK_H

#include <prcvar.h>
#include <prlock.h>

namespace vx {
namespace nspr {

class CMutex {
public:
    CMutex();
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    int lock();
    int unlock();
    PRLock* native() const { return m_lock; }

private:
    PRLock* m_lock; // null when creation failed
};

// A condition bound to one CMutex; used only while that mutex is held.
class CCond {
public:
    explicit CCond(CMutex& mutex);
    ~CCond();
    CCond(const CCond&) = delete;
    CCond& operator=(const CCond&) = delete;

    // Waits up to ms milliseconds (-1: no limit) and leaves the time left in
    // ms: 0 when woken with time left, -2 when the time ran out (also when
    // woken at or after the deadline), -1 on failure. Callers loop on their
    // own predicate passing the same ms, so spurious wake-ups never extend
    // the total wait.
    int wait(int& ms);
    int signal();
    int broadcast();
    CMutex& mutex() const { return m_mutex; }

private:
    PRCondVar* m_cond; // null when creation failed
    CMutex& m_mutex;
};

// Holds a CMutex for a scope. locked() tells whether lock() succeeded.
class CMutexLocker {
public:
    explicit CMutexLocker(CMutex& mutex) : m_mutex(mutex), m_locked(mutex.lock() == 0) {}
    ~CMutexLocker()
    {
        if (m_locked)
            m_mutex.unlock();
    }
    CMutexLocker(const CMutexLocker&) = delete;
    CMutexLocker& operator=(const CMutexLocker&) = delete;
    bool locked() const { return m_locked; }

private:
    CMutex& m_mutex;
    bool m_locked;
};

} // namespace nspr
} // namespace vx

#endif
