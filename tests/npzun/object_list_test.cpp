// Upload objects, their failure events and the object list, with fake steps
// on real NSPR threads.
#include <gtest/gtest.h>

#include <prerror.h>
#include <prinrval.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "npzun/npbuffer.h"
#include "npzun/zunObject.h"
#include "tests/npzun/zun_host.h"
#include "vx/vx_pr_threadPool.h"

namespace {

using nphost::doubleVariant;
using zuntest::host;

// Copies every record it is notified with, as the plug-in object does.
class RecordingObserver : public CZunObserver {
public:
    // Runs on whatever thread notifies, which for a started step is the step's own thread and not
    // the test's, so both records are written under the lock. The heap count is sampled during the
    // call, because that is the moment at which a test wants to know what the step still holds.
    bool OnSubjectUpdate(const vx::ISubject<uploadEventParam_t>& subject) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Copied by value: the record belongs to the subject, which may go on changing it or be
        // destroyed long before the test looks.
        m_events.push_back(*subject.GetState());
        m_allocationsAtEvent.push_back(host().outstandingAllocations());
        return true;
    }
    // Hands out a copy, so a test can walk through the records without the lock while step threads
    // go on adding to them.
    std::vector<uploadEventParam_t> events()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }
    size_t allocationsAtEvent(size_t i)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_allocationsAtEvent.at(i);
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.clear();
    }

private:
    std::mutex m_lock;
    std::vector<uploadEventParam_t> m_events;
    std::vector<size_t> m_allocationsAtEvent;
};

// The throwing kinds leave the step's body by an exception, which RunStep has to turn into an
// event; the two stop kinds differ in whether their wait loop looks at m_bStop.
enum class Behaviour { RunUntilStopped, Succeed, ThrowInfo, ThrowBadAlloc, ThrowOther, IgnoreStop };

// Held shut, a step that ignores its stop waits here, then reports success.
std::atomic<bool> s_gateOpen{false};

// A step that does what its test asks, holding a browser buffer while it
// runs.
class FakeStep : public CZunObject {
public:
    // The name is what the list matches as the class name, so this one type can stand in for a
    // signing, an upload or a registration. A test that doesn't watch the destruction passes no
    // flag.
    FakeStep(const std::string& name, Behaviour behaviour,
             std::atomic<bool>* destroyed = nullptr)
        : CZunObject(name), m_behaviour(behaviour), m_destroyed(destroyed)
    {
    }
    ~FakeStep() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    // Raised once the buffer is taken and the event fields are filled. Tests wait for it before a
    // release, so that the release meets a step in the middle of its work and not one whose thread
    // has yet to begin.
    std::atomic<bool> started{false};

protected:
    void Process() override
    {
        // The first argument is the event type reported for exceptions that carry none: bad_alloc
        // and runtime_error thrown below still arrive as ZUN_EVENT_FILE_CREATED.
        RunStep(ZUN_EVENT_FILE_CREATED, [this] {
            // Local to the lambda, so an exception gives the buffer back while unwinding, before
            // RunStep can report the failure. The Succeed case notifies from inside this scope and
            // still holds it at its event.
            CNPMemBuffer buffer;
            if (!buffer.Allocate(2048))
                throw except_info_t{ZUN_EVENT_FILE_CREATED, ZunSystemError(), 1};
            // Set ahead of the switch, so that every behaviour, failing ones included, has them in
            // its record.
            m_eventParam.Path = "/tmp/file";
            m_eventParam.uFileSize = 42;
            started.store(true);
            switch (m_behaviour) {
            case Behaviour::RunUntilStopped:
                while (!m_bStop.load())
                    PR_Sleep(PR_MillisecondsToInterval(1));
                return;  // stopped: no final event
            case Behaviour::Succeed:
                m_eventParam.EventType = ZUN_EVENT_FILE_CREATED;
                m_eventParam.ErrorCode = 0;
                m_eventParam.Step = 0;
                NotifyObservers();
                return;
            case Behaviour::ThrowInfo:
                // The service base is 32260000, so this code is 32259997, the value the failure
                // test expects to find unchanged together with step 13.
                throw except_info_t{ZUN_EVENT_FILE_CREATED, ZUN_ERR_SERVICE_BASE - 3, 13};
            case Behaviour::ThrowBadAlloc:
                throw std::bad_alloc();
            case Behaviour::ThrowOther:
                throw std::runtime_error("something else");
            case Behaviour::IgnoreStop:
                // Only the gate is read here, not m_bStop, so a release can't shorten this loop.
                while (!s_gateOpen.load())
                    PR_Sleep(PR_MillisecondsToInterval(1));
                m_eventParam.EventType = ZUN_EVENT_FILE_CREATED;
                // Notifies even if the step was released meanwhile; keeping that from the observer
                // is the job of the code under test.
                NotifyObservers();
                return;
            }
        });
    }

private:
    Behaviour m_behaviour;
    std::atomic<bool>* m_destroyed;  // set on the thread that destroys it
};

