// The browser's main thread and the instance's end, through the built
// libhvzun.so in the test browser: NPP_Destroy and "ReleaseLocal" return at
// once with every kind of work in flight against servers that never answer
// (uploads, signing, registration, resume information, progress reports, a
// chooser), in each order a browser may use (objects freed by their counts,
// freed right after NPP_Destroy, freed just before it); a page that ends its
// own instance inside "OnEvent" leaves nothing referenced; and the progress
// of a fast upload never piles up hand-offs to the main thread.
#include "tests/npzun/hvzun_service.h"
#include "tests/support/files.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace hvzuntest;

// How the browser lets go of the instance's objects.
enum class Order { ByCounts, FreedAtDestroy, FreedBeforeDestroy };

const char* nameOf(Order order)
{
    switch (order) {
    case Order::ByCounts: return "ByCounts";
    case Order::FreedAtDestroy: return "FreedAtDestroy";
    case Order::FreedBeforeDestroy: return "FreedBeforeDestroy";
    }
    return "?";
}

void useOrder(Order order)
{
    host().freeObjectsAtDestroy(order == Order::FreedAtDestroy);
    host().freeObjectsBeforeDestroy(order == Order::FreedBeforeDestroy);
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A main thread held up longer than this by a worker is a frozen browser;
// the bound is generous so that a slow machine never fails it.
constexpr double kMainThreadBoundMs = 1000;

class HvzunTeardown : public HvzunServiceTest, public ::testing::WithParamInterface<Order> {
protected:
    void SetUp() override
    {
        HvzunTest::SetUp();
        ASSERT_TRUE(cgi.listening());
        cgi.setDefault(CgiReply::silent());
        blocks.setDecider([](const fakeservice::BlockRequest&) { return Behaviour::of(Behaviour::Silent); });
        const std::string dir = testsupport::tmpDir();
        setenv("CHOOSER_PIDS", (dir + "/teardown.pids").c_str(), 1);
        setenv("CHOOSER_ANSWER", (dir + "/teardown.answer").c_str(), 1);
        unlink((dir + "/teardown.answer").c_str());
        setenv("VORLA_FILE_CHOOSER", VORLA_SOURCE_DIR "/tests/npzun/chooser_standin.sh", 1);
        big = dir + "/teardown-big.bin";
        testsupport::writeFile(big, "");
        ASSERT_EQ(truncate(big.c_str(), 512LL << 20), 0);  // long to sign
        small = dir + "/teardown-small.bin";
        testsupport::writeFile(small, std::string(16 * kBlock, 'u'));
    }
    void TearDown() override
    {
        // The workers end when their servers go; what they held is freed
        // off the main thread, the last releases through it.
        cgi.releaseSilent();
        blocks.stop();
        EXPECT_TRUE(runUntil([] { return host().outstandingAllocations() == 0; }, 20000))
            << "workers never let go of their buffers";
        HvzunTest::TearDown();
    }

    // Starts one of each kind of work, against servers that never answer,
    // with the longest time-out a page can set; answers the upload's id.
    int32_t startEverything(Page& page, NPObject* onEvent)
    {
        EXPECT_TRUE(page.set("TimeOut", int32Variant(2147483647)));
        EXPECT_TRUE(page.set("BlockSize", int32Variant(kBlock)));
        EXPECT_TRUE(page.set("BreakSize", int32Variant(kPiece)));
        const int32_t sign = page.callInt("FileSign", {text(big), stringVariant("sign")});
        const int32_t upload = page.callInt(
            "UploadFile", {text(blocks.host()), int32Variant(blocks.port()), stringVariant(kKey),
                           stringVariant("00ff"), stringVariant(kIndex), text(small),
                           stringVariant("upload")});
        const std::string cgiHost = cgi.host();
        const int32_t create = page.callInt(
            "Mail_CreateFile",
            {int32Variant(1), stringVariant("c=1"), stringVariant("sid"), text(cgiHost),
             int32Variant(cgi.port()), text(small), stringVariant("aa"), stringVariant("bb"),
             stringVariant("cc"), stringVariant("create")});
        const int32_t info = page.callInt(
            "Mail_GetResumeInfo", {int32Variant(1), stringVariant("c=1"), stringVariant("sid"),
                                   text(cgiHost), int32Variant(cgi.port()), stringVariant("k"),
                                   stringVariant("info")});
        const int32_t report = page.callInt(
            "Mail_UpdateProgress",
            {int32Variant(1), stringVariant("c=1"), stringVariant("sid"), text(cgiHost),
             int32Variant(cgi.port()), stringVariant("k"), int32Variant(5), int32Variant(10),
             stringVariant("report")});
        for (int32_t id : {sign, upload, create, info, report})
            EXPECT_GT(id, 0);
        page.callValue("SelectFilesAsync", {objectVariant(onEvent), objectVariant(onEvent)});
        return upload;
    }

    std::string big, small;
};

// "ReleaseLocal" of an upload inside a receive that never ends returns at
// once, and the released upload reports nothing afterwards.
TEST_F(HvzunTeardown, ReleaseNeverWaitsForTheUpload)
{
    Page page;
    ASSERT_TRUE(page.listen());
    ASSERT_TRUE(page.set("TimeOut", int32Variant(2147483647)));
    ASSERT_TRUE(page.set("BreakSize", int32Variant(kPiece)));
    const int32_t upload = page.callInt(
        "UploadFile", {text(blocks.host()), int32Variant(blocks.port()), stringVariant(kKey),
                       stringVariant("00ff"), stringVariant(kIndex), text(small), nphost::nullVariant()});
    ASSERT_TRUE(blocks.waitForRequests(1, 10000));
    ASSERT_TRUE(blocks.waitForConnections(1, 10000));
    settle(100);
    const size_t seen = page.events().size();

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(page.callInt("ReleaseLocal", {int32Variant(upload)}), 0);
    const double took = millisecondsSince(start);
    std::printf("ReleaseLocal of an upload in a silent receive: %.1f ms\n", took);
    EXPECT_LT(took, kMainThreadBoundMs);
    EXPECT_EQ(page.callInt("StopUpload", {int32Variant(upload)}), -1) << "still in the list";

    // Its thread ends once the server goes; still nothing reaches the page.
    blocks.stop();
    settle(300);
    EXPECT_EQ(page.events().size(), seen) << "a released upload reported";
}

// NPP_Destroy returns at once with everything in flight, whatever the
// browser does with the instance's objects; nothing reaches the page later
// and nothing freed is used (the browser records it; the sanitizer build
// catches the rest).
TEST_P(HvzunTeardown, InstanceEndsWithEverythingInFlight)
{
    useOrder(GetParam());
    auto page = std::make_unique<Page>();
    ASSERT_TRUE(page->listen());
    // The page keeps an event object and a second plug-in object, which
    // has work of its own and the same "OnEvent".
    NPObject* keptEvent = nullptr;
    keepFirstEvent(*page, keptEvent);
    NPVariant second;
    ASSERT_NO_FATAL_FAILURE(makeSecondObject(*page, &second));
    NPObject* const other = second.value.objectValue;
    NPVariant result;
    ASSERT_TRUE(host().invoke(other, "FileSign", {text(big), second}, &result));

    startEverything(*page, page->onEvent());
    ASSERT_TRUE(cgi.waitForRequests(3, 10000));
    ASSERT_TRUE(blocks.waitForRequests(1, 10000));
    ASSERT_TRUE(runUntil([&] { return keptEvent != nullptr; }));
    // More events pile up in the queue while the loop does not run.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t calls = page->onEvent()->calls.size();
    NPObject* const object = page->object();

    const Clock::time_point start = Clock::now();
    page->destroyHolding();
    const double took = millisecondsSince(start);
    std::printf("NPP_Destroy with everything in flight (%s): %.1f ms\n", nameOf(GetParam()), took);
    EXPECT_LT(took, kMainThreadBoundMs);

    if (GetParam() == Order::ByCounts) {
        // The browser gives back the page's references after the end.
        host().release(keptEvent);
        host().release(other);
        host().release(object);
    }
    EXPECT_EQ(host().liveObjectCount(page->npp()), 0u) << "objects of the instance left alive";
    expectHeardFromNoMore(*page, calls, 300);
    page.reset();
}

// A page that ends its own instance inside its "OnEvent": every reference
// the call held is given back (the browser counts them), and in the orders
// that free objects nothing freed is used.
TEST_P(HvzunTeardown, PageEndsItsInstanceInsideOnEvent)
{
    useOrder(GetParam());
    blocks.setDecider([](const fakeservice::BlockRequest&) { return Behaviour::accept(); });
    auto page = std::make_unique<Page>();
    ASSERT_TRUE(page->listen());
    ASSERT_TRUE(page->set("BreakSize", int32Variant(kPiece)));
    ASSERT_TRUE(page->set("BlockSize", int32Variant(kBlock)));
    bool ended = false;
    page->hook = [&](const Event&, NPObject*) {
        if (ended)
            return;
        ended = true;
        page->endInsideEvent(GetParam() == Order::ByCounts);
    };
    const int32_t upload = page->callInt(
        "UploadFile", {text(blocks.host()), int32Variant(blocks.port()), stringVariant(kKey),
                       stringVariant("00ff"), stringVariant(kIndex), text(small),
                       stringVariant("ud")});
    ASSERT_GT(upload, 0);
    ASSERT_TRUE(runUntil([&] { return ended; }));
    settle(200);
    EXPECT_EQ(host().liveObjectCount(page->npp()), 0u) << "objects of the instance left alive";
    // The page's function: only the page's own reference is left.
    EXPECT_EQ(page->onEvent()->referenceCount, 1u);
    page.reset();
}

INSTANTIATE_TEST_SUITE_P(Orders, HvzunTeardown,
                         ::testing::Values(Order::ByCounts, Order::FreedAtDestroy,
                                           Order::FreedBeforeDestroy),
                         [](const ::testing::TestParamInfo<Order>& info) {
                             return std::string(nameOf(info.param));
                         });

// With "BreakSize" 1 every byte is a progress event: an 8 MiB upload makes
// millions. While the main thread does not run, at most one progress
// hand-off per upload waits (the newest); the final event always arrives.
TEST_F(HvzunTeardown, ProgressHandOffsAreBounded)
{
    blocks.setDecider([](const fakeservice::BlockRequest&) { return Behaviour::accept(); });
    const std::string path = testsupport::tmpDir() + "/eight.bin";
    const size_t size = 8u << 20;
    testsupport::writeFile(path, std::string(size, 'p'));
    Page page;
    ASSERT_TRUE(page.listen());
    ASSERT_TRUE(page.set("BreakSize", int32Variant(1)));
    const int32_t upload = page.callInt(
        "UploadFile", {text(blocks.host()), int32Variant(blocks.port()), stringVariant(kKey),
                       stringVariant("00ff"), stringVariant(kIndex), text(path),
                       nphost::nullVariant()});
    ASSERT_GT(upload, 0);
    // Each round: the main thread sleeps while the upload goes on, then
    // runs one pass of its loop, which runs the hand-offs that were waiting
    // when it began (not those posted meanwhile); each delivers one event.
    size_t peak = 0, rounds = 0;
    const Clock::time_point give_up = Clock::now() + std::chrono::minutes(3);
    while (count(page.events(), 3) == 0 && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t before = page.events().size();
        g_main_context_iteration(nullptr, FALSE);
        peak = std::max(peak, page.events().size() - before);
        ++rounds;
        if (peak > 100) {
            // Unbounded: stop before the queue takes the machine's memory.
            page.callInt("ReleaseLocal", {int32Variant(upload)});
            FAIL() << "hand-offs pile up: " << peak << " waited at once";
        }
    }
    std::printf("peak hand-offs waiting: %zu in %zu rounds, %zu events in all\n", peak, rounds,
                page.events().size());
    ASSERT_EQ(count(page.events(), 3), 1) << "no final event";
    EXPECT_EQ(page.events().back().type, 3);
    EXPECT_EQ(page.events().back().error, 0);
    EXPECT_EQ(page.events().back().processed, static_cast<int32_t>(size));
    EXPECT_LE(peak, 2u);  // one progress, and the final event after it
    int32_t last = 0;
    for (const Event& e : page.events()) {
        EXPECT_GE(e.processed, last) << "progress went back";
        last = e.processed;
    }
}

}  // namespace
