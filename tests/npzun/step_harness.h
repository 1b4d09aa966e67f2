// What the upload step tests share: the test browser behind the plug-in's
// forwarders (memory may be taken on worker threads, nothing else), an
// observer that keeps a copy of every record a step sends, the two ways a
// step is run (as the plug-in object starts and releases it, or owned by
// the test and joined as the object list does), and test files.
#ifndef TESTS_NPZUN_STEP_HARNESS_H
#define TESTS_NPZUN_STEP_HARNESS_H

#include "npzun/uploadEventParam.h"
#include "npzun/zunObject.h"
#include "plugins/npapi/npn.h"
#include "tests/npapi/host.h"
#include "tests/npzun/zun_host.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zuntest {

// One event as the observer saw it.
struct Event {
    uint32_t type = 0;
    int32_t error = 0;
    uint32_t step = 0;
    uint32_t processed = 0;
    uint32_t fileSize = 0;
    std::string path, md5, sha;

    bool operator==(const Event& o) const
    {
        return type == o.type && error == o.error && step == o.step && processed == o.processed &&
               fileSize == o.fileSize;
    }
};

inline Event ev(uint32_t type, int32_t error, uint32_t step, uint32_t processed, uint32_t fileSize)
{
    Event e;
    e.type = type;
    e.error = error;
    e.step = step;
    e.processed = processed;
    e.fileSize = fileSize;
    return e;
}

inline Event eventOf(const uploadEventParam_t& r)
{
    Event e = ev(r.EventType, r.ErrorCode, r.Step, r.uProcessed, r.uFileSize);
    e.path = r.Path;
    e.md5 = r.Md5;
    e.sha = r.SHA;
    return e;
}

inline std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << "{type " << e.type << ", error " << e.error << ", step " << e.step
              << ", processed " << e.processed << ", size " << e.fileSize << "}";
}

// Copies each record it is notified of, on the notifying thread. `onEvent`
// runs there too, inside the notification, after the record was kept.
class RecordingObserver : public CZunObserver {
public:
    bool OnSubjectUpdate(const vx::ISubject<uploadEventParam_t>& subject) override
    {
        const uploadEventParam_t& record = *subject.GetState();
        std::function<void(const Event&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back(record);
            hook = onEvent;
        }
        m_changed.notify_all();
        if (hook)
            hook(eventOf(record));
        return true;
    }

    // The records as they were sent, and the same in the short form.
    std::vector<uploadEventParam_t> records() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    std::vector<Event> events() const
    {
        std::vector<Event> out;
        for (const uploadEventParam_t& r : records())
            out.push_back(eventOf(r));
        return out;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
    }

    // Waits until that many records, or one of that event type, have come.
    bool waitForCount(std::size_t n, int timeoutMs) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_records.size() >= n; });
    }
    bool waitForType(uint32_t type, int timeoutMs = 10000) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const uploadEventParam_t& r : m_records)
                if (r.EventType == type)
                    return true;
            return false;
        });
    }

    std::function<void(const Event&)> onEvent;  // set before the step starts

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<uploadEventParam_t> m_records;
};

// Owns a step object: the destructor joins and destroys it as the object
// list does (stop, wait, delete).
template <class Step>
class StepGuard {
public:
    explicit StepGuard(Step* step) : m_step(step) {}
    ~StepGuard()
    {
        if (m_step)
            m_step->JoinThread();
    }
    StepGuard(const StepGuard&) = delete;
    StepGuard& operator=(const StepGuard&) = delete;
    Step* operator->() const { return m_step; }
    Step& operator*() const { return *m_step; }

    // Starts a run and waits until its body has returned.
    bool run(int timeoutMs = 20000)
    {
        if (m_step->RunThread() != 0)
            return false;
        return waitFinished(timeoutMs);
    }
    bool waitFinished(int timeoutMs = 20000)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_step->state() != vx::nspr::CThread::kFinished) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    Step* m_step;
};

// The test browser behind the plug-in's forwarders (zun_host.h): steps take
// and give back memory on their threads; any other browser call there, and
// any memory left at the end, fails the test.
class StepTest : public ZunHostTest {
protected:
    // Starts a step on its own thread with the observer attached, as the
    // plug-in object does.
    template <class Step>
    Step* start(Step* step)
    {
        step->SetOwner(this);
        EXPECT_TRUE(step->Attach(&observer));
        EXPECT_EQ(step->RunThread(), 0);
        return step;
    }

    // Runs a step until its final event, then releases it as the page
    // does (a release raises the stop flag, so it must come after the event
    // for steps that look at it), and answers the records so far.
    template <class Step>
    std::vector<uploadEventParam_t> run(Step* step)
    {
        const std::size_t before = observer.count();
        start(step);
        EXPECT_TRUE(observer.waitForCount(before + 1, 20000)) << "no final event";
        EXPECT_EQ(step->JoinThread(), 0);  // waits for the end, then deletes the step
        return observer.records();
    }

    nphost::BrowserHost& host = zuntest::host();
    RecordingObserver observer;
};

inline std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(rng());
    return bytes;
}

inline std::string tempPath(const std::string& name)
{
    return testing::TempDir() + "/" + name;
}

inline std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

// A file of that size with no data blocks (reads give zeros).
inline std::string sparseFile(const std::string& name, off_t size)
{
    const std::string path = tempPath(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
}

// Keeps a test from hanging on a FIFO that a step opens after all: unless
// dismissed within five seconds, it opens the FIFO for writing and closes
// it, so a reader waiting in its open goes on (and the test fails on what
// it reports instead of hanging).
class FifoUnblocker {
public:
    explicit FifoUnblocker(std::string path)
        : m_path(std::move(path)), m_thread([this] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_done; }))
                  return;
              const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0)
                  ::close(fd);
          })
    {
    }
    ~FifoUnblocker()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    FifoUnblocker(const FifoUnblocker&) = delete;
    FifoUnblocker& operator=(const FifoUnblocker&) = delete;

private:
    std::string m_path;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace zuntest

#endif