class ObjectListTest : public zuntest::ZunHostTest {
protected:
    void TearDown() override
    {
        // Opened first, since a step that ignores its stop would otherwise never end and the wait
        // below would run out.
        s_gateOpen = true;
        list.Clear();
        // Steps still running end on their own.
        EXPECT_TRUE(runUntil([] { return vx::nspr::CThread::DetachedRunning() == 0; }));
        // Done only after the count of running detached threads has come down to zero. The gate is
        // shut again after that, as it is shared by all tests of the program and the next one
        // expects it closed.
        vx::nspr::CThread::ReapDetached();
        s_gateOpen = false;
        // The kept records carry copies of the user data, so they are dropped before the host
        // fixture ends.
        observer.clear();
        ZunHostTest::TearDown();
    }

    // Owner and user data are set before the step enters the list, which searches by them.
    // AddObject assigns the local id and the list takes over the heap object. Attaching last loses
    // no event, because the step is not running until the caller starts it.
    FakeStep* add(const std::string& name, void* owner, const NPVariant& userdata,
                  Behaviour behaviour = Behaviour::Succeed,
                  std::atomic<bool>* destroyed = nullptr)
    {
        auto* step = new FakeStep(name, behaviour, destroyed);
        step->SetOwner(owner);
        EXPECT_TRUE(step->EventParam().UserData.Set(zuntest::testInstance(), userdata));
        list.AddObject(step);
        step->Attach(&observer);
        return step;
    }
    // Starts the step and waits until its thread has ended.
    void runToEnd(FakeStep* step)
    {
        ASSERT_EQ(step->RunThread(), 0);
        // Once the thread has finished nothing more can be notified, so the number of events read
        // afterwards is final. The step itself stays in the list.
        ASSERT_TRUE(runUntil([&] { return step->state() == vx::nspr::CThread::kFinished; }));
    }

    // Members are destroyed in reverse order, so the observer goes before the list. TearDown
    // therefore empties the list and waits for detached steps while both still exist.
    CZunObjectList list;
    RecordingObserver observer;
    // Only the addresses matter, as two distinct owners; the values are never read.
    int owner1 = 0, owner2 = 0;
};

TEST_F(ObjectListTest, LocalIdsStartAt853AndSkipZero)
{
    const NPVariant none = nphost::int32Variant(0);
    FakeStep* first = add("CZunFileSign", &owner1, none);
    FakeStep* second = add("CZunFileSign", &owner1, none);
    EXPECT_EQ(first->EventParam().LocalID, 853u);
    EXPECT_EQ(second->EventParam().LocalID, 854u);

    // Adding again keeps the id and the one entry.
    EXPECT_EQ(list.AddObject(first), 853u);
    EXPECT_EQ(list.Count(), 2u);

    // The largest 32-bit id. The counter then wraps to 0, which is passed over, so the next steps
    // get 1 and 2.
    list.SetNextLocalIDForTest(4294967295u);
    EXPECT_EQ(add("CZunFileSign", &owner1, none)->EventParam().LocalID, 4294967295u);
    EXPECT_EQ(add("CZunFileSign", &owner1, none)->EventParam().LocalID, 1u);
    EXPECT_EQ(add("CZunFileSign", &owner1, none)->EventParam().LocalID, 2u);
    EXPECT_EQ(list.GetObjectByID(1), list.GetObjectByID(1u));
    EXPECT_EQ(list.GetObjectByID(854), second);
    // No object ever has id 0, which leaves it free to mean "none" in a lookup.
    EXPECT_EQ(list.GetObjectByID(0), nullptr);
    // Never given out: the counter was moved away after 853 and 854.
    EXPECT_EQ(list.GetObjectByID(855), nullptr);
}

