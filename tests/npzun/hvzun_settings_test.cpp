// What the page gives reaches the work it starts, through the built
// libhvzun.so in the test browser: the upload settings "TimeOut",
// "RetryTime", "RetrySpan" and "BreakSize" (each against its default), the
// retry budget of every new run, the progress events' byte counts, the
// registration's form, and the progress reports' file keys in the pool.
#include "tests/npzun/hvzun_service.h"
#include "tests/support/files.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace hvzuntest;
using fakeservice::Fields;

std::vector<Event> ofType(const std::vector<Event>& events, int32_t type)
{
    std::vector<Event> out;
    for (const Event& e : events) {
        if (e.type == type)
            out.push_back(e);
    }
    return out;
}

constexpr int32_t kIoTimeoutError = -5990;  // NSPR's PR_IO_TIMEOUT_ERROR

class HvzunSettings : public HvzunServiceTest {
protected:
    void SetUp() override
    {
        HvzunTest::SetUp();
        ASSERT_TRUE(cgi.listening());
        path = testsupport::tmpDir() + "/settings.bin";
        testsupport::writeFile(path, std::string(3 * kBlock + 100, 's'));
    }
    void TearDown() override
    {
        blocks.stop();
        EXPECT_TRUE(runUntil([] { return host().outstandingAllocations() == 0; }, 20000));
        HvzunTest::TearDown();
    }

    int32_t upload(Page& page, const std::string& server, int port)
    {
        return page.callInt("UploadFile", {text(server), int32Variant(port), stringVariant(kKey),
                                           stringVariant("00ff"), stringVariant(kIndex),
                                           text(path), nullVariant()});
    }

    std::string path;
};

// "TimeOut": a server that never answers ends the upload after the page's
// time-out (the default would wait 30 s per attempt).
TEST_F(HvzunSettings, TimeOutReachesTheUpload)
{
    blocks.setDecider([](const fakeservice::BlockRequest&) { return Behaviour::of(Behaviour::Silent); });
    Page page;
    ASSERT_TRUE(page.listen());
    ASSERT_TRUE(page.set("TimeOut", int32Variant(300)));
    ASSERT_TRUE(page.set("RetryTime", int32Variant(1)));
    const int32_t id = upload(page, blocks.host(), blocks.port());
    const int done = page.waitForEvent(3, id, 10000);
    ASSERT_GE(done, 0) << "the page's time-out was not used";
    EXPECT_EQ(page.events()[done].error, kIoTimeoutError);
}

// "RetryTime" and "RetrySpan": a server that refuses every block gets the
// page's number of attempts, the page's pause apart (the defaults are 3
// attempts 500 ms apart).
TEST_F(HvzunSettings, RetryTimeAndRetrySpanReachTheUpload)
{
    blocks.setDecider([](const fakeservice::BlockRequest&) { return Behaviour::refuse(7); });
    Page page;
    ASSERT_TRUE(page.listen());
    ASSERT_TRUE(page.set("RetryTime", int32Variant(2)));
    ASSERT_TRUE(page.set("RetrySpan", int32Variant(1500)));
    const int32_t id = upload(page, blocks.host(), blocks.port());
    ASSERT_TRUE(blocks.waitForRequests(1, 10000));
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(blocks.waitForRequests(2, 10000));
    const auto gap = Clock::now() - first;
    EXPECT_GE(gap, std::chrono::milliseconds(1000)) << "not the page's pause";
    const int done = page.waitForEvent(3, id, 10000);
    ASSERT_GE(done, 0);
    EXPECT_EQ(page.events()[done].error, 32260000 + 7);
    settle(200);
    EXPECT_EQ(blocks.requestCount(), 2u) << "not the page's number of attempts";
}

// Every run starts with the whole retry budget: a run that used it up, then
// a restarted one that survives one refusal.
TEST_F(HvzunSettings, EveryRunHasTheWholeRetryBudget)
{
    testsupport::writeFile(path, std::string(1000, 'r'));
    blocks.script({Behaviour::refuse(7), Behaviour::refuse(7), Behaviour::refuse(7)});
    Page page;
    ASSERT_TRUE(page.listen());
    ASSERT_TRUE(page.set("RetryTime", int32Variant(2)));
    ASSERT_TRUE(page.set("RetrySpan", int32Variant(0)));
    const int32_t id = upload(page, blocks.host(), blocks.port());
    ASSERT_GE(page.waitForEvent(3, id), 0);
    ASSERT_EQ(ofType(page.events(), 3).back().error, 32260000 + 7);
    ASSERT_TRUE(runUntil([&] { return page.callInt("ResumeFileLocal", {int32Variant(id)}) == 0; }));
    ASSERT_TRUE(runUntil([&] { return ofType(page.events(), 3).size() == 2; }));
    EXPECT_EQ(ofType(page.events(), 3).back().error, 0) << "the second run had no retry left";
    EXPECT_EQ(blocks.requestCount(), 4u);
}

