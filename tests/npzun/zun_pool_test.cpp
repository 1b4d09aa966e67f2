// The progress reports' pool against the fake CGI service: one worker, one
// waiting report per file key, ids from 10000, and a stop that discards
// what waits and ends what runs within moments.
#include "step_harness.h"

#include "cgiserver.h"
#include "npzun/zunThreadPool.h"
#include "npzun/zunUpdateProgress.h"

#include <prinrval.h>
#include <prthread.h>

#include <atomic>
#include <string>

using fakeservice::CgiReply;
using fakeservice::CgiServer;
using zuntest::StepTest;

namespace {

std::atomic<int> s_destroyed{0};

// A report that counts its destruction.
class CountedReport : public CZunUpdateProgress {
public:
    CountedReport(const CgiServer& server, const std::string& key, uint32_t uploaded, uint32_t size)
        : CZunUpdateProgress(7, "c=1", "sid", server.host(), server.port(), key, uploaded, size)
    {
    }
    ~CountedReport() override { ++s_destroyed; }
};

// The service's usual answer, only after a pause: the worker stays busy
// with that report meanwhile.
CgiReply slowReply(int delayMs)
{
    CgiReply slow = CgiReply::retCode(0);
    slow.delayMs = delayMs;
    return slow;
}

}  // namespace

class PoolTest : public StepTest {
protected:
    void SetUp() override
    {
        StepTest::SetUp();
        s_destroyed = 0;
    }

    void TearDown() override
    {
        pool.Stop();
        StepTest::TearDown();
    }

    uint32_t push(const std::string& key, uint32_t uploaded, uint32_t size = 1000)
    {
        auto* report = new CountedReport(server, key, uploaded, size);
        report->SetOwner(this);
        EXPECT_TRUE(report->Attach(&observer));
        return pool.PushTask(key, report);
    }

    CgiServer server;
    CZunThreadPool pool;
};

TEST_F(PoolTest, ReportsWaitingUnderOneKeyAreReplacedAndKeysRunOldestFirst)
{
    EXPECT_EQ(push("A", 100), 10000u);
    EXPECT_EQ(push("B", 200, 2000), 10001u);
    EXPECT_EQ(push("A", 300), 10002u);
    EXPECT_EQ(s_destroyed, 1);  // the first report for A, without running
    ASSERT_EQ(pool.Start(), 0);
    EXPECT_EQ(pool.Start(), 0);
    EXPECT_TRUE(pool.IsRunning());

    ASSERT_TRUE(observer.waitForCount(2, 5000));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].field("filekey"), "A");
    EXPECT_EQ(requests[0].field("uploadsize"), "300");
    EXPECT_EQ(requests[1].field("filekey"), "B");
    EXPECT_EQ(requests[1].field("uploadsize"), "200");

    const auto events = observer.records();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].LocalID, 10002u);
    EXPECT_EQ(events[0].EventType, 7u);
    EXPECT_EQ(events[0].ErrorCode, 0);
    EXPECT_EQ(events[0].uProcessed, 300u);
    EXPECT_EQ(events[0].uFileSize, 1000u);
    EXPECT_EQ(events[0].FileIndex, "A");
    EXPECT_EQ(events[1].LocalID, 10001u);
    EXPECT_EQ(events[1].uProcessed, 200u);
    EXPECT_EQ(events[1].uFileSize, 2000u);

    // The worker records a report as finished just after its event.
    for (int i = 0; i < 200 && pool.Snapshot().finishedTotal < 2; ++i)
        PR_Sleep(PR_MillisecondsToInterval(5));
    pool.Stop();
    EXPECT_FALSE(pool.IsRunning());
    EXPECT_EQ(observer.count(), 2u);
    EXPECT_EQ(s_destroyed, 3);
    const auto& s = pool.LastStop();
    EXPECT_EQ(s.addTotal, 3);
    EXPECT_EQ(s.skipped, 1);
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(s.finishedTotal, 2);
    EXPECT_EQ(s.processing, 0);
    EXPECT_EQ(s.idleThreads, 1);
}

// While the report for B talks to the service, three for A come: only the
// last of them is sent.
TEST_F(PoolTest, OnlyTheNewestReportOfAFileIsSentWhileTheWorkerIsBusy)
{
    server.script(slowReply(300));
    ASSERT_EQ(pool.Start(), 0);
    EXPECT_EQ(push("B", 1), 10000u);
    ASSERT_TRUE(server.waitForRequests(1, 2000));
    EXPECT_EQ(push("A", 10), 10001u);
    EXPECT_EQ(push("A", 20), 10002u);
    EXPECT_EQ(push("A", 30), 10003u);

    ASSERT_TRUE(observer.waitForCount(2, 5000));
    const auto events = observer.records();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].LocalID, 10000u);
    EXPECT_EQ(events[1].LocalID, 10003u);
    EXPECT_EQ(events[1].uProcessed, 30u);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].field("uploadsize"), "30");
    pool.Stop();
    EXPECT_EQ(s_destroyed, 4);
    EXPECT_EQ(observer.count(), 2u);
}

// The report in progress waits for a silent service with the fixed 30 s
// time-out; a stop ends it within moments, without an event, and destroys
// the waiting ones at once.
TEST_F(PoolTest, StopEndsTheRunningReportQuietlyAndDestroysTheWaitingOnes)
{
    server.script(CgiReply::silent());
    ASSERT_EQ(pool.Start(), 0);
    push("R", 1);
    ASSERT_TRUE(server.waitForRequests(1, 2000));
    push("C", 2);
    push("D", 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the receive

    const auto stopAt = std::chrono::steady_clock::now();
    pool.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(2));
    EXPECT_GE(s_destroyed, 2) << "the waiting reports go at once";
    // A worker that did not end within the stop's short wait ends by itself.
    EXPECT_TRUE(runUntil([] { return s_destroyed == 3 && vx::nspr::CThread::DetachedRunning() == 0; },
                         5000));
    EXPECT_EQ(observer.count(), 0u);
    EXPECT_EQ(server.requests().size(), 1u);
    const auto& s = pool.LastStop();
    EXPECT_EQ(s.addTotal, 3);
    EXPECT_EQ(s.pending, 2);
    EXPECT_EQ(s.processing, 1);
    EXPECT_EQ(s.busyThreads, 1);
    EXPECT_EQ(s.idleThreads, 0);
    server.releaseSilent();

    // A stopped pool starts again and runs new reports.
    server.script(CgiReply::retCode(0));
    ASSERT_EQ(pool.Start(), 0);
    push("E", 4);
    ASSERT_TRUE(observer.waitForCount(1, 5000));
    EXPECT_EQ(observer.records()[0].FileIndex, "E");
}

// An idle worker waits for reports in slices; a stop wakes it at once
// instead of letting the browser sit out the slice.
TEST_F(PoolTest, StoppingAnIdlePoolDoesNotWaitForTheWorkersSlice)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(pool.Start(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // into its wait
        pool.Stop();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(PoolTest, PoolIdsGoOnAt10000AfterTheLargest)
{
    pool.SetNextPoolIDForTest(4294967295u);
    EXPECT_EQ(push("A", 1), 4294967295u);
    EXPECT_EQ(push("B", 1), 10000u);
    EXPECT_EQ(push("C", 1), 10001u);
    pool.Stop();  // never started: the waiting reports go without an event
    EXPECT_EQ(s_destroyed, 3);
    EXPECT_EQ(observer.count(), 0u);
    EXPECT_EQ(server.connectionCount(), 0u);
}
