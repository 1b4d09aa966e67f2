// Lifetimes of the page's objects in libParlen.so: an object is freed at the
// page's last release unless an upload or capture of its own still runs; a
// browser that frees an instance's objects at NPP_Destroy whatever their
// count (as out-of-process browsers do) may do so with an upload or a capture
// in flight; and NPP_Destroy stops the instance's uploads. Servers on
// 127.0.0.51-54 port 80; a stand-in for the main program beside a copy of
// the plug-in.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "tests/parlen/page.h"
#include "tests/parlen/recorder.h"

namespace {

using nphost::PageCallback;
using nphost::int32Variant;
using nphost::objectVariant;
using nphost::stringVariant;
using recorder::eventsOf;

// The stand-in "Vorla": waits the seconds in the file "delay", then says
// it saved the capture.
const char kStandIn[] = R"sh(#!/bin/sh
here=$(dirname "$0")
[ -f "$here/delay" ] && sleep "$(cat "$here/delay")"
printf true
)sh";

std::string s_bundle;
std::string s_linked;

// A server that reads the request slowly (at full speed once `drain` is
// set) until told to stop or until the client closes the connection, which
// it notes.
class SlowReader {
public:
    explicit SlowReader(const std::string& address) : server(address, 80, 4096) {}
    ~SlowReader()
    {
        stop = true;
        server.stop();
    }
    void start()
    {
        server.start([this](loopback::Peer& peer, int) {
            char buf[2048];
            while (!stop) {
                const ssize_t n = ::recv(peer.fd(), buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    closedByClient = true;
                    return;
                }
                if (n > 0)
                    bytes += n;
                if (!drain || n < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }

    loopback::Server server;
    std::atomic<bool> stop{false};
    std::atomic<bool> drain{false};
    std::atomic<bool> closedByClient{false};
    std::atomic<long> bytes{0};
};

class LifetimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string root = page::makeTempFolder("lifetime");
        ASSERT_FALSE(root.empty());
        page::PluginCopy copy;
        ASSERT_TRUE(page::makePluginCopy(root, copy));
        s_bundle = copy.programFolder;
        s_linked = copy.linkedLibrary;
        page::writeFile(s_bundle + "/Vorla", kStandIn, 0755);
    }

    void SetUp() override
    {
        p = std::make_unique<page::Page>(s_linked);
        ASSERT_TRUE(p->ready());
        npp = p->instance->npp();
    }
    void TearDown() override
    {
        p->host.runUntil([]() { return false; }, 50);
        const auto faults = p->host.faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
        p.reset();
    }

    // An uploader whose events go to `events`, pointed at `address`, with a
    // text field large enough that the request takes a while to go out.
    NPObject* uploaderFor(const std::string& address, PageCallback*& events, size_t fieldBytes)
    {
        NPObject* up = p->create("CreateUploader");
        EXPECT_NE(up, nullptr);
        events = p->callback();
        EXPECT_TRUE(p->set(up, "OnEvent", objectVariant(events)));
        EXPECT_TRUE(p->set(up, "URL", "http://" + address + "/upload"));
        const std::string field(fieldBytes, 'x');
        EXPECT_EQ(p->addFormItem(up, "f", 0, field), 1);
        return up;
    }

    // The page lets go of an object it made.
    void drop(NPObject* object)
    {
        p->made.erase(std::find(p->made.begin(), p->made.end(), object));
        p->host.release(object);
    }

    // The browser ends the instance and frees what is left of it, right
    // after NPP_Destroy (out-of-process browsers) or just before it
    // (in-process ones); answers how many of its objects are still alive
    // (none should be).
    size_t destroyFreeingObjects(bool before = false)
    {
        if (before)
            p->host.freeObjectsBeforeDestroy(true);
        else
            p->host.freeObjectsAtDestroy(true);
        p->instance->destroy();
        const size_t left = p->host.liveObjectCount(npp);
        // The page's references went with the objects.
        std::vector<NPObject*> kept;
        for (NPObject* o : p->made) {
            if (p->host.isLive(o))
                kept.push_back(o);
        }
        p->made = kept;
        p->main = nullptr;
        return left;
    }

    std::unique_ptr<page::Page> p;
    NPP npp = nullptr;
};

// The two orders in which a browser frees the instance's objects: just
// before NPP_Destroy (true) or right after it.
class FreeOrderTest : public LifetimeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FreeOrderTest, UploadInFlightWhenTheBrowserFreesTheInstance)
{
    SlowReader server("127.0.0.51");
    SKIP_UNLESS_LISTENING(server.server);
    server.start();
    PageCallback* events = nullptr;
    uploaderFor("127.0.0.51", events, 8 << 20);
    EXPECT_TRUE(p->call(p->made.front(), "StartUpload").ok);
    ASSERT_TRUE(p->host.runUntil([&]() { return server.bytes > 0; }, 3000));
    const size_t callsBefore = events->calls.size();

