/*
 * Runs CThread, CMutex, CCond, the keyed queue and CThreadPool on real threads and checks return
 * codes, the order of events and time bounds. JoinThread and ReleaseThread can destroy the thread
 * object, so ProbeThread reports into a Probe and JournalTask into a Journal, both owned by the
 * test and still readable afterwards. Tests use eventually() to wait until another thread has
 * reached the needed state and then act on it; otherwise a stop or put could come before the
 * worker got there. In the results, 0 is success, -1 a refused start and -2 a wait that ran out.
 */
#include "vx/vx_pr_lock.h"
#include "vx/vx_pr_thread.h"
#include "vx/vx_pr_threadPool.h"

#include <gtest/gtest.h>
#include <prinrval.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using vx::nspr::CCond;
using vx::nspr::CMutex;
using vx::nspr::CThread;
using namespace std::chrono_literals;

namespace {

// Polls until the predicate holds or two seconds have passed.
bool eventually(const std::function<bool()>& predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!predicate()) {
        // The deadline is looked at after the predicate has failed, so the predicate runs at least
        // once, even if the thread was held up past the two seconds.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

long long msSince(std::chrono::steady_clock::time_point start)
{
    // The cast drops the fraction, so 290.9 ms reads as 290. The lower bounds in the tests sit 10
    // ms under the wait they check, the upper bounds far above it.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// What a thread object did; outlives the object, which JoinThread deletes.
struct Probe {
    // Atomic because the probe's thread writes these while the test thread polls them. gateOpen
    // goes the other way: the test sets it and the thread reads it.
    std::atomic<int> processed{0};
    std::atomic<int> threadStops{0};
    std::atomic<int> destroyed{0};
    std::atomic<bool> gateOpen{false};
    std::atomic<int> stoppedInPause{0};
};

class ProbeThread : public CThread {
public:
    // UntilStop and Pause end on a stop request; Gate ignores it and ends when the test opens the
    // gate, which makes it the mode for a thread that outlasts a stop.
    enum class Mode { Return, Throw, UntilStop, Gate, Pause };
    ProbeThread(Probe& probe, Mode mode) : CThread("probe"), m_probe(probe), m_mode(mode) {}
    // The destructor may run on the test's thread (join) or on the thread itself (after a release
    // that ran out), so it touches nothing but the probe.
    ~ProbeThread() override { ++m_probe.destroyed; }

protected:
    void Process() override
    {
        ++m_probe.processed;
        switch (m_mode) {
        case Mode::Return:
            break;
        case Mode::Throw:
            // The exception leaves Process without catching it here; the base class has to end the
            // run, and OnThreadStop is then not reached.
            throw std::runtime_error("process failed");
        case Mode::UntilStop:
            while (!m_bStop.load())
                std::this_thread::sleep_for(1ms);
            break;
        case Mode::Gate:
            while (!m_probe.gateOpen.load())
                std::this_thread::sleep_for(1ms);
            break;
        case Mode::Pause: // a minute's pause, unless stopped
            // The pause is far longer than the test's time bounds, so a run that ends soon was
            // ended by the stop. The counter rises just for that case, not when the minute runs
            // out.
            if (WaitForStop(PR_MillisecondsToInterval(60000)))
                ++m_probe.stoppedInPause;
            break;
        }
    }
    void OnThreadStop() override
    {
        ++m_probe.threadStops;
        CThread::OnThreadStop();
    }

private:
    Probe& m_probe;
    Mode m_mode;
};

using Mode = ProbeThread::Mode;

// Joins with no wait in between, so the routine may not have begun yet; JoinThread must still let
// it run once. After the join the object is gone and the probe alone may be read.
TEST(CThread, JoinRightAfterStartWaitsForTheRoutine)
{
    Probe probe;
    auto* thread = new ProbeThread(probe, Mode::Return);
    ASSERT_EQ(thread->RunThread(), 0);
    EXPECT_EQ(thread->JoinThread(), 0);
    EXPECT_EQ(probe.processed, 1);
    EXPECT_EQ(probe.threadStops, 1);
    EXPECT_EQ(probe.destroyed, 1);
}

// A release waits a little for a stopped thread: one that ends in time is
// joined and destroyed there and then; one that does not (here: held at a
// gate) is left to end on its own, and destroys itself when it does.
TEST(CThread, ReleaseDestroysAnEndedThreadAndLeavesABusyOneToEndOnItsOwn)
{
    Probe quick;
    auto* stops = new ProbeThread(quick, Mode::UntilStop);
    ASSERT_EQ(stops->RunThread(), 0);
    // A result of 0 means the thread ended within the limit and was destroyed before the call
    // returned, so the next line reads the counter without polling.
    EXPECT_EQ(stops->ReleaseThread(2000), 0);
    EXPECT_EQ(quick.destroyed, 1);

    Probe busy;
    auto* held = new ProbeThread(busy, Mode::Gate);
    ASSERT_EQ(held->RunThread(), 0);
    // Makes sure the thread is already inside Process at the gate, so that the release meets a
    // busy thread and not one still starting.
    ASSERT_TRUE(eventually([&] { return busy.processed == 1; }));
    const auto start = std::chrono::steady_clock::now();
    // A result of 1 means the 50 ms ran out and the thread now owns itself. The held pointer must
    // not be used from here on, since the object may vanish once the gate opens.
    EXPECT_EQ(held->ReleaseThread(50), 1);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_EQ(busy.destroyed, 0);
    EXPECT_EQ(CThread::DetachedRunning(), 1);
    busy.gateOpen = true;
    EXPECT_TRUE(eventually([&] { return busy.destroyed == 1; }));
    EXPECT_EQ(busy.threadStops, 1);
    // Polled separately: a counted destructor call does not yet show that the thread has left the
    // count of detached ones.
    EXPECT_TRUE(eventually([] { return CThread::DetachedRunning() == 0; }));
    CThread::ReapDetached();

    Probe never;
    // A thread that was never started has nothing to wait for, so even a limit of 0 gives 0 and
    // destroys the object without running Process.
    EXPECT_EQ((new ProbeThread(never, Mode::Return))->ReleaseThread(0), 0);
    EXPECT_EQ(never.destroyed, 1);
}

// A thread's pause (the retry pause of an upload) ends at its stop.
TEST(CThread, AStopEndsAPauseAtOnce)
{
    Probe probe;
    auto* paused = new ProbeThread(probe, Mode::Pause);
    ASSERT_EQ(paused->RunThread(), 0);
    ASSERT_TRUE(eventually([&] { return paused->IsThreadRunning(); }));
    // IsThreadRunning tells that the routine has begun, not that it has reached WaitForStop; the
    // short sleep gives it time to enter the pause.
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(paused->StopThread(5000), 0);
    // The bound lies below both the 5000 ms stop limit and the 60000 ms pause, so passing it means
    // that the stop woke the waiting thread.
    EXPECT_LT(msSince(start), 1000);
    EXPECT_EQ(probe.stoppedInPause, 1);
    // StopThread ends the run but keeps the object; the join deletes it.
    EXPECT_EQ(paused->JoinThread(), 0);
}

TEST(CThread, ThrowingProcessStillFinishes)
{
    Probe probe;
    auto* thread = new ProbeThread(probe, Mode::Throw);
    ASSERT_EQ(thread->RunThread(), 0);
    // Reading state() is allowed here because a finished thread's object stays alive until it is
    // joined.
    EXPECT_TRUE(eventually([&] { return thread->state() == CThread::kFinished; }));
    // Stopping a thread that has already finished succeeds, as there is nothing left to wait for.
    EXPECT_EQ(thread->StopThread(1000), 0);
    EXPECT_EQ(thread->JoinThread(), 0);
    EXPECT_EQ(probe.processed, 1);
    EXPECT_EQ(probe.threadStops, 0); // only after a normal return of Process
    EXPECT_EQ(probe.destroyed, 1);
}

// An idle thread has no run to end, so neither a zero limit nor an unlimited one (-1) blocks. On a
// running thread a zero limit sets the request and returns -2; the request stays set, and the
// second call waits for the end.
TEST(CThread, StopOfIdleAndRunningThreads)
{
    Probe idleProbe;
    auto* idle = new ProbeThread(idleProbe, Mode::Return);
    EXPECT_EQ(idle->StopThread(0), 0);
    EXPECT_EQ(idle->StopThread(-1), 0);
    EXPECT_EQ(idle->JoinThread(), 0); // never started: deleted at once
    EXPECT_EQ(idleProbe.processed, 0);
    EXPECT_EQ(idleProbe.destroyed, 1);

    Probe probe;
    auto* running = new ProbeThread(probe, Mode::UntilStop);
    ASSERT_EQ(running->RunThread(), 0);
    ASSERT_TRUE(eventually([&] { return running->IsThreadRunning(); }));
    EXPECT_EQ(running->StopThread(0), -2);
    EXPECT_TRUE(running->stopRequested());
    EXPECT_EQ(running->StopThread(2000), 0);
    EXPECT_EQ(running->state(), CThread::kFinished);
    EXPECT_EQ(running->JoinThread(), 0);
    EXPECT_EQ(probe.destroyed, 1);
}

TEST(CThread, StopWaitRunsOutOnABusyThread)
{
    Probe probe;
    auto* busy = new ProbeThread(probe, Mode::Gate);
    ASSERT_EQ(busy->RunThread(), 0);
    ASSERT_TRUE(eventually([&] { return busy->IsThreadRunning(); }));
    const auto start = std::chrono::steady_clock::now();
    // The gate does not look at m_bStop, so the wait uses up its 100 ms. The thread is still
    // running afterwards and the object remains valid.
    EXPECT_EQ(busy->StopThread(100), -2);
    EXPECT_GE(msSince(start), 90);
    EXPECT_TRUE(busy->IsThreadRunning());
    // The gate must open before the join, because Process cannot return while it is closed.
    probe.gateOpen = true;
    EXPECT_EQ(busy->JoinThread(), 0);
}

TEST(CThread, SecondStartIsRefusedWhilePendingOrRunning)
{
    Probe probe;
    auto* thread = new ProbeThread(probe, Mode::Gate);
    ASSERT_EQ(thread->RunThread(), 0);
    // Whether the routine has begun yet or not, a second start is refused.
    EXPECT_EQ(thread->RunThread(), -1);
    // From here the routine has certainly begun, so the next refusal covers the running state and
    // not just the pending one.
    ASSERT_TRUE(eventually([&] { return thread->IsThreadRunning(); }));
    EXPECT_EQ(thread->RunThread(), -1);
    probe.gateOpen = true;
    EXPECT_EQ(thread->JoinThread(), 0);
    // One run in total: the refused starts were dropped, not saved up for later.
    EXPECT_EQ(probe.processed, 1);
}

TEST(CThread, RerunOfAFinishedThread)
{
    Probe probe;
    auto* thread = new ProbeThread(probe, Mode::UntilStop);
    ASSERT_EQ(thread->RunThread(), 0);
    ASSERT_TRUE(eventually([&] { return thread->IsThreadRunning(); }));
    EXPECT_EQ(thread->StopThread(-1), 0);
    // A new run starts with the stop request cleared.
    ASSERT_EQ(thread->RunThread(), 0);
    EXPECT_FALSE(thread->stopRequested());
    // The counter adds up over both runs, so 2 means that the second run has entered Process.
    ASSERT_TRUE(eventually([&] { return probe.processed == 2 && thread->IsThreadRunning(); }));
    // No StopThread comes before this join, yet Process loops until m_bStop is set; the join can
    // return because it requests the stop itself.
    EXPECT_EQ(thread->JoinThread(), 0);
    EXPECT_EQ(probe.threadStops, 2);
    EXPECT_EQ(probe.destroyed, 1);
}

// --- CMutex and CCond ----------------------------------------------------

TEST(CCond, WaitTimesOutAndWakesOnSignal)
{
    CMutex mutex;
    CCond cond(mutex);
    // wait() gives the mutex up while it sleeps and holds it again on return, so the test thread
    // must own it before the first wait.
    ASSERT_EQ(mutex.lock(), 0);

    // wait() takes ms by reference and leaves the remaining time in it. With 0 it reports the
    // timeout at once.
    int ms = 0;
    EXPECT_EQ(cond.wait(ms), -2);
    EXPECT_EQ(ms, 0);

    ms = 200;
    auto start = std::chrono::steady_clock::now();
    int result = 0;
    // A return of 0 may be a wake-up without a signal. Since ms holds what is left, repeating the
    // call goes on with the same 200 ms instead of starting a new wait.
    while ((result = cond.wait(ms)) == 0) {
    }
    EXPECT_EQ(result, -2);
    EXPECT_EQ(ms, 0);
    EXPECT_GE(msSince(start), 190);

    for (int limit : {2000, -1}) {
        bool flag = false;
        std::thread signaller([&] {
            std::this_thread::sleep_for(50ms);
            // The flag changes under the mutex, so the signal cannot fall between the waiter's
            // look at the flag and its sleep and get lost.
            mutex.lock();
            flag = true;
            cond.signal();
            mutex.unlock();
        });
        ms = limit;
        result = 0;
        while (!flag && (result = cond.wait(ms)) == 0) {
        }
        // The test thread holds the mutex here. Once it has seen the flag, the signaller has
        // already unlocked, so the join does not wait for a lock held on this side.
        signaller.join();
        EXPECT_EQ(result, 0) << limit;
        EXPECT_TRUE(flag) << limit;
        // A limited wait returns its rest: of 2000 about 1950 is left after the signaller's 50 ms
        // sleep. The unlimited -1 must stay as it is, or the next wait would have a limit.
        if (limit == -1)
            EXPECT_EQ(ms, -1);
        else
            EXPECT_TRUE(ms > 0 && ms < limit) << ms;
    }
    EXPECT_EQ(cond.broadcast(), 0);
    EXPECT_EQ(mutex.unlock(), 0);
}

// --- keyed queue and pool ----------------------------------------------------

struct Journal {
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(line);
    }
    // Returns a copy made under the lock, so callers can compare it while workers go on writing.
    // has() must not hold the lock when calling this, as std::mutex cannot be locked twice by one
    // thread.
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
    bool has(const std::string& line)
    {
        const auto all = snapshot();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

// A normal run journals "run", "done", "stop" and then "~" with the task's name. A task that
// throws leaves out "done" and "stop", and one dropped while waiting leaves just "~".
class JournalTask : public vx::nspr::CThreadTaskBase {
public:
    JournalTask(Journal& journal, std::string name, int sleepMs = 0, bool fail = false)
        : m_journal(journal), m_name(std::move(name)), m_sleepMs(sleepMs), m_fail(fail)
    {
    }
    ~JournalTask() override { m_journal.add("~" + m_name); }
    void Process() override
    {
        m_journal.add("run " + m_name);
        if (m_sleepMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_sleepMs));
        if (m_fail)
            throw std::runtime_error("task failed");
        m_journal.add("done " + m_name);
    }
    void OnTaskStop() override { m_journal.add("stop " + m_name); }

private:
    Journal& m_journal;
    std::string m_name;
    int m_sleepMs;
    bool m_fail;
};

using TaskPtr = vx::nspr::CThreadTaskBase*;
using Pool = vx::nspr::CThreadPool<vx::nspr::CSyncMapDeque<std::string, TaskPtr>>;

TEST(KeyedQueue, GetOnEmptyQueueTimesOut)
{
    Pool::pending_type queue;
    // A made-up pointer that is never followed; it shows that a get which times out sets the value
    // to null instead of leaving it alone.
    TaskPtr value = reinterpret_cast<TaskPtr>(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.get(value, 300), -2);
    EXPECT_GE(msSince(start), 290);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(queue.get(value, 0), -2);
}

// The puts come before StartPool, so no worker can take A before C replaces it. C inherits the
// place of k1 at the front and therefore runs before B, though B was put earlier.
TEST(ThreadPool, NewerTaskReplacesWaitingOneAndOldestKeyRunsFirst)
{
    Journal journal;
    Pool pool(true);
    pool.m_pending.put(new JournalTask(journal, "A"), "k1");
    pool.m_pending.put(new JournalTask(journal, "B"), "k2");
    pool.m_pending.put(new JournalTask(journal, "C"), "k1");
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"~A"}));
    const vx::CSyncStatis before = pool.m_pending.statis();
    // Three puts count as added, the replaced A as skipped, and 3 - 1 = 2 tasks are waiting. After
    // the run the count falls to 0 while both totals stay.
    EXPECT_EQ(before.addTotal, 3);
    EXPECT_EQ(before.skip, 1);
    EXPECT_EQ(before.count, 2);
    EXPECT_EQ(before.lastCount, 2);

