// What the upload steps' tests share: the engine's test browser, an
// observer that keeps a copy of every event it is sent, and small helpers
// for running a step on its own thread.
#ifndef VORLA_TESTS_NPZUN_ZUN_STEP_ENV_H
#define VORLA_TESTS_NPZUN_ZUN_STEP_ENV_H

#include "npzun/uploadEventParam.h"
#include "npzun/zunCgiExchange.h"
#include "npzun/zunObject.h"
#include "plugins/npapi/npn.h"
#include "tests/npzun/zun_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zuntest {

// Copies each record it is notified of, on the notifying thread.
class RecordingObserver : public CZunObserver {
public:
    bool OnSubjectUpdate(const vx::ISubject<uploadEventParam_t>& subject) override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_events.push_back(*subject.GetState());
        }
        m_changed.notify_all();
        return true;
    }

    bool waitFor(std::size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_events.size() >= count; });
    }

    std::vector<uploadEventParam_t> events()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_events;
    }

    void clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.clear();
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_events.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uploadEventParam_t> m_events;
};

// The test browser of the engine's tests (tests/npzun/zun_host.h): no
// browser call off the main thread but for memory, nothing left at the end.
class StepTest : public ZunHostTest {
protected:
    void SetUp() override
    {
        ZunHostTest::SetUp();
        CZunCgiExchange::SetTimeoutForTest(0);
    }

    void TearDown() override
    {
        CZunCgiExchange::SetTimeoutForTest(0);
        ZunHostTest::TearDown();
    }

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
    // for steps that look at it), and answers the events so far.
    template <class Step>
    std::vector<uploadEventParam_t> run(Step* step)
    {
        const std::size_t before = observer.count();
        start(step);
        EXPECT_TRUE(observer.waitFor(before + 1, 20000)) << "no final event";
        EXPECT_EQ(step->JoinThread(), 0);  // waits for the end, then deletes the step
        return observer.events();
    }

    RecordingObserver observer;
};

}  // namespace zuntest

#endif
