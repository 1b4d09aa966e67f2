// The observer pattern of the upload engine: a subject with at most one
// observer, notified on the subject's own thread.
#ifndef NPZUN_OBSERVER_H
#define NPZUN_OBSERVER_H

namespace vx {

namespace nspr {

// Threading policy of a subject whose observer is attached before its
// thread starts and not changed while it runs: takes no lock.
struct singlethreaded {
    void lock() {}
    void unlock() {}
};

} // namespace nspr

template <class T>
class ISubject;

template <class T>
class IObserver {
public:
    virtual ~IObserver() = default;
    // Called on the subject's thread while NotifyObservers runs. The
    // observer copies what it needs from GetState() before it returns and
    // never waits for another thread.
    virtual bool OnSubjectUpdate(const ISubject<T>& subject) = 0;
};

template <class T>
class ISubject {
public:
    virtual ~ISubject() = default;
    virtual bool Attach(IObserver<T>* observer) = 0;
    virtual bool Detach(IObserver<T>* observer) = 0;
    virtual void NotifyObservers() = 0;
    // The subject's current state; valid while NotifyObservers runs.
    virtual const T* GetState() const = 0;
};

template <class T, class ThreadingModel>
class CSubject_OneObserver : public ISubject<T> {
public:
    // Keeps the first observer: false when one is attached already (or for
    // a null observer).
    bool Attach(IObserver<T>* observer) override
    {
        m_threading.lock();
        const bool attached = observer && !m_observer;
        if (attached)
            m_observer = observer;
        m_threading.unlock();
        return attached;
    }

    bool Detach(IObserver<T>* observer) override
    {
        m_threading.lock();
        const bool detached = observer && observer == m_observer;
        if (detached)
            m_observer = nullptr;
        m_threading.unlock();
        return detached;
    }

    // Calls the observer on this thread and returns when it has returned.
    void NotifyObservers() override
    {
        m_threading.lock();
        IObserver<T>* observer = m_observer;
        m_threading.unlock();
        if (observer)
            observer->OnSubjectUpdate(*this);
    }

private:
    IObserver<T>* m_observer = nullptr;
    ThreadingModel m_threading;
};

} // namespace vx

#endif