TEST_F(ObjectListTest, FindByUserData)
{
    const NPVariant five = nphost::int32Variant(5);
    FakeStep* upload1 = add("CZunFileUpload", &owner1, five);
    FakeStep* sign = add("CZunFileSign", &owner1, nphost::stringVariant("a"));
    FakeStep* upload2 = add("CZunFileUpload", &owner1, five);
    FakeStep* other = add("CZunFileUpload", &owner2, nphost::stringVariant("a"));
    (void)upload2;

    // A null owner matches any owner and an empty name any class. The string "a" belongs to both
    // sign and other: asked for by owner1 without a class it finds sign, but with the upload class
    // and no owner the older sign is passed over and other is found.
    struct Case {
        const char* what;
        NPVariant userdata;
        void* owner;
        std::string name;
        FakeStep* expected;
    } cases[] = {
        {"the older of two equal", five, &owner1, "CZunFileUpload", upload1},
        {"any class", nphost::stringVariant("a"), &owner1, "", sign},
        {"any owner, oldest first", nphost::stringVariant("a"), nullptr, "CZunFileUpload", other},
        {"other owner's only", nphost::stringVariant("a"), &owner2, "", other},
        {"class names are exact", five, &owner1, "czunfileupload", nullptr},
        {"Int32 5 is not Double 5.0", doubleVariant(5.0), nullptr, "", nullptr},
        {"no such value", nphost::stringVariant("b"), nullptr, "", nullptr},
        {"wrong owner", five, &owner2, "", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.GetObjectByUserData(c.userdata, c.owner, c.name), c.expected) << c.what;
}

// The release waits only moments: the step's flag is raised, it leaves the
// list at once and is destroyed when it has ended.
TEST_F(ObjectListTest, ReleasingARunningStepStopsItWithoutAnEvent)
{
    std::atomic<bool> destroyed{false};
    FakeStep* step = add("CZunFileUpload", &owner1, nphost::int32Variant(1),
                         Behaviour::RunUntilStopped, &destroyed);
    // Kept aside because the step may be destroyed at any time after the release, and its record
    // with it.
    const uint32_t id = step->EventParam().LocalID;
    ASSERT_EQ(step->RunThread(), 0);
    ASSERT_TRUE(runUntil([&] { return step->started.load(); }));

    list.DeleteObjectByeID(id + 1000);  // unknown: nothing happens
    EXPECT_FALSE(destroyed);
    list.DeleteObjectByeID(id);
    EXPECT_EQ(list.GetObjectByID(id), nullptr);
    // Waited for, since the step may end and be destroyed after the release has already returned.
    EXPECT_TRUE(runUntil([&] { return destroyed.load(); }));
    EXPECT_TRUE(observer.events().empty());
}

// Steps that do not look at their stop keep a release waiting only once,
// however many there are; each ends on its own later, destroys itself and
// reports nothing.
TEST_F(ObjectListTest, StepsThatIgnoreTheStopAreLeftToEndOnTheirOwnInSilence)
{
    constexpr int kSteps = 10;
    std::atomic<bool> gone[kSteps] = {};
    for (int i = 0; i < kSteps; ++i) {
        FakeStep* step =
            add("CZunFileUpload", &owner1, nphost::int32Variant(i), Behaviour::IgnoreStop, &gone[i]);
        ASSERT_EQ(step->RunThread(), 0);
        ASSERT_TRUE(runUntil([&] { return step->started.load(); }));
    }
    const auto start = std::chrono::steady_clock::now();
    list.ClearByOwner(&owner1);
    const auto took = std::chrono::steady_clock::now() - start;
    // Ten waits of their own would take a second.
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_EQ(list.Count(), 0u);
    // Out of the list but all still alive: the gate is shut, so none of the ten threads can have
    // ended.
    EXPECT_EQ(vx::nspr::CThread::DetachedRunning(), kSteps);
    EXPECT_FALSE(gone[0]);

    s_gateOpen = true;
    EXPECT_TRUE(runUntil([&] {
        for (const auto& g : gone)
            if (!g)
                return false;
        return vx::nspr::CThread::DetachedRunning() == 0;
    }));
    EXPECT_TRUE(observer.events().empty()) << "a released step reported";
}

TEST_F(ObjectListTest, FailuresEndWithExactlyOneEvent)
{
    // An except_info_t passes its own code and step through. Other exceptions have no step to name
    // and report 0, with ENOMEM for a failed allocation and PR_UNKNOWN_ERROR for the rest.
    struct Case {
        Behaviour behaviour;
        uint32_t error;
        uint32_t step;
    } cases[] = {
        {Behaviour::ThrowInfo, 32259997u, 13},
        {Behaviour::ThrowBadAlloc, static_cast<uint32_t>(ENOMEM), 0},
        {Behaviour::ThrowOther, static_cast<uint32_t>(PR_UNKNOWN_ERROR), 0},
        {Behaviour::Succeed, 0, 0},
    };
    for (const Case& c : cases) {
        observer.clear();
        const size_t before = host().outstandingAllocations();
        FakeStep* step = add("CZunFileCreate", &owner1, nphost::stringVariant("ud"), c.behaviour);
        runToEnd(step);
        const std::vector<uploadEventParam_t> events = observer.events();
        ASSERT_EQ(events.size(), 1u) << static_cast<int>(c.behaviour);
        EXPECT_EQ(events[0].EventType, ZUN_EVENT_FILE_CREATED);
        EXPECT_EQ(static_cast<uint32_t>(events[0].ErrorCode), c.error);
        EXPECT_EQ(events[0].Step, c.step);
        // What the step filled in before it failed stays in the event.
        EXPECT_EQ(events[0].Path, "/tmp/file");
        EXPECT_EQ(events[0].uFileSize, 42u);
        EXPECT_EQ(events[0].LocalID, step->EventParam().LocalID);
        EXPECT_EQ(zuntest::stringOf(events[0].UserData.Peek()), "ud");
        if (c.behaviour != Behaviour::Succeed) {
            // The step's buffer was given back before its failure was told.
            EXPECT_EQ(observer.allocationsAtEvent(0), before + 1);  // the user data string
        }
        list.DeleteObjectByeID(step->EventParam().LocalID);
    }
}

TEST_F(ObjectListTest, ClearByOwnerKeepsTheOthersInOrder)
{
    // The same value for all four, so only the owner and the age can tell them apart in the
    // searches below.
    const NPVariant same = nphost::int32Variant(7);
    std::atomic<bool> gone[4] = {};
    add("CZunFileUpload", &owner1, same, Behaviour::RunUntilStopped, &gone[0]);
    FakeStep* b1 = add("CZunFileUpload", &owner2, same, Behaviour::Succeed, &gone[1]);
    add("CZunFileSign", &owner1, same, Behaviour::RunUntilStopped, &gone[2]);
    FakeStep* b2 = add("CZunFileUpload", &owner2, same, Behaviour::Succeed, &gone[3]);
    // The ids run from 853 to 856 in the order added, so these two are owner1's. The steps of
    // owner2 are never started.
    for (uint32_t id : {853u, 855u})
        ASSERT_EQ(list.GetObjectByID(id)->RunThread(), 0);

    list.ClearByOwner(&owner1);
    EXPECT_TRUE(runUntil([&] { return gone[0] && gone[2]; }));
    EXPECT_FALSE(gone[1] || gone[3]);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.GetObjectByUserData(same, nullptr, ""), b1);
    CZunObject* oldest = b1;
    // The pointer is taken by reference and set to null when its object was in the list, hence the
    // separate variable.
    list.DeleteObject(oldest);
    EXPECT_EQ(oldest, nullptr);
    EXPECT_EQ(list.GetObjectByUserData(same, nullptr, ""), b2);

    // A pointer that is not in the list is left as it is.
    FakeStep stray("CZunFileSign", Behaviour::Succeed);
    CZunObject* strayPointer = &stray;
    list.DeleteObject(strayPointer);
    EXPECT_EQ(strayPointer, &stray);
    EXPECT_TRUE(observer.events().empty());  // none of them ran to an event
}

