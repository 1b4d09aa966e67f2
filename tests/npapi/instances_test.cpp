// The instance registry: hooks in stage order while the instance lives,
// posts dropped for an instance that has gone, the object token, and the
// main-thread check.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "plugins/npapi/instances.h"
#include "plugins/npapi/npn.h"
#include "tests/npapi/host.h"

namespace {

// Runs the instance registry against the test browser, with a fresh host and a fresh NPP for each
// test. SetUp hands the host's table to the plug-in side, which also marks the test's thread as
// the main one; each test then begins the instance itself if it needs one. Work posted from a
// worker thread waits until runPending turns the main loop, so tests join the worker first and
// check the counts afterwards.
class InstancesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(saveBrowserFuncs(&host.table()), NPERR_NO_ERROR); }
    void TearDown() override
    {
        // Runs also after tests that already ended the instance or never began it, so endInstance
        // has to accept both.
        npapi::endInstance(&npp);
        // The test body's locals are gone by now, so a test whose posted callbacks capture them
        // must drain the loop itself.
        host.runPending();
        // A test that provokes a fault on purpose has to clear it before it returns.
        EXPECT_TRUE(host.faults().empty());
    }

    nphost::BrowserHost host;
    NPP_t npp{};
};

TEST_F(InstancesTest, HooksRunByStageThenInOrderWhileTheInstanceLives)
{
    npapi::beginInstance(&npp);
    std::vector<std::string> ran;
    const auto hook = [&](const char* name) {
        return [&ran, name, this]() {
            ran.push_back(name);
            // Generation 0 means no living instance, so the end may be recorded only after the
            // last hook.
            EXPECT_NE(npapi::generationOf(&npp), 0u) << name << " ran after the end";
        };
    };
    // Added out of stage order on purpose: stages decide first, and the order of adding only
    // within one stage, as with "work 1" and "work 2".
    npapi::addShutdownHook(&npp, npapi::Stage::ReleasePageValues, hook("values"));
    npapi::addShutdownHook(&npp, npapi::Stage::StopWork, hook("work 1"));
    npapi::addShutdownHook(&npp, npapi::Stage::CloseDialogs, hook("chooser"));
    npapi::addShutdownHook(&npp, npapi::Stage::StopWork, hook("work 2"));
    npapi::endInstance(&npp);
    EXPECT_EQ(ran, (std::vector<std::string>{"work 1", "work 2", "chooser", "values"}));
    EXPECT_EQ(npapi::generationOf(&npp), 0u);
    npapi::endInstance(&npp);  // once only
    EXPECT_EQ(ran.size(), 4u);
}

// NPP_Destroy runs the hooks: a failing one reaches no browser frame, and
// the later ones still run and the instance still ends.
TEST_F(InstancesTest, AHookThatThrowsStopsNeitherTheOthersNorTheEnd)
{
    npapi::beginInstance(&npp);
    bool laterRan = false;
    npapi::addShutdownHook(&npp, npapi::Stage::StopWork, []() { throw std::bad_alloc(); });
    npapi::addShutdownHook(&npp, npapi::Stage::ReleasePageValues, [&]() { laterRan = true; });
    EXPECT_NO_THROW(npapi::endInstance(&npp));
    EXPECT_TRUE(laterRan);
    EXPECT_EQ(npapi::generationOf(&npp), 0u);
}

TEST_F(InstancesTest, AHookRemovedByAnEarlierOneNeverRuns)
{
    npapi::beginInstance(&npp);
    bool laterRan = false;
    auto later = std::make_unique<npapi::ShutdownHook>(&npp, npapi::Stage::CloseDialogs,
                                                       [&]() { laterRan = true; });
    // StopWork comes before CloseDialogs, so this destroys the later hook's owner while
    // endInstance is already running hooks.
    npapi::addShutdownHook(&npp, npapi::Stage::StopWork, [&]() { later.reset(); });
    npapi::endInstance(&npp);
    EXPECT_FALSE(laterRan);
}

TEST_F(InstancesTest, NoHookForAnInstanceThatDoesNotLive)
{
    EXPECT_EQ(npapi::addShutdownHook(&npp, npapi::Stage::StopWork, []() {}), 0u);
}

TEST_F(InstancesTest, APostRunsForItsGenerationOnly)
{
    npapi::beginInstance(&npp);
    const npapi::InstanceRef first = npapi::InstanceRef::of(&npp);
    int ran = 0, dropped = 0;
    std::thread([&] { npapi::post(first, [&]() { ++ran; }, [&]() { ++dropped; }); }).join();
    host.runPending();
    EXPECT_EQ(ran, 1);

    // Ended, and a new instance at the same address: the old post is dropped.
    std::thread([&] { npapi::post(first, [&]() { ++ran; }, [&]() { ++dropped; }); }).join();
    // The second post is still queued here. The address stays the same but the generation changes,
    // so ran stays 1 and dropped becomes 1.
    npapi::endInstance(&npp);
    npapi::beginInstance(&npp);
    host.runPending();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(dropped, 1);
    EXPECT_FALSE(first.live());
    EXPECT_TRUE(npapi::InstanceRef::of(&npp).live());
}

TEST_F(InstancesTest, AfterTheLastInstanceEndedNothingPostedRuns)
{
    npapi::beginInstance(&npp);
    int calls = 0;
    // Both callbacks raise the same counter, so 0 proves that not even the drop callback ran.
    npapi::post(npapi::InstanceRef::of(&npp), [&]() { ++calls; }, [&]() { ++calls; });
    npapi::endAllInstances();
    host.runPending();
    EXPECT_EQ(calls, 0);
}

TEST_F(InstancesTest, ATokenAnswersUntilItsObjectGoes)
{
    int object = 7;
    auto token = std::make_shared<npapi::LiveToken<int>>(&object);
    int seen = 0;
    std::thread([&] { EXPECT_TRUE(token->with([&](int& o) { seen = o; })); }).join();
    EXPECT_EQ(seen, 7);
    token->clear();
    EXPECT_EQ(token->get(), nullptr);
    // The callback would set seen to 0, so the 7 below shows it was not called.
    std::thread([&] { EXPECT_FALSE(token->with([&](int&) { seen = 0; })); }).join();
    EXPECT_EQ(seen, 7);
}

TEST_F(InstancesTest, TheMainThreadIsTheOneThatSavedTheTable)
{
    EXPECT_TRUE(npapi::onMainThread());
    // Starts as true so that the check fails unless the thread really stored false.
    bool elsewhere = true;
    std::thread([&] { elsewhere = npapi::onMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

#ifdef NDEBUG
// At namespace scope so that the logging lambda can reach it without a capture.
std::vector<std::string> s_threadFaults;

TEST_F(InstancesTest, ABrowserCallOffTheMainThreadIsLoggedInARelease)
{
    npapi::setThreadFaultLog([](const char* function) { s_threadFaults.push_back(function); });
    std::thread([] { NPN_GetStringIdentifier("x"); }).join();
    NPN_GetStringIdentifier("y");
    npapi::setThreadFaultLog(nullptr);
    EXPECT_EQ(s_threadFaults, std::vector<std::string>{"NPN_GetStringIdentifier"});
    host.clearFaults();  // the test browser saw it too
}
#else
TEST_F(InstancesTest, ABrowserCallOffTheMainThreadStopsADebugBuild)
{
    // The threadsafe style runs the test binary afresh for the child instead of carrying on from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] { NPN_GetStringIdentifier("x"); }).join(),
                 "NPN_GetStringIdentifier called off the browser's main thread");
}
#endif

}  // namespace
