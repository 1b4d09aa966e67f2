// A page script drives the built libhvzun.so, loaded from its bundle by the
// test browser, against the fake file-transfer service: it signs a file,
// registers it, uploads it in blocks, stops and resumes the upload, reports
// progress, asks for resume information and releases everything, and the
// uploaded file equals the source. Also: a handler that releases an upload
// inside its event, events without a handler, and instances that end while
// signing and uploads are in flight and events are queued, with a browser
// that frees every object of the instance at that moment.
#include "tests/npzun/hvzun_service.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace hvzuntest;
using nphost::RecordedValue;
using testsupport::hexOf;

// Holds a server's reply back until the test opens it; opened at the latest
// when it goes, so a failed test never leaves the server's thread waiting.
class ReplyGate {
public:
    ~ReplyGate() { open(); }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_opened.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

std::string md5Of(const std::string& data)
{
    md5_ctx c;
    md5_init(&c);
    md5_update(&c, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    uint8_t d[MD5_DIGEST_SIZE];
    md5_digest(&c, sizeof d, d);
    return hexOf(d, sizeof d);
}

std::string sha1Of(const std::string& data)
{
    sha1_ctx c;
    sha1_init(&c);
    sha1_update(&c, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    uint8_t d[SHA1_DIGEST_SIZE];
    sha1_digest(&c, sizeof d, d);
    return hexOf(d, sizeof d);
}

std::string pattern(size_t size)
{
    std::string data(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

class HvzunUpload : public HvzunServiceTest {
protected:
    void SetUp() override
    {
        HvzunTest::SetUp();
        ASSERT_TRUE(cgi.listening());
    }
};

// The whole road, as the service's page drives it.
TEST_F(HvzunUpload, PageSignsRegistersUploadsStopsResumesAndReleases)
{
    const std::string source = pattern(5 * kBlock + 1234);
    const std::string path = testsupport::tmpDir() + "/upload me.bin";
    testsupport::writeFile(path, source);
    const std::string cgiHost = cgi.host();
    const int32_t cgiPort = cgi.port();
    const std::string blockHost = blocks.host();
    const std::string sid = "sid-1", cookie = "skey=abc; uin=o10001";

    Page page;
    ASSERT_TRUE(page.listen());
    EXPECT_TRUE(page.set("BlockSize", int32Variant(kBlock)));
    EXPECT_TRUE(page.set("BreakSize", int32Variant(kPiece)));
    EXPECT_TRUE(page.set("TimeOut", int32Variant(5000)));
    EXPECT_TRUE(page.set("RetrySpan", int32Variant(50)));

    // Signing: progress (2), then the digests (1).
    const int32_t sign = page.callInt("FileSign", {text(path), stringVariant("sign me")});
    EXPECT_EQ(sign, 853);
    ASSERT_GE(page.waitForEvent(1, sign), 0);
    std::vector<Event> signing = page.eventsOf(sign);
    ASSERT_GE(signing.size(), 2u);
    EXPECT_EQ(signing.front().type, 2);
    const Event& signed_ = signing.back();
    EXPECT_EQ(signed_.type, 1);
    EXPECT_EQ(signed_.error, 0);
    EXPECT_EQ(signed_.md5, md5Of(source));
    EXPECT_EQ(signed_.sha, sha1Of(source));
    EXPECT_EQ(signed_.fileSize, static_cast<int32_t>(source.size()));
    EXPECT_EQ(signed_.path, path);
    EXPECT_EQ(signed_.userData.stringValue, "sign me");
    EXPECT_EQ(count(signing, 1), 1);

    // Registration (5) answers the upload server, its port, key and index.
    cgi.script(CgiReply::retCode(0, {{"Key", kKey},
                                     {"FilePath", kIndex},
                                     {"IP", blockHost},
                                     {"Port", std::to_string(blocks.port())}}));
    const int32_t create = page.callInt(
        "Mail_CreateFile", {int32Variant(10001), text(cookie), text(sid), text(cgiHost),
                            int32Variant(cgiPort), text(path), text(signed_.md5), text(signed_.sha),
                            stringVariant("third"), int32Variant(5)});
    EXPECT_EQ(create, 854);
    const int created = page.waitForEvent(5, create);
    ASSERT_GE(created, 0);
    const Event registered = page.events()[created];
    EXPECT_EQ(registered.error, 0);
    EXPECT_EQ(registered.key, kKey);
    EXPECT_EQ(registered.fileIndex, kIndex);
    EXPECT_EQ(registered.server, blockHost);
    EXPECT_EQ(registered.port, blocks.port());
    EXPECT_EQ(registered.userData.intValue, 5);
    ASSERT_EQ(cgi.requests().size(), 1u);
    EXPECT_EQ(cgi.requests()[0].field("sha"), signed_.sha);
    EXPECT_EQ(cgi.requests()[0].field("sha3"), "third");
    EXPECT_EQ(cgi.requests()[0].header("Cookie"), cookie);

    // The upload (4 ... 3); the third block's reply is slow, and the page
    // stops the upload while it waits for it.
    // The third reply waits until the test has seen the stop hold it back,
    // however slowly the machine runs.
    std::atomic<int> seen{0};
    ReplyGate thirdReply;
    blocks.setDecider([&](const fakeservice::BlockRequest&) {
        if (++seen == 3)
            thirdReply.wait();
        return Behaviour::accept();
    });
    const int32_t upload = page.callInt(
        "UploadFile",
        {text(registered.server), int32Variant(registered.port), text(registered.key),
         text(signed_.sha), text(registered.fileIndex), text(path), stringVariant("upload")});
    EXPECT_EQ(upload, 855);
    ASSERT_TRUE(runUntil([&] {
        for (const Event& e : page.eventsOf(upload))
            if (e.type == 4 && e.processed >= 3 * kBlock)
                return true;
        return false;
    }));
    // The block is sent; give the thread time to read ahead and enter its
    // receive, where the held reply keeps it (a stop that came before the
    // receive would rightly end the thread at once).
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The run waits for the held reply: nothing is started beside it.
    EXPECT_EQ(page.callInt("ResumeFileLocal", {int32Variant(upload)}), -1);
    EXPECT_EQ(page.callInt("StopUpload", {int32Variant(upload)}), 0);
    // The stop ends the wait for the reply, which is still held: the
    // stopped run ends without a final event and without sending the rest,
    // and the restarted run goes on from where it stopped.
    size_t requestsAtResume = 0;
    int32_t finalsAtResume = -1;
    // (Counted by the decider: the server's own records wait behind the
    // held reply.)
    ASSERT_TRUE(runUntil([&] {
        const size_t requests = static_cast<size_t>(seen.load());
        const int32_t finals = count(page.eventsOf(upload), 3);
        if (page.callInt("ResumeFileLocal", {int32Variant(upload)}) != 0)
            return false;
        requestsAtResume = requests;
        finalsAtResume = finals;
        return true;
    }));
    EXPECT_EQ(requestsAtResume, 3u) << "the stop did not end the run";
    EXPECT_EQ(finalsAtResume, 0) << "the stopped run sent a final event";
    thirdReply.open();
    const int done = page.waitForEvent(3, upload);
    ASSERT_GE(done, 0);
    const std::vector<Event> uploading = page.eventsOf(upload);
    EXPECT_EQ(count(uploading, 3), 1) << "one final event, none for the stop";
    EXPECT_EQ(page.events()[done].error, 0);
    EXPECT_EQ(page.events()[done].processed, static_cast<int32_t>(source.size()));
    EXPECT_EQ(page.events()[done].userData.stringValue, "upload");
    EXPECT_EQ(blocks.file(kKey), source) << "the uploaded file differs from the source";
    ASSERT_GT(blocks.requestCount(), 3u);
    EXPECT_GE(blocks.requests()[3].offset, static_cast<uint32_t>(2 * kBlock));
    EXPECT_LE(blocks.requests()[3].offset, static_cast<uint32_t>(3 * kBlock))
        << "the restarted run began elsewhere than where the stop left it";
    for (const Event& e : uploading) {
        if (e.type == 4) {
            EXPECT_LE(e.processed, static_cast<int32_t>(source.size()));
        }
    }

    // A resumed upload from an offset the page gives.
    const size_t before = blocks.requestCount();
    const int32_t resumed = page.callInt(
        "ResumeFile", {text(registered.server), int32Variant(registered.port), text(registered.key),
                       text(signed_.sha), text(registered.fileIndex), text(path),
                       int32Variant(4 * kBlock), nullVariant()});
    EXPECT_EQ(resumed, 856);
    const int resumedDone = page.waitForEvent(3, resumed);
    ASSERT_GE(resumedDone, 0);
    EXPECT_EQ(page.events()[resumedDone].error, 0);
    ASSERT_GT(blocks.requestCount(), before);
    EXPECT_EQ(blocks.requests()[before].offset, static_cast<uint32_t>(4 * kBlock));

    // A progress report (7), a pool id from 10000.
    cgi.script(CgiReply::retCode(0));
    const int32_t report =
        page.callInt("Mail_UpdateProgress",
                     {int32Variant(10001), text(cookie), text(sid), text(cgiHost),
                      int32Variant(cgiPort), text(registered.fileIndex), int32Variant(3 * kBlock),
                      int32Variant(int32_t(source.size())), stringVariant("report")});
    EXPECT_EQ(report, 10000);
    const int reported = page.waitForEvent(7, report);
    ASSERT_GE(reported, 0);
    EXPECT_EQ(page.events()[reported].processed, 3 * kBlock);
    EXPECT_EQ(page.events()[reported].userData.stringValue, "report");
    EXPECT_EQ(cgi.requests().back().field("uploadsize"), std::to_string(3 * kBlock));

    // Resume information (6).
    cgi.script(CgiReply::retCode(0, {{"Key", kKey},
                                     {"FilePath", path},
                                     {"IP", blockHost},
                                     {"SHA", signed_.sha},
                                     {"Port", std::to_string(blocks.port())}}));
    const int32_t info = page.callInt(
        "Mail_GetResumeInfo", {int32Variant(10001), text(cookie), text(sid), text(cgiHost),
                               int32Variant(cgiPort), text(registered.fileIndex), int32Variant(6)});
    EXPECT_EQ(info, 857);
    const int answered = page.waitForEvent(6, info);
    ASSERT_GE(answered, 0);
    const Event resume = page.events()[answered];
    EXPECT_EQ(resume.key, kKey);
    EXPECT_EQ(resume.path, path);
    EXPECT_EQ(resume.sha, signed_.sha);
    EXPECT_EQ(resume.fileIndex, kIndex);
    EXPECT_EQ(resume.port, blocks.port());

    // Found by user data, the user data read and replaced by local id.
    EXPECT_EQ(page.callInt("GetLocalIDbyUserData",
                           {stringVariant("upload"), stringVariant("UploadFile")}),
              upload);
    EXPECT_EQ(
        page.callInt("GetLocalIDbyUserData", {stringVariant("sign me"), stringVariant("FileSign")}),
        sign);
    EXPECT_EQ(page.callInt("GetLocalIDbyUserData",
                           {int32Variant(6), stringVariant("Mail_GetResumeInfo")}),
              info);
    EXPECT_EQ(page.callInt("GetLocalIDbyUserData",
                           {int32Variant(5), stringVariant("Mail_CreateFile")}),
              create);
    // The resumed upload is the oldest upload whose user data is Null.
    EXPECT_EQ(page.callInt("GetLocalIDbyUserData", {nullVariant(), stringVariant("ResumeFile")}),
              resumed);
    EXPECT_EQ(page.callInt("GetLocalIDbyUserData", {nullVariant(), stringVariant("UploadFile")}),
              resumed);
    EXPECT_EQ(page.callInt("GetLocalIDbyUserData",
                           {stringVariant("report"), stringVariant("Mail_UpdateProgress")}),
              0);
    EXPECT_EQ(
        page.callInt("GetLocalIDbyUserData", {stringVariant("upload"), stringVariant("FileSign")}),
        0);
    EXPECT_EQ(page.callValue("UserDatabyLocalID", {int32Variant(upload)}).stringValue, "upload");
    EXPECT_EQ(page.callValue("UserDatabyLocalID", {int32Variant(upload), int32Variant(77)}).type,
              NPVariantType_Void);
    EXPECT_EQ(page.callValue("UserDatabyLocalID", {hvzuntest::doubleVariant(upload)}).intValue, 77);
    EXPECT_EQ(page.callInt("StopUpload", {int32Variant(sign)}), -1) << "a signing is no upload";

    // "EventParam" holds the last event delivered.
    NPVariant last;
    ASSERT_TRUE(host().getProperty(page.object(), "EventParam", &last));
    ASSERT_EQ(last.type, NPVariantType_Object);
    EXPECT_EQ(hvzuntest::readEvent(last.value.objectValue).type, 6);
    host().releaseVariant(&last);

    // Released objects are gone.
    for (const int32_t id : {sign, create, upload, resumed, info})
        EXPECT_EQ(page.callInt("ReleaseLocal", {int32Variant(id)}), 0);
    EXPECT_EQ(page.callInt("StopUpload", {int32Variant(upload)}), -1);
    EXPECT_EQ(page.callValue("UserDatabyLocalID", {int32Variant(upload)}).type, NPVariantType_Void);
    EXPECT_EQ(page.callInt("GetLocalIDbyUserData",
                           {stringVariant("upload"), stringVariant("UploadFile")}),
              0);
}

// A page cannot make an upload allocate what it likes: the block size is
// held to 64 MiB, while the property keeps the page's value.
TEST_F(HvzunUpload, BlockSizeIsBounded)
{
    const std::string source = pattern(100000);
    const std::string path = testsupport::tmpDir() + "/bounded.bin";
    testsupport::writeFile(path, source);
    Page page;
    ASSERT_TRUE(page.listen());
    ASSERT_TRUE(page.set("BlockSize", int32Variant(INT32_MAX)));
    EXPECT_EQ(page.get("BlockSize").intValue, INT32_MAX);
    host().resetLargestAllocation();
    const int32_t upload = page.callInt(
        "UploadFile", {text(blocks.host()), int32Variant(blocks.port()), stringVariant(kKey),
                       text(sha1Of(source)), stringVariant(kIndex), text(path), nullVariant()});
    const int done = page.waitForEvent(3, upload);
    ASSERT_GE(done, 0);
    EXPECT_EQ(page.events()[done].error, 0);
    EXPECT_EQ(blocks.file(kKey), source);
    EXPECT_LE(host().largestAllocation(), 64u << 20);
}

// The page's function may release an upload inside the upload's own event:
// the release waits for the upload's thread, which never waits for the
// page, so nothing deadlocks and the upload ends without a final event.
TEST_F(HvzunUpload, ReleaseInsideAnEventDoesNotDeadlock)
{
    const std::string source = pattern(8 * kBlock);
    const std::string path = testsupport::tmpDir() + "/release.bin";
    testsupport::writeFile(path, source);
    blocks.setDecider([](const fakeservice::BlockRequest&) { return Behaviour::accept(20); });

    Page page;
    ASSERT_TRUE(page.listen());
    page.set("BlockSize", int32Variant(kBlock));
    page.set("BreakSize", int32Variant(kPiece));
    int32_t releasedBy = -12345;
    page.hook = [&](const Event& e, NPObject*) {
        if (e.type != 4 || releasedBy != -12345)
            return;
        NPVariant result;
        NPVariant id = int32Variant(e.localId);
        ASSERT_TRUE(host().invoke(page.object(), "ReleaseLocal", {id}, &result));
        releasedBy = result.value.intValue;
    };
    const int32_t upload = page.callInt(
        "UploadFile", {text(blocks.host()), int32Variant(blocks.port()), stringVariant(kKey),
                       text(sha1Of(source)), stringVariant(kIndex), text(path), nullVariant()});
    ASSERT_GT(upload, 0);
    ASSERT_TRUE(runUntil([&] { return releasedBy != -12345; }));
    EXPECT_EQ(releasedBy, 0);
    settle(300);
    EXPECT_EQ(count(page.events(), 3), 0);
    EXPECT_EQ(page.callInt("StopUpload", {int32Variant(upload)}), -1);
}

// Without "OnEvent" the events of a signing that runs to its end (progress
// and the final one) are dropped; setting it later replays nothing, and
// "EventParam" still shows no event.
TEST_F(HvzunUpload, EventsWithoutHandlerAreDropped)
{
    const std::string path = testsupport::tmpDir() + "/unheard.bin";
    testsupport::writeFile(path, pattern(4 << 20));
    Page page;
    const size_t held = host().outstandingAllocations();
    const size_t allocations = host().callCount("NPN_MemAlloc");
    const int32_t sign = page.callInt("FileSign", {text(path), stringVariant("unheard")});
    ASSERT_GT(sign, 0);
    // The signing's read buffer was taken and given back: it has read the
    // file to its end (only the user data's string is still held), and its
    // final event follows at once.
    ASSERT_TRUE(runUntil([&] {
        return host().callCount("NPN_MemAlloc") >= allocations + 2 &&
               host().outstandingAllocations() == held + 1;
    }));
    settle(300);  // the events it posted arrive and find no handler
    ASSERT_TRUE(page.listen());
    settle(100);
    EXPECT_TRUE(page.events().empty());
    NPVariant last;
    ASSERT_TRUE(host().getProperty(page.object(), "EventParam", &last));
    EXPECT_EQ(hvzuntest::readEvent(last.value.objectValue).type, 0) << "an unheard event was kept";
    host().releaseVariant(&last);
    EXPECT_EQ(page.callInt("ReleaseLocal", {int32Variant(sign)}), 0);
}

// An instance ends while a signing and an upload are in flight and events
// wait in the browser's queue, and the browser frees every object of the
// instance right after NPP_Destroy, also those the page still holds: the
// steps are stopped, the queued events never reach the page, and nothing of
// the instance is used afterwards (the browser would record it).
TEST_F(HvzunUpload, InstanceEndsWithWorkInFlight)
{
    host().freeObjectsAtDestroy(true);
    const std::string big = testsupport::tmpDir() + "/big.bin";
    testsupport::writeFile(big, "");
    ASSERT_EQ(truncate(big.c_str(), 512LL << 20), 0);  // long to sign
    const std::string path = testsupport::tmpDir() + "/flight.bin";
    testsupport::writeFile(path, pattern(16 * kBlock));
    blocks.setDecider([](const fakeservice::BlockRequest&) { return Behaviour::accept(200); });

    auto page = std::make_unique<Page>();
    ASSERT_TRUE(page->listen());
    page->set("BlockSize", int32Variant(kBlock));
    page->set("BreakSize", int32Variant(kPiece));
    // The page keeps an event object and a second plug-in object too.
    NPObject* keptEvent = nullptr;
    keepFirstEvent(*page, keptEvent);
    NPVariant second;
    ASSERT_NO_FATAL_FAILURE(makeSecondObject(*page, &second));
    NPVariant result;
    ASSERT_TRUE(host().invoke(second.value.objectValue, "FileSign",
                              {text(big), stringVariant("second's")}, &result));

    const int32_t sign = page->callInt("FileSign", {text(big), stringVariant("kept")});
    const int32_t upload =
        page->callInt("UploadFile", {text(blocks.host()), int32Variant(blocks.port()),
                                     stringVariant(kKey), stringVariant("00ff"),
                                     stringVariant(kIndex), text(path), stringVariant("kept too")});
    ASSERT_GT(sign, 0);
    ASSERT_GT(upload, 0);
    ASSERT_TRUE(runUntil([&] { return keptEvent && count(page->eventsOf(upload), 4) > 0; }));
    // More events pile up in the queue while the loop does not run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t calls = page->onEvent()->calls.size();

    page->destroyHolding();
    EXPECT_EQ(host().liveObjectCount(page->npp()), 0u);
    expectHeardFromNoMore(*page, calls, 500);
    page.reset();
}

// A page value that is a plug-in object: a second object that only its
// own signing's user data keeps alive (it has no "OnEvent", so no event
// keeps a copy). The instance's end releases it without using it after it
// has gone.
TEST_F(HvzunUpload, InstanceEndsWithAnObjectHeldByItsOwnUserData)
{
    const std::string path = testsupport::tmpDir() + "/abc";
    testsupport::writeFile(path, "abc");
    auto page = std::make_unique<Page>();
    NPVariant second;
    ASSERT_TRUE(host().table().construct(page->npp(), page->object(), nullptr, 0, &second));
    NPObject* const other = second.value.objectValue;
    NPVariant result;
    ASSERT_TRUE(host().invoke(other, "FileSign", {text(path), second}, &result));
    ASSERT_GT(result.value.intValue, 0);
    host().release(other);  // alive now through its signing's user data only
    settle(200);
    EXPECT_TRUE(host().isLive(other));
    page.reset();
    EXPECT_FALSE(host().isLive(other));
}

}  // namespace