TEST(ZunLogTest, OneModulePerClassName)
{
    FakeStep a("CZunFileSign", Behaviour::Succeed);
    FakeStep b("CZunFileSign", Behaviour::Succeed);
    FakeStep c("CZunFileUpload", Behaviour::Succeed);
    EXPECT_EQ(a.GetLogModule(), b.GetLogModule());
    EXPECT_NE(a.GetLogModule(), c.GetLogModule());
    ASSERT_NE(a.GetLogModule(), nullptr);
    EXPECT_STREQ(a.GetLogModule()->name, "CZunFileSign");
    // The plug-in's own name leads to the module that already exists, not to a second one.
    EXPECT_EQ(ZunLogModule("ZUNPlugin"), s_pluginlogm);
}

TEST(ZunErrorTest, NeverZero)
{
    // Clears this thread's NSPR error. Both functions must then fall back to a non-zero code,
    // because 0 in an event means success.
    PR_SetError(0, 0);
    EXPECT_EQ(ZunNsprError(), static_cast<uint32_t>(PR_UNKNOWN_ERROR));
    EXPECT_EQ(ZunSystemError(), static_cast<uint32_t>(ENOMEM));
    // NSPR keeps its own code and the system's side by side; the first function reads one and the
    // second the other.
    PR_SetError(PR_FILE_NOT_FOUND_ERROR, ENOENT);
    EXPECT_EQ(ZunNsprError(), static_cast<uint32_t>(PR_FILE_NOT_FOUND_ERROR));
    EXPECT_EQ(ZunSystemError(), static_cast<uint32_t>(ENOENT));
}