    ASSERT_EQ(pool.StartPool(), 0);
    ASSERT_TRUE(eventually([&] { return pool.m_finished.statis().addTotal == 2; }));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"~A", "run C", "done C", "stop C", "~C",
                                                            "run B", "done B", "stop B", "~B"}));
    const vx::CSyncStatis after = pool.m_pending.statis();
    EXPECT_EQ(after.count, 0);
    EXPECT_EQ(after.addTotal, 3);
    EXPECT_EQ(after.skip, 1);
    EXPECT_EQ(pool.StopPool(), 0);
}

TEST(ThreadPool, StartsOneWorkerAndStartsAnewAfterStop)
{
    Pool pool(true);
    ASSERT_EQ(pool.StartPool(), 0);
    // Starting a started pool succeeds but adds no worker. After a stop, the names count from 0
    // again.
    ASSERT_EQ(pool.StartPool(), 0);
    ASSERT_EQ(pool.runningThreads(), 1u);
    EXPECT_EQ(pool.threadName(0), "PoolThead_0");
    EXPECT_TRUE(pool.started());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.StopPool(), 0);
    EXPECT_LT(msSince(start), 2000);
    EXPECT_FALSE(pool.started());
    EXPECT_EQ(pool.runningThreads(), 0u);
    ASSERT_EQ(pool.StartPool(), 0);
    EXPECT_EQ(pool.threadName(0), "PoolThead_0");
}