    EXPECT_EQ(destroyFreeingObjects(GetParam()), 0u) << "objects of the instance left alive";
    // The network thread goes on without touching what was freed, and the
    // upload ends instead of going on for a page that has gone: the
    // connection closes before the request is complete.
    server.drain = true;
    EXPECT_TRUE(p->host.runUntil([&]() { return server.closedByClient.load(); }, 5000));
    EXPECT_LT(server.bytes, 8 << 20);
    p->host.runUntil([]() { return false; }, 300);
    EXPECT_EQ(events->calls.size(), callsBefore);
}

TEST_P(FreeOrderTest, CaptureInFlightWhenTheBrowserFreesTheInstance)
{
    page::writeFile(s_bundle + "/delay", "0.4");
    NPObject* capture = p->create("CreateScreenCapture");
    PageCallback* finished = p->callback();
    ASSERT_TRUE(p->set(capture, "OnCaptureFinished", objectVariant(finished)));
    ASSERT_EQ(p->call(capture, "DoCapture").number(), 1);

    EXPECT_EQ(destroyFreeingObjects(GetParam()), 0u) << "objects of the instance left alive";
    // The capture thread ends without reaching the freed object; the one
    // capture of the process is free again.
    p->host.runUntil([]() { return false; }, 1000);
    EXPECT_TRUE(finished->calls.empty());
    ::unlink((s_bundle + "/delay").c_str());

    nphost::PluginInstance next(p->library, "application/x-halvane-parlen");
    NPObject* main = next.scriptableObject();
    ASSERT_NE(main, nullptr);
    NPVariant made;
    ASSERT_TRUE(p->host.invoke(main, "CreateScreenCapture", {}, &made));
    NPObject* second = made.value.objectValue;
    PageCallback* secondFinished = p->host.createPageCallback();
    ASSERT_TRUE(p->set(second, "OnCaptureFinished", objectVariant(secondFinished)));
    EXPECT_EQ(p->call(second, "DoCapture").number(), 1);
    EXPECT_TRUE(p->waitForCalls(secondFinished, 1));
    p->host.release(second);
    p->host.release(secondFinished);
    p->host.release(main);
}

INSTANTIATE_TEST_SUITE_P(Orders, FreeOrderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FreedBeforeDestroy"
                                                           : "FreedAtDestroy");
                         });

TEST_F(LifetimeTest, DestroyStopsTheInstancesUploads)
{
    SlowReader server("127.0.0.52");
    SKIP_UNLESS_LISTENING(server.server);
    server.start();
    PageCallback* events = nullptr;
    NPObject* up = uploaderFor("127.0.0.52", events, 8 << 20);
    EXPECT_TRUE(p->call(up, "StartUpload").ok);
    ASSERT_TRUE(p->host.runUntil([&]() { return server.bytes > 0; }, 3000));

    // A browser that keeps the objects: the upload stops all the same, and
    // its final event, dropped, gives the uploader back.
    p->instance->destroy();
    server.drain = true;
    EXPECT_TRUE(p->host.runUntil([&]() { return server.closedByClient.load(); }, 5000));
    EXPECT_LT(server.bytes, 8 << 20);
    p->host.runUntil([]() { return false; }, 200);
    for (const auto& e : eventsOf(events))
        EXPECT_EQ(e.kind, 2);
    ASSERT_TRUE(p->host.isLive(up));
    EXPECT_EQ(up->referenceCount, 1u);  // the page's only
    drop(up);
    EXPECT_FALSE(p->host.isLive(up));
}

TEST_F(LifetimeTest, DroppedObjectsAreFreed)
{
    const size_t objects = p->host.liveObjectCount();
    const size_t memory = p->host.outstandingAllocations();
    for (int i = 0; i < 2000; ++i) {
        for (const char* factory : {"CreateUploader", "CreateScreenCapture"}) {
            NPObject* o = p->create(factory);
            ASSERT_NE(o, nullptr);
            drop(o);
        }
    }
    EXPECT_EQ(p->host.liveObjectCount(), objects);
    EXPECT_EQ(p->host.outstandingAllocations(), memory);
}

TEST_F(LifetimeTest, WorkKeepsADroppedObjectUntilItsResult)
{
    recorder::Recorder server("127.0.0.53", 80,
                              "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nkept");
    SKIP_UNLESS_LISTENING(server.server);
    server.start();
    PageCallback* events = nullptr;
    NPObject* up = uploaderFor("127.0.0.53", events, 100);
    EXPECT_TRUE(p->call(up, "StartUpload").ok);
    drop(up);
    // Still there for its events, and freed once the last one is delivered.
    ASSERT_TRUE(p->host.runUntil(
        [&]() {
            const auto seen = eventsOf(events);
            return !seen.empty() && seen.back().kind == 3;
        },
        4000));
    for (const auto& e : eventsOf(events))
        EXPECT_EQ(e.uploader, up);
    p->host.runPending();
    EXPECT_FALSE(p->host.isLive(up));

    NPObject* capture = p->create("CreateScreenCapture");
    PageCallback* finished = p->callback();
    ASSERT_TRUE(p->set(capture, "OnCaptureFinished", objectVariant(finished)));
    ASSERT_EQ(p->call(capture, "DoCapture").number(), 1);
    drop(capture);
    ASSERT_TRUE(p->waitForCalls(finished, 1));
    EXPECT_EQ(finished->calls[0][0].stringValue, "true");
    p->host.runPending();
    EXPECT_FALSE(p->host.isLive(capture));

    // Without a callback too: the final event still gives the object back.
    NPObject* silent = p->create("CreateUploader");
    EXPECT_TRUE(p->call(silent, "StartUpload").ok);  // no URL: the connect fails
    drop(silent);
    EXPECT_TRUE(p->host.runUntil([&]() { return !p->host.isLive(silent); }, 3000));
}

}  // namespace