// --- Pool tasks ---

class FakeTask : public CZunTask {
public:
    explicit FakeTask(std::atomic<bool>& mayEnd) : CZunTask("CZunUpdateProgress"), m_mayEnd(mayEnd)
    {
    }
    // Holds the worker until the test lets the task be destroyed.
    void OnTaskStop() override
    {
        // Waiting ahead of the base call leaves the test time to see the event and count
        // references while the task still exists.
        while (!m_mayEnd.load())
            PR_Sleep(PR_MillisecondsToInterval(1));
        CZunTask::OnTaskStop();
    }
    void Process() override
    {
        RunStep(ZUN_EVENT_PROGRESS_REPORTED, [this] {
            m_eventParam.uProcessed = 10;
            throw except_info_t{ZUN_EVENT_PROGRESS_REPORTED, ZUN_ERR_BAD_REPLY, 12};
        });
    }

private:
    std::atomic<bool>& m_mayEnd;
};

using Pool = vx::nspr::CThreadPool<vx::nspr::CSyncMapDeque<std::string, CZunTask*>>;

TEST_F(ObjectListTest, TaskRunOnThePoolWorkerReleasesItsUserDataOnTheMainThread)
{
    nphost::PageCallback* page = host().createPageCallback();
    std::atomic<bool> mayEnd{false};
    Pool pool(true);
    ASSERT_EQ(pool.StartPool(), 0);
    auto* task = new FakeTask(mayEnd);
    task->EventParam().UserData.Set(zuntest::testInstance(), nphost::objectVariant(page));
    // Attached before the task is queued, as a worker may pick it up at once. After the put the
    // test no longer touches the task.
    task->Attach(&observer);
    pool.m_pending.put(task, "filekey");
    ASSERT_TRUE(runUntil([&] { return !observer.events().empty(); }));
    {
        // The inner scope ends the life of these copies, and the clear after it drops the
        // observer's, so the count below shows the task's hold alone.
        const std::vector<uploadEventParam_t> events = observer.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].EventType, ZUN_EVENT_PROGRESS_REPORTED);
        EXPECT_EQ(static_cast<uint32_t>(events[0].ErrorCode), ZUN_ERR_BAD_REPLY);
        EXPECT_EQ(events[0].Step, 12u);
        EXPECT_EQ(events[0].uProcessed, 10u);
    }
    observer.clear();
    // One reference is the test's own and one the task's user data.
    EXPECT_EQ(page->referenceCount, 2u);  // the task still holds it

    // The worker destroys the task: the last holder goes there, and the
    // release waits for the main thread.
    mayEnd.store(true);
    ASSERT_TRUE(runUntil([&] { return pool.m_finished.statis().addTotal == 1; }));
    EXPECT_EQ(LiveUserDataValues(), 0u);
    pool.StopPool();
    // Runs the release queued for the main thread, which takes the count from 2 to 1. Until then
    // the page object is still referenced, although no user data value is alive any more.
    host().runPending();
    EXPECT_EQ(page->referenceCount, 1u);
    host().release(page);
}

} // namespace