// "BreakSize": a server that takes nothing in makes the sending wait inside
// a block; progress has come piece by piece up to there (the default sends
// the block whole, with no progress before it has gone).
TEST_F(HvzunSettings, BreakSizeReachesTheUpload)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // never accepts: nothing is read
    const int32_t block = 16 << 20;
    testsupport::writeFile(path, std::string(block, 'b'));
    {
        Page page;
        ASSERT_TRUE(page.listen());
        ASSERT_TRUE(page.set("BlockSize", int32Variant(block)));
        ASSERT_TRUE(page.set("BreakSize", int32Variant(kPiece)));
        ASSERT_TRUE(page.set("RetryTime", int32Variant(1)));
        const int32_t id = upload(page, "127.0.0.1", ntohs(address.sin_port));
        ASSERT_GE(page.waitForEvent(4, id, 10000), 0) << "no progress inside the block";
        for (const Event& e : ofType(page.events(), 4)) {
            EXPECT_GT(e.processed, 0);
            EXPECT_LT(e.processed, block);
            EXPECT_EQ(e.processed % kPiece, 0) << e.processed;
        }
    }
    ::close(listener);  // the waiting send fails and the upload ends
}

// The progress events count the bytes sent: piece by piece, never back,
// never past the file, the file's size beside them; the final one says all.
TEST_F(HvzunSettings, ProgressEventsCountTheBytesSent)
{
    blocks.setDecider([](const fakeservice::BlockRequest&) { return Behaviour::accept(30); });
    const int32_t size = 3 * kBlock + 100;
    Page page;
    ASSERT_TRUE(page.listen());
    ASSERT_TRUE(page.set("BlockSize", int32Variant(kBlock)));
    ASSERT_TRUE(page.set("BreakSize", int32Variant(kPiece)));
    const int32_t id = upload(page, blocks.host(), blocks.port());
    const int done = page.waitForEvent(3, id);
    ASSERT_GE(done, 0);
    EXPECT_EQ(page.events()[done].error, 0);
    EXPECT_EQ(page.events()[done].processed, size);
    EXPECT_EQ(page.events()[done].fileSize, size);
    const std::vector<Event> progress = ofType(page.eventsOf(id), 4);
    ASSERT_FALSE(progress.empty());
    int32_t last = 0;
    for (const Event& e : progress) {
        EXPECT_GT(e.processed, last) << "progress that did not move";
        EXPECT_TRUE(e.processed % kPiece == 0 || e.processed == size) << e.processed;
        EXPECT_EQ(e.fileSize, size);
        last = e.processed;
    }
    EXPECT_EQ(last, size);
    // Each block's reply waits 30 ms, so each block's end is seen.
    for (int32_t end : {kBlock, 2 * kBlock, 3 * kBlock}) {
        bool seen = false;
        for (const Event& e : progress)
            seen = seen || e.processed == end;
        EXPECT_TRUE(seen) << end;
    }
}

// The registration posts the page's values in the service's order.
TEST_F(HvzunSettings, RegistrationFormHasThePagesValuesInOrder)
{
    cgi.script(CgiReply::retCode(0, {{"Key", kKey}, {"FilePath", kIndex}, {"IP", "127.0.0.1"},
                                     {"Port", "9"}}));
    Page page;
    ASSERT_TRUE(page.listen());
    const int32_t id = page.callInt(
        "Mail_CreateFile", {int32Variant(10001), stringVariant("c=1"), stringVariant("sid-9"),
                            text(cgi.host()), int32Variant(cgi.port()), text(path),
                            stringVariant("m5"), stringVariant("s1"), stringVariant("s3"),
                            nullVariant()});
    const int done = page.waitForEvent(5, id);
    ASSERT_GE(done, 0);
    EXPECT_EQ(page.events()[done].error, 0);
    ASSERT_EQ(cgi.requests().size(), 1u);
    const Fields expected = {{"uin", "10001"}, {"sid", "sid-9"},
                             {"path", path},   {"size", std::to_string(3 * kBlock + 100)},
                             {"md5", "m5"},    {"sha", "s1"},
                             {"sha3", "s3"}};
    EXPECT_EQ(cgi.requests()[0].formFields(), expected);
    EXPECT_EQ(cgi.requests()[0].requestLine.rfind("POST ", 0), 0u);
    EXPECT_NE(cgi.requests()[0].requestLine.find("/cgi-bin/zunCreatefile"), std::string::npos);
}

// Progress reports wait under their file keys: while the worker is busy,
// reports for A, B, A leave A (with the values of the last) and B.
TEST_F(HvzunSettings, ProgressReportsWaitUnderTheirFileKeys)
{
    CgiReply slow = CgiReply::retCode(0);
    slow.delayMs = 800;
    cgi.script(slow);
    Page page;
    ASSERT_TRUE(page.listen());
    const auto report = [&](const char* key, int32_t uploaded) {
        return page.callInt("Mail_UpdateProgress",
                            {int32Variant(1), stringVariant("c=1"), stringVariant("sid"),
                             text(cgi.host()), int32Variant(cgi.port()), stringVariant(key),
                             int32Variant(uploaded), int32Variant(100), nullVariant()});
    };
    const int32_t busy = report("X", 1);
    ASSERT_TRUE(cgi.waitForRequests(1, 5000));
    const int32_t firstA = report("A", 2);
    const int32_t b = report("B", 3);
    const int32_t lastA = report("A", 4);
    for (int32_t id : {busy, b, lastA})
        ASSERT_GE(page.waitForEvent(7, id), 0) << id;
    settle(200);
    EXPECT_TRUE(page.eventsOf(firstA).empty()) << "a replaced report was sent";
    const auto requests = cgi.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].field("filekey"), "A");
    EXPECT_EQ(requests[1].field("uploadsize"), "4");
    EXPECT_EQ(requests[2].field("filekey"), "B");
    EXPECT_EQ(requests[2].field("uploadsize"), "3");
}

}  // namespace