// A stop never waits long for a busy worker: its task (which does not
// look at the stop) goes on and is destroyed by the worker, which then ends
// on its own; the waiting tasks are destroyed without running.
TEST(ThreadPool, StopDestroysWaitingTasksAndLeavesTheRunningOneToEndOnItsOwn)
{
    // Declared outside the pool's block because the worker may still be writing "done R" and "~R"
    // after the pool has gone.
    Journal journal;
    {
        Pool pool(true);
        ASSERT_EQ(pool.StartPool(), 0);
        pool.m_pending.put(new JournalTask(journal, "R", 600), "k1");
        // R must have left the queue and occupy the one worker before W1 and W2 are put, so that
        // both are still waiting at the stop.
        ASSERT_TRUE(eventually([&] { return journal.has("run R"); }));
        pool.m_pending.put(new JournalTask(journal, "W1"), "k2");
        pool.m_pending.put(new JournalTask(journal, "W2"), "k3");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(pool.StopPool(), 0);
        // The bound is under R's 600 ms sleep, so the stop came back before R was done.
        EXPECT_LT(msSince(start), 500);
        EXPECT_FALSE(journal.has("done R"));
        EXPECT_TRUE(journal.has("~W1"));
        EXPECT_TRUE(journal.has("~W2"));
    } // the pool goes; the worker keeps what it uses
    EXPECT_TRUE(eventually([&] { return journal.has("~R"); }));
    EXPECT_TRUE(eventually([] { return CThread::DetachedRunning() == 0; }));
    CThread::ReapDetached();
    EXPECT_TRUE(journal.has("done R"));
    EXPECT_FALSE(journal.has("run W1"));
    EXPECT_FALSE(journal.has("run W2"));
    // Four lines from R (run, done, stop, ~) and one "~" each from W1 and W2 make six.
    EXPECT_EQ(journal.snapshot().size(), 6u);
}

