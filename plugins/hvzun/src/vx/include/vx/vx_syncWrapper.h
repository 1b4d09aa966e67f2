// A keyed queue shared between threads: puts from one side, timed gets from
// the other, with counters for the owner's statistics.
#ifndef VX_SYNCWRAPPER_H
#define VX_SYNCWRAPPER_H

#include <cassert>
#include <cstdint>

namespace vx {

struct CSyncStatis {
    int32_t lastCount = 0; // size before the latest put
    int32_t count = 0;     // values waiting now
    int32_t addTotal = 0;  // puts since construction
    int32_t skip = 0;      // puts that replaced a waiting value
};

// Lock order: m_waitLock before m_lock, everywhere.
template <class Container, class Mutex, class Cond>
class CSyncWrapper {
public:
    using key_type = typename Container::key_type;
    using value_type = typename Container::value_type;

    CSyncWrapper() : m_cond(m_waitLock) {}
    CSyncWrapper(const CSyncWrapper&) = delete;
    CSyncWrapper& operator=(const CSyncWrapper&) = delete;

    // Stores the value under the key (replacing and destroying a waiting
    // value of that key) and wakes the getters when the queue was empty.
    int put(const value_type& value, const key_type& key)
    {
        Hold wait(m_waitLock);
        std::size_t size = 0;
        {
            Hold container(m_lock);
            m_container.push_front(value, key);
            size = m_container.size();
        }
        m_statis.lastCount = m_statis.count;
        if (m_statis.count == 0)
            m_cond.broadcast();
        m_statis.addTotal += 1;
        m_statis.count = static_cast<int32_t>(size);
        if (m_statis.count == m_statis.lastCount)
            m_statis.skip += 1;
        return 0;
    }

    // Takes the oldest value: 0 with a value, -2 when none came within
    // waitMs milliseconds (-1: no limit), -1 when the wait failed. value is
    // null unless 0 is answered.
    int get(value_type& value, int waitMs)
    {
        value = value_type();
        Hold wait(m_waitLock);
        int left = waitMs;
        while (m_statis.count == 0) {
            if (m_interrupted)
                return -2;
            const int waited = m_cond.wait(left);
            if (waited == -1 || waited == -2)
                return waited;
        }
        Hold container(m_lock);
        if (m_container.empty())
            return -2;
        value = m_container.back();
        m_container.pop_back();
        m_statis.count = static_cast<int32_t>(m_container.size());
        return 0;
    }

    // Empties the queue, destroying the waiting values when asked.
    int clear(bool destroyValues)
    {
        Hold wait(m_waitLock);
        Hold container(m_lock);
        m_container.clear(destroyValues);
        m_statis.count = 0;
        return 0;
    }

    // Ends every get waiting now, and every later one finds nothing at
    // once, until resume(): a stopping pool's workers need not sit out
    // their wait.
    void interrupt()
    {
        Hold wait(m_waitLock);
        m_interrupted = true;
        m_cond.broadcast();
    }
    void resume()
    {
        Hold wait(m_waitLock);
        m_interrupted = false;
    }

    // A consistent copy of the counters.
    CSyncStatis statis()
    {
        Hold wait(m_waitLock);
        return m_statis;
    }

private:
    // Failing to take a lock of the wrapper is a programming error.
    class Hold {
    public:
        explicit Hold(Mutex& mutex) : m_mutex(mutex)
        {
            const int locked = m_mutex.lock();
            assert(locked == 0);
            (void)locked;
        }
        ~Hold() { m_mutex.unlock(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        Mutex& m_mutex;
    };

    Mutex m_lock;
    Mutex m_waitLock;
    Cond m_cond;
    Container m_container;
    CSyncStatis m_statis;
    bool m_interrupted = false; // under m_waitLock
};

} // namespace vx

#endif