// Busy workers share the stop's one short wait: a stop of many never keeps
// its caller for one wait per worker.
TEST(ThreadPool, BusyWorkersShareOneStopWait)
{
    constexpr int kWorkers = 8;
    Journal journal;
    {
        Pool pool(true);
        // Set before StartPool, which creates the workers.
        pool.m_threadCount = kWorkers;
        ASSERT_EQ(pool.StartPool(), 0);
        for (int i = 0; i < kWorkers; ++i)
            pool.m_pending.put(new JournalTask(journal, "R" + std::to_string(i), 800),
                               "k" + std::to_string(i));
        // Wait until eight tasks are running: one still in the queue would be destroyed by the
        // stop without a run, and its "run" line would never come.
        ASSERT_TRUE(eventually([&] {
            for (int i = 0; i < kWorkers; ++i)
                if (!journal.has("run R" + std::to_string(i)))
                    return false;
            return true;
        }));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(pool.StopPool(), 0);
        // One wait each would take 800 ms.
        EXPECT_LT(msSince(start), 400);
        EXPECT_EQ(CThread::DetachedRunning(), kWorkers);
    }
    EXPECT_TRUE(eventually([] { return CThread::DetachedRunning() == 0; }));
    CThread::ReapDetached();
    for (int i = 0; i < kWorkers; ++i)
        EXPECT_TRUE(journal.has("~R" + std::to_string(i)));
}

TEST(ThreadPool, ThrowingTaskIsDestroyedAndThePoolGoesOn)
{
    Journal journal;
    Pool pool(true);
    ASSERT_EQ(pool.StartPool(), 0);
    pool.m_pending.put(new JournalTask(journal, "T", 0, true), "k1");
    // N is put only after T is gone, so the journal has one possible order, and N's run shows that
    // the worker survived the exception.
    ASSERT_TRUE(eventually([&] { return journal.has("~T"); }));
    pool.m_pending.put(new JournalTask(journal, "N"), "k2");
    ASSERT_TRUE(eventually([&] { return journal.has("~N"); }));
    EXPECT_EQ(journal.snapshot(),
              (std::vector<std::string>{"run T", "~T", "run N", "done N", "stop N", "~N"}));
    EXPECT_EQ(pool.m_finished.statis().addTotal, 2);
}

} // namespace
