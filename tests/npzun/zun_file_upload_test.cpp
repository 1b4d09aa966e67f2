// The block upload step against the fake block server on loopback: blocks,
// pieces and progress, each kind of reply, retries, stops and resumption,
// large files, and the block header in browser memory.
#include "step_harness.h"

#include "blockserver.h"
#include "npzun/zunBlockBudget.h"
#include "npzun/zunBlockProtocol.h"
#include "npzun/zunFileUpload.h"
#include "npzun/zunHash.h"
#include "vx/vx_tools.h"

#include <prerror.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

using fakeservice::Behaviour;
using fakeservice::BlockServer;
using zuntest::ev;
using zuntest::Event;
using zuntest::StepGuard;

namespace {

const std::string kKey = "0a0b";
// Forty hex digits, so 20 bytes. The tests send this same value with files of quite different
// content and only check that it arrives unchanged; it need not be the digest of the file.
const std::string kSha = "a9993e364706816aba3e25717850c26c9cd0d89d";

// The digest in the hex form the step puts into its Cookie header. The tests compare the two as
// text, so both sides must write the digits in the same case, which is why this goes through
// byte2hexstr.
std::string md5Hex(const std::string& bytes)
{
    MD5_CTX md5;
    md5_init(&md5);
    md5_update(&md5, reinterpret_cast<const unsigned char*>(bytes.data()), unsigned(bytes.size()));
    unsigned char digest[MD5_DIGEST_BYTES];
    md5_final(digest, &md5);
    return vx::CTools::byte2hexstr(digest, sizeof digest);
}

// The value as four bytes, highest first, whatever the byte order of the machine: htonl turns the
// integer round and its memory is then copied as it lies. 5 becomes 00 00 00 05.
std::string be32(uint32_t v)
{
    const uint32_t n = htonl(v);
    return std::string(reinterpret_cast<const char*>(&n), 4);
}

// A finishing reply sent chunked: the 16-byte reply header and the 5-byte
// payload in chunks of their own.
std::string chunkedFinishReply(uint32_t next)
{
    // The last word of the header is the length of the payload: one flag byte and a four-byte
    // offset make 5. Chunk sizes are written in hex, so the "10" below announces these 16 bytes. A
    // change to either part has to change both its chunk size and this word.
    const std::string head = be32(zunblock::kMagic) + be32(0) + be32(0) + be32(5);
    const std::string payload = std::string(1, '\1') + be32(next);
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + head + "\r\n5\r\n" +
           payload + "\r\n0\r\n\r\n";
}

// A short retry pause and a 5 s time-out keep failing cases quick. The other fields stay at their
// defaults, and the tests lean on these: blocks of 1048576 bytes and an end after the third failed
// attempt.
uploadParam_t fastParam()
{
    uploadParam_t param;
    param.nRetrySpan = 20;
    param.nTimeOut = 5000;
    return param;
}

class FileUploadTest : public zuntest::StepTest {
protected:
    // Gives back a raw pointer that the caller owns; each caller hands it straight to a StepGuard.
    // A null server means the fixture's own and port 0 means that server's port. The observer is
    // attached here, before any run can start, so no event is missed.
    CZunFileUpload* makeUpload(const std::string& path, uint32_t offset = 0,
                               const uploadParam_t& param = fastParam(),
                               const std::string& key = kKey, BlockServer* to = nullptr,
                               unsigned port = 0)
    {
        BlockServer& s = to ? *to : server;
        auto* upload = new CZunFileUpload(param, s.host(), port ? port : s.port(), key, kSha,
                                          "fileindex", path, offset);
        upload->Attach(&observer);
        return upload;
    }
    // Runs an upload to its end (against the fixture's server unless
    // another is named) and answers its events.
    std::vector<Event> upload(const std::string& path, uint32_t offset = 0,
                              const uploadParam_t& param = fastParam(),
                              const std::string& key = kKey, BlockServer* to = nullptr)
    {
        // Cleared first, so that the answer holds the events of this run alone even when a test
        // uploads several times.
        observer.clear();
        StepGuard<CZunFileUpload> step(makeUpload(path, offset, param, key, to));
        EXPECT_TRUE(step.run());
        return observer.events();
    }

    // Exactly one final event, last; everything before it progress.
    static void expectOneFinalEvent(const std::vector<Event>& events)
    {
        // Type 4 is progress and type 3 the final event. The check for an empty list comes first
        // because back() needs an element.
        ASSERT_FALSE(events.empty());
        for (std::size_t i = 0; i + 1 < events.size(); ++i)
            EXPECT_EQ(events[i].type, 4u) << "event " << i;
        EXPECT_EQ(events.back().type, 3u);
    }

    // A new one for each test, since gtest builds the fixture anew, so request and connection
    // counts start at 0. Tests that loop over cases and need exact counts make a server of their
    // own per case.
    BlockServer server;
};

TEST_F(FileUploadTest, ThreeBlocksOverOneConnection)
{
    const std::string bytes = zuntest::randomBytes(2621440, 11);
    const std::string path = zuntest::writeFile("upload_three", bytes);
    const auto events = upload(path);

    // 2621440 bytes are two and a half blocks of 1048576. Progress is the end position of what has
    // been sent, so the third event stops at the file's size rather than at 3145728, and the final
    // event repeats that position.
    const std::vector<Event> expected = {
        ev(4, 0, 0, 1048576, 2621440), ev(4, 0, 0, 2097152, 2621440), ev(4, 0, 0, 2621440, 2621440),
        ev(3, 0, 0, 2621440, 2621440)};
    EXPECT_EQ(events, expected);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const uint32_t offsets[] = {0, 1048576, 2097152};
    const uint32_t lengths[] = {1048576, 1048576, 524288};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        const auto& r = requests[i];
        EXPECT_EQ(r.problem, "");
        EXPECT_EQ(r.connection, 0);
        EXPECT_EQ(r.offset, offsets[i]);
        EXPECT_EQ(r.length, lengths[i]);
        EXPECT_EQ(r.fileSize, 2621440u);
        EXPECT_EQ(r.key, kKey);
        EXPECT_EQ(r.sha, kSha);
        EXPECT_EQ(r.requestLine, "POST /zun_handler HTTP/1.1");
        // The digest covers the one block of this request, not the file and not the block header
        // in front of it.
        EXPECT_EQ(r.header("Cookie"), "md5=" + md5Hex(bytes.substr(offsets[i], lengths[i])));
        EXPECT_EQ(r.header("Host"), "127.0.0.1");
        EXPECT_EQ(r.header("Connection"), "Keep-Alive");
        EXPECT_EQ(r.header("User-Agent"), "HVZUNPlugin");
        EXPECT_EQ(r.header("Accept"), "*/*");
        EXPECT_EQ(r.header("Cache-Control"), "no-cache");
        // The body is the block header followed by the block. The header takes 54 bytes with this
        // key of 2 bytes and SHA of 20, so the first request announces 1048630 and the last
        // 524342. A longer key would change the 54.
        EXPECT_EQ(r.header("Content-Length"), std::to_string(54 + lengths[i]));
    }
    EXPECT_EQ(server.file(kKey), bytes);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(FileUploadTest, TheServerMayNameAnyOtherOffset)
{
    // Back to an offset inside a sent block, then forward past a block: each
    // request carries the bytes at its own offset, read ahead or not.
    const std::string bytes = zuntest::randomBytes(2621440, 19);
    const std::string path = zuntest::writeFile("upload_offsets", bytes);
    // The route is 0, 1048576, back to 524288, on to 1572864, ahead to 2500000. The block at
    // 524288 ends at 1572864, which is where the plain accept sends the step next. Each of the two
    // redirected offsets is asked for once, so the jumps do not repeat.
    server.setDecider([](const fakeservice::BlockRequest& r) {
        if (r.offset == 1048576)
            return Behaviour::of(Behaviour::Offset, 524288);
        if (r.offset == 1572864)
            return Behaviour::of(Behaviour::Offset, 2500000);
        return Behaviour::accept();
    });
    const auto events = upload(path);
    expectOneFinalEvent(events);
    EXPECT_EQ(events.back(), ev(3, 0, 0, 2621440, 2621440));
    const auto requests = server.requests();
    const uint32_t offsets[] = {0, 1048576, 524288, 1572864, 2500000};
    ASSERT_EQ(requests.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const auto& r = requests[i];
        EXPECT_EQ(r.offset, offsets[i]);
        // The block at 1572864 is a full one that ends exactly at the file's size; the one at
        // 2500000 has only 121440 bytes left.
        EXPECT_EQ(r.length, std::min<uint32_t>(1048576, 2621440 - offsets[i]));
        // Offset and bytes are checked separately: a step that kept the block it had read ahead
        // after a jump would name the right offset and send the wrong bytes. The digest below is
        // taken from the received block, so it would not show that by itself.
        EXPECT_EQ(r.block, bytes.substr(r.offset, r.length));
        EXPECT_EQ(r.header("Cookie"), "md5=" + md5Hex(r.block));
    }
    EXPECT_EQ(server.file(kKey), bytes);
}

TEST_F(FileUploadTest, PiecesFollowTheBreakSize)
{
    const std::string bytes = zuntest::randomBytes(2621440, 12);
    const std::string path = zuntest::writeFile("upload_pieces", bytes);
    struct Case {
        int32_t breakSize;
        uint32_t piece;  // expected piece size
    };
    // A break size larger than the block is cut to the block, and zero or a negative one means the
    // block goes out in one piece.
    const Case cases[] = {{262144, 262144}, {2000000, 1048576}, {0, 1048576}, {-5, 1048576}};
    for (const Case& c : cases) {
        SCOPED_TRACE("BreakSize " + std::to_string(c.breakSize));
        uploadParam_t param = fastParam();
        param.nBreakSize = c.breakSize;
        const auto events = upload(path, 0, param);
        std::vector<Event> expected;
        for (uint32_t block = 0; block < 2621440; block += 1048576) {
            const uint32_t end = std::min<uint32_t>(block + 1048576, 2621440);
            // Runs until one piece past the end, so that a last piece shorter than the others
            // still gives an event, cut to the end by min. For the block from 2097152 with pieces
            // of 1048576, at is 3145728 once and the event says 2621440. With pieces of 262144 the
            // three blocks give 4, 4 and 2 events.
            for (uint32_t at = block + c.piece; at < end + c.piece; at += c.piece)
                expected.push_back(ev(4, 0, 0, std::min(at, end), 2621440));
        }
        expected.push_back(ev(3, 0, 0, 2621440, 2621440));
        EXPECT_EQ(events, expected);
    }
    EXPECT_EQ(server.file(kKey), bytes);
}

TEST_F(FileUploadTest, EachReplyGivesItsEventErrorAndStep)
{
    const std::string path = zuntest::writeFile("upload_reply", zuntest::randomBytes(100000, 13));
    struct Case {
        const char* what;
        // These replies are used up first; after them the decider built from the next field
        // answers.
        std::vector<Behaviour> once;      // scripted for the first requests
        std::function<Behaviour()> then;  // every later request (null: accept)
        Event final;
        std::size_t requests;
        int connections;
        int32_t timeOut = 5000;
        std::string key = kKey;
        uint32_t offset = 0;
    };
    // Takes the behaviour by value and copies it into the closure, which outlives this call.
    auto alwaysOf = [](Behaviour b) { return [b] { return b; }; };
    const Behaviour closed = Behaviour::of(Behaviour::CloseBeforeReply);
    // Each failed attempt costs a new connection, so lasting failures show three. A reply without
    // payload is no failure: the block goes again on the same connection, giving two requests on
    // one. The odd key and the resume at the end fail after connecting but before sending, hence
    // three connections and no request. Processed counts bytes sent, not bytes accepted, so a
    // refused block still shows 100000. The refusal code 7 comes back added to 32260000.
    const Case cases[] = {
        {"closed before the reply, then taken",
         {closed},
         nullptr,
         ev(3, 0, 0, 100000, 100000),
         2,
         2},
        {"closed before the reply every time",
         {},
         alwaysOf(closed),
         ev(3, PR_END_OF_FILE_ERROR, 1015, 100000, 100000),
         3,
         3},
        {"finish flag 2",
         {},
         alwaysOf(Behaviour::of(Behaviour::FinishFlag, 2)),
         ev(3, 92260002, 1017, 100000, 100000),
         3,
         3},
        {"same offset",
         {},
         alwaysOf(Behaviour::of(Behaviour::SameOffset)),
         ev(3, 92260004, 1019, 100000, 100000),
         3,
         3},
        {"refused",
         {},
         alwaysOf(Behaviour::refuse(7)),
         ev(3, 32260007, 1018, 100000, 100000),
         3,
         3},
        {"16-byte reply without payload, then taken",
         {Behaviour::of(Behaviour::NoPayload)},
         nullptr,
         ev(3, 0, 0, 100000, 100000),
         2,
         1},
        {"short body",
         {},
         alwaysOf(Behaviour::of(Behaviour::ShortBody, 10)),
         ev(3, 92260002, 1017, 100000, 100000),
         3,
         3},
        {"garbage body",
         {},
         alwaysOf(Behaviour::of(Behaviour::GarbageBody)),
         ev(3, 92260002, 1017, 100000, 100000),
         3,
         3},
        {"status code not a number",
         {},
         alwaysOf(Behaviour::rawReply("HTTP/1.1 x200 OK\r\nContent-Length: 21\r\n\r\n")),
         ev(3, 92260002, 1016, 100000, 100000),
         3,
         3},
        {"silent server",
         {},
         alwaysOf(Behaviour::of(Behaviour::Silent)),
         ev(3, PR_IO_TIMEOUT_ERROR, 1015, 100000, 100000),
         3,
         3,
         300},
        {"slow reply within the time-out",
         {Behaviour::accept(300)},
         nullptr,
         ev(3, 0, 0, 100000, 100000),
         1,
         1},
        {"odd key: no header, no bytes sent",
         {},
         nullptr,
         ev(3, 92260003, 1011, 0, 100000),
         0,
         3,
         5000,
         "0a0"},
        {"resumed at the end of the file",
         {},
         nullptr,
         ev(3, 92260001, 1009, 100000, 100000),
         0,
         3,
         5000,
         kKey,
         100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockServer s;
        s.script(c.once);
        if (c.then) {
            const auto then = c.then;
            s.setDecider([then](const fakeservice::BlockRequest&) { return then(); });
        }
        uploadParam_t param = fastParam();
        param.nTimeOut = c.timeOut;
        const auto events = upload(path, c.offset, param, c.key, &s);
        expectOneFinalEvent(events);
        EXPECT_EQ(events.back(), c.final);
        EXPECT_EQ(s.requestCount(), c.requests);
        // A connect can succeed before the server has accepted and counted it, above all where no
        // request follows. The wait lets the count catch up; the comparison after it still catches
        // one too many.
        s.waitForConnections(c.connections, 2000);
        EXPECT_EQ(s.connectionCount(), c.connections);
    }
}

TEST_F(FileUploadTest, RetriesCountFailuresOverTheWholeRun)
{
    const std::string path =
        zuntest::writeFile("upload_retries", zuntest::randomBytes(2621440, 14));
    const Behaviour close = Behaviour::of(Behaviour::CloseBeforeReply);
    // A success does not clear the count of failures. Block 0 fails and is taken, block 1 fails
    // and is taken, and the failure of block 2 is the third, which ends the run after five
    // requests. Counted per block, it would have been the first and the upload would have gone on.
    server.script({close, Behaviour::accept(), close, Behaviour::accept(), close});
    const auto events = upload(path);
    expectOneFinalEvent(events);
    EXPECT_EQ(events.back(), ev(3, PR_END_OF_FILE_ERROR, 1015, 2621440, 2621440));
    EXPECT_EQ(server.requestCount(), 5u);

    uploadParam_t once = fastParam();
    // The number counts attempts, not repeats after the first: with 1, the first failure is
    // already the end.
    once.nRetryTime = 1;
    BlockServer s;
    s.script({close});
    const auto onlyTry = upload(path, 0, once, kKey, &s);
    ASSERT_FALSE(onlyTry.empty());
    EXPECT_EQ(onlyTry.back(), ev(3, PR_END_OF_FILE_ERROR, 1015, 1048576, 2621440));
    EXPECT_EQ(s.requestCount(), 1u);
}

// Holds the step's thread inside one event until the test thread has
// raised the stop flag.
class StopAt {
public:
    explicit StopAt(std::function<bool(const Event&)> when) : m_when(std::move(when)) {}
    // Runs on the step's thread for each event. Only the first match holds it; a resumed run that
    // passes the same position again goes straight through. The wait releases the mutex, which
    // lets stop() in, and its limit of 10 s keeps a failed test from hanging.
    void operator()(const Event& e)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_fired || !m_when(e))
            return;
        m_fired = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_stopped; });
    }
    // Test thread: waits for the event, stops the step, lets it go on.
    void stop(vx::nspr::CThread& step)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_fired; }));
        // The step's thread is still inside the event here, so a stop that waits 0 answers -2, not
        // yet ended. The mutex is held meanwhile, and the thread needs it to leave its wait; a
        // stop that waited for the thread at this point would only sit out its time.
        EXPECT_EQ(step.StopThread(0), -2);
        m_stopped = true;
        m_changed.notify_all();
    }

private:
    std::function<bool(const Event&)> m_when;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_fired = false, m_stopped = false;
};

TEST_F(FileUploadTest, AStopMidBlockSendsNoFinalEventAndAResumeGoesOnFromTheAcceptedOffset)
{
    const std::string bytes = zuntest::randomBytes(2621440, 15);
    const std::string path = zuntest::writeFile("upload_stop", bytes);
    uploadParam_t param = fastParam();
    param.nBreakSize = 262144;
    StopAt stopAt([](const Event& e) { return e.type == 4 && e.processed == 1572864; });
    // Passed by reference because the object holds a mutex and cannot be copied, and because
    // stop() must work on the same flags. It is declared before the step, so it outlives the
    // step's thread.
    observer.onEvent = std::ref(stopAt);
    StepGuard<CZunFileUpload> step(makeUpload(path, 0, param));
    ASSERT_EQ(step->RunThread(), 0);
    stopAt.stop(*step);
    ASSERT_TRUE(step.waitFinished());

    auto events = observer.events();
    ASSERT_EQ(events.size(), 6u);  // four pieces of the first block, two of the second
    EXPECT_EQ(events.back(), ev(4, 0, 0, 1572864, 2621440));
    // The position to resume from is the last one the server accepted, not the last byte sent:
    // 1572864 bytes had gone out, but the second block was cut in half and has to be sent again
    // from its start.
    EXPECT_EQ(step->CurrentOffset(), 1048576u);
    // The server notes the broken-off request in its own time, so its record is awaited before it
    // is looked at.
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    EXPECT_TRUE(server.requests()[0].complete);
    EXPECT_FALSE(server.requests()[1].complete);

    observer.clear();
    ASSERT_TRUE(step.run());
    events = observer.events();
    expectOneFinalEvent(events);
    ASSERT_EQ(events.size(), 7u);  // four pieces of the second block, two of the third
    EXPECT_EQ(events.front(), ev(4, 0, 0, 1048576 + 262144, 2621440));
    EXPECT_EQ(events.back(), ev(3, 0, 0, 2621440, 2621440));
    const auto requests = server.requests();
    // Two requests of the first run, the second of them incomplete, and two of the resumed one.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].offset, 1048576u);
    EXPECT_EQ(requests[3].offset, 2097152u);
    EXPECT_EQ(server.file(kKey), bytes);
}

TEST_F(FileUploadTest, AResumeAfterAFailedRunReportsProgressWithoutTheOldError)
{
    const std::string bytes = zuntest::randomBytes(2621440, 16);
    const std::string path = zuntest::writeFile("upload_resume", bytes);
    std::atomic<bool> refuse{true};
    // Only the second block is refused, and only until the flag is dropped, so the first run gets
    // one block accepted and then fails three times at 1048576. Its final event still says
    // 2097152, the end of the block sent in vain.
    server.setDecider([&](const fakeservice::BlockRequest& r) {
        return refuse && r.offset == 1048576 ? Behaviour::refuse(7) : Behaviour::accept();
    });
    StepGuard<CZunFileUpload> step(makeUpload(path));
    ASSERT_TRUE(step.run());
    EXPECT_EQ(observer.events().back(), ev(3, 32260007, 1018, 2097152, 2621440));
    EXPECT_EQ(step->CurrentOffset(), 1048576u);

    refuse = false;
    observer.clear();
    ASSERT_TRUE(step.run());
    // The same step object runs a second time. Error and step are 0 in its progress events too, so
    // a run must clear what the last one left behind.
    const std::vector<Event> expected = {ev(4, 0, 0, 2097152, 2621440),
                                         ev(4, 0, 0, 2621440, 2621440),
                                         ev(3, 0, 0, 2621440, 2621440)};
    EXPECT_EQ(observer.events(), expected);
    EXPECT_EQ(server.file(kKey), bytes);
}

TEST_F(FileUploadTest, NegativeIntervalsCountAsZeroAndAStopEndsTheRetryPause)
{
    const std::string path =
        zuntest::writeFile("upload_intervals", zuntest::randomBytes(100000, 17));
    {
        // Taken as NSPR intervals, -1 would wait for ever in the receive and
        // in the pause.
        server.setDecider(
            [](const fakeservice::BlockRequest&) { return Behaviour::of(Behaviour::Silent); });
        uploadParam_t param = fastParam();
        param.nTimeOut = -1;
        param.nRetrySpan = -1;
        StepGuard<CZunFileUpload> step(makeUpload(path, 0, param));
        ASSERT_EQ(step->RunThread(), 0);
        // Waiting for the final event with a limit, rather than joining the step, turns an endless
        // wait into a failed test.
        if (!observer.waitForType(3, 10000)) {
            server.stop();  // ends the receive, so the step can be joined
            FAIL() << "the upload did not end";
        }
        const Event last = observer.events().back();
        EXPECT_EQ(last.type, 3u);
        // With a time-out of zero either the connecting or the wait for the reply may be the first
        // to run out, so both steps are right.
        EXPECT_TRUE(last.step == 1002 || last.step == 1015) << last;
        ASSERT_TRUE(step.waitFinished());
    }
    {
        server.setDecider([](const fakeservice::BlockRequest&) {
            return Behaviour::of(Behaviour::CloseBeforeReply);
        });
        uploadParam_t param = fastParam();
        param.nRetrySpan = 60000;
        observer.clear();
        StepGuard<CZunFileUpload> step(makeUpload(path, 0, param));
        // The server has already counted the requests of the first half, so the wait below is for
        // one more than that.
        const std::size_t before = server.requestCount();
        ASSERT_EQ(step->RunThread(), 0);
        ASSERT_TRUE(server.waitForRequests(before + 1, 5000));
        ASSERT_TRUE(server.waitForIdle(5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the pause
        const auto start = std::chrono::steady_clock::now();
        // The argument -1 waits for the thread to end without a limit, and 0 says that it did. The
        // pause was set to 60000, so returning within 2 s shows that the stop cut it short.
        EXPECT_EQ(step->StopThread(-1), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        for (const Event& e : observer.events())
            EXPECT_EQ(e.type, 4u);
    }
}

// With the usual 30 s time-out, a stop ends the wait for a silent server's
// reply, and a send to a server that never reads, within moments, and the
// stopped run reports nothing more.
TEST_F(FileUploadTest, AStopEndsEveryWaitOfTheStepWithinMoments)
{
    const std::string path = zuntest::writeFile("upload_stop_waits", zuntest::randomBytes(4 << 20, 23));
    BlockServer neverReads(BlockServer::Options{true, true});
    server.setDecider(
        [](const fakeservice::BlockRequest&) { return Behaviour::of(Behaviour::Silent); });
    struct Case {
        const char* name;
        BlockServer* to;
    };
    for (const Case& c : {Case{"reply", &server}, Case{"send", &neverReads}}) {
        SCOPED_TRACE(c.name);
        // Not fastParam(): the test means something only with the long default time-out, which the
        // assertion below pins down. If the default dropped below the limits used here, a plain
        // time-out could pass for a quick stop.
        uploadParam_t param;  // TimeOut 30000
        // The whole file as one block, so that the send has far more to hand over than a small one
        // would and gets stuck when nobody reads.
        param.nBlockSize = 4 << 20;
        ASSERT_EQ(param.nTimeOut, 30000);
        observer.clear();
        const int connections = c.to->connectionCount();
        const std::size_t requests = c.to->requestCount();
        StepGuard<CZunFileUpload> step(makeUpload(path, 0, param, kKey, c.to));
        ASSERT_EQ(step->RunThread(), 0);
        ASSERT_TRUE(c.to->waitForConnections(connections + 1, 5000));
        // Only the silent server reads a request that can be awaited. The other one never does, so
        // its connection is the last sign to wait for.
        if (c.to == &server) {
            ASSERT_TRUE(server.waitForRequests(requests + 1, 5000));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well into the wait
        // Counted before the stop, when the step is already stuck, so one more event of any type
        // after it would show.
        const std::size_t before = observer.count();
        const auto stopAt = std::chrono::steady_clock::now();
        step->StopThread(0);
        ASSERT_TRUE(step.waitFinished(5000));
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(2));
        EXPECT_EQ(observer.count(), before);
        for (const Event& e : observer.events())
            EXPECT_EQ(e.type, 4u) << e;
    }
}

// A server that dribbles its reply, a byte every 100 ms (each well within
// the 500 ms time-out; the whole reply would take about 6 s), ends the
// attempt at its deadline: the time-out once, plus once for the block's
// MiB.
TEST_F(FileUploadTest, AnAttemptEndsByItsDeadlineWhateverThePaceOfTheReply)
{
    const std::string path = zuntest::writeFile("upload_dribble", zuntest::randomBytes(1000, 29));
    server.setDecider(
        [](const fakeservice::BlockRequest&) { return Behaviour::of(Behaviour::Trickle, 100); });
    uploadParam_t param = fastParam();
    param.nTimeOut = 500;
    // A single attempt, so the time measured is that of one deadline and no retry adds to it.
    param.nRetryTime = 1;
    const auto start = std::chrono::steady_clock::now();
    const auto events = upload(path, 0, param);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), ev(3, PR_IO_TIMEOUT_ERROR, 1015, 1000, 1000));
    // The deadline is 500 ms plus 500 ms for the block, whose 1000 bytes count as a whole MiB, so
    // about 1 s. Were the time-out started afresh by each byte, the run would last the full 6 s.
    // The lower bound leaves a little room for timer rounding.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(4));
}

// A server that sends the upload back and forth, or never says where to go
// on, ends it with a defined error instead of keeping it going: after four
// times the file's size sent, or after ten replies in a row that do not
// move it past the block just sent. Neither is retried.
TEST_F(FileUploadTest, AServerThatKeepsTheUploadFromGettingOnEndsIt)
{
    const std::string path = zuntest::writeFile("upload_no_progress", zuntest::randomBytes(3000, 31));
    uploadParam_t param = fastParam();
    param.nBlockSize = 1000;
    struct Case {
        const char* name;
        std::function<Behaviour(const fakeservice::BlockRequest&)> decide;
        uint32_t step;
        std::size_t requests;
    };
    // Each request carries 1000 of the file's 3000 bytes, so four times the size is reached after
    // 12 requests. The first and third servers do move the upload past the block just sent now and
    // then (0 to 1000, and 0 to 2000), which keeps the count of ten in a row from filling; the
    // volume limit ends them. The second never names a position, so its tenth reply ends it.
    const Case cases[] = {
        {"back and forth",
         [](const fakeservice::BlockRequest& r) {
             return Behaviour::of(Behaviour::Offset, r.offset == 0 ? 1000 : 0);
         },
         1020, 12},
        {"no position",
         [](const fakeservice::BlockRequest&) { return Behaviour::of(Behaviour::NoPayload); }, 1021,
         10},
        {"back by a block each time",
         [](const fakeservice::BlockRequest& r) {
             return Behaviour::of(Behaviour::Offset, r.offset >= 1000 ? r.offset - 1000 : 2000);
         },
         1020, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockServer s;
        s.setDecider(c.decide);
        observer.clear();
        StepGuard<CZunFileUpload> step(makeUpload(path, 0, param, kKey, &s));
        ASSERT_EQ(step->RunThread(), 0);
        if (!observer.waitForType(3, 10000)) {
            step->StopThread(0);
            FAIL() << "the upload did not end; requests: " << s.requestCount();
        }
        ASSERT_TRUE(step.waitFinished());
        const Event last = observer.events().back();
        EXPECT_EQ(last.type, 3u);
        EXPECT_EQ(last.error, int32_t(ZUN_ERR_NO_PROGRESS));
        EXPECT_EQ(last.step, c.step);
        // An exact count also shows that the error is final: a retry would have sent the block
        // again.
        EXPECT_EQ(s.requestCount(), c.requests);
        EXPECT_EQ(observer.count(), c.requests + 1);  // a progress event per block, one final
    }
}

// Sets the process's block budget for one test and puts it back.
class BudgetForTest {
public:
    explicit BudgetForTest(uint64_t limit)
    {
        CZunBlockBudget::Instance().SetLimitForTest(limit);
        // The peak is kept for the whole process, so without this a test would see what earlier
        // uploads held.
        CZunBlockBudget::Instance().ResetPeak();
    }
    // Puts back the built-in limit, not the one found before, so two of these must not be nested.
    // It also runs when a failed assertion leaves the test early. Declare it before the uploads,
    // so that they are gone by the time the limit changes.
    ~BudgetForTest() { CZunBlockBudget::Instance().SetLimitForTest(CZunBlockBudget::kBudgetBytes); }
};

// Thirty uploads of 1 MiB blocks to a server that never reads, with a
// budget of 8 MiB: four hold their two blocks (the one sent, the one read
// ahead), the others wait their turn holding nothing, and a stop ends the
// waits too.
TEST_F(FileUploadTest, AllUploadsTogetherHoldNoMoreBlockMemoryThanTheBudget)
{
    constexpr uint64_t kLimit = 8 << 20;
    CZunBlockBudget& budget = CZunBlockBudget::Instance();
    {
        BudgetForTest limit(kLimit);
        // Three blocks long, so that each upload has a second block to read ahead and takes its
        // full 2 MiB.
        const std::string path =
            zuntest::writeFile("upload_budget", zuntest::randomBytes(3 << 20, 37));
        BlockServer neverReads(BlockServer::Options{true, true});
        uploadParam_t param = fastParam();
        param.nTimeOut = 30000;
        std::vector<std::unique_ptr<StepGuard<CZunFileUpload>>> uploads;
        for (int i = 0; i < 30; ++i) {
            uploads.push_back(std::make_unique<StepGuard<CZunFileUpload>>(
                makeUpload(path, 0, param, kKey, &neverReads)));
            ASSERT_EQ((*uploads.back())->RunThread(), 0);
        }
        // Two blocks of 1 MiB each let four uploads into 8 MiB, and 30 - 4 = 26 wait. The threads
        // get there at their own pace, so the state is polled for.
        ASSERT_TRUE(runUntil([&] { return budget.Waiting() == 26 && budget.Held() == kLimit; },
                             10000))
            << "waiting " << budget.Waiting() << ", held " << budget.Held();
        // An upload waiting for its share has not connected yet, so it ties up no connection at
        // the server either.
        EXPECT_EQ(neverReads.connectionCount(), 4);
        EXPECT_LE(budget.Peak(), kLimit);

        const auto stopAt = std::chrono::steady_clock::now();
        // First every stop, then every wait: the uploads wind down side by side, and the 2 s hold
        // for all thirty together.
        for (auto& upload : uploads)
            (*upload)->StopThread(0);
        for (auto& upload : uploads)
            EXPECT_TRUE(upload->waitFinished(5000));
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(2));
        EXPECT_EQ(budget.Held(), 0u);
        EXPECT_EQ(budget.Waiting(), 0u);
        EXPECT_LE(budget.Peak(), kLimit);
        for (const Event& e : observer.events())
            EXPECT_EQ(e.type, 4u) << e;
    }
    EXPECT_EQ(budget.Limit(), CZunBlockBudget::kBudgetBytes);
}

// A block larger than half the whole budget (an upload holds two) is sent
// in blocks of that size.
TEST_F(FileUploadTest, ABlockLargerThanTheBudgetIsCutToIt)
{
    // Half of 2 MiB is 1 MiB, so the requested blocks of 2 MiB are halved and the 3 MiB file goes
    // out in three requests. Uncut, the two blocks would need 4 MiB, which this budget could never
    // grant.
    BudgetForTest limit(2 << 20);
    const std::string bytes = zuntest::randomBytes(3 << 20, 41);
    const std::string path = zuntest::writeFile("upload_cut", bytes);
    uploadParam_t param = fastParam();
    param.nBlockSize = 2 << 20;
    const auto events = upload(path, 0, param);
    expectOneFinalEvent(events);
    EXPECT_EQ(events.back(), ev(3, 0, 0, 3 << 20, 3 << 20));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests)
        EXPECT_EQ(r.length, 1u << 20);
    EXPECT_EQ(server.file(kKey), bytes);
    // Exactly the limit: both blocks were held at once, and the budget was not exceeded for it.
    EXPECT_EQ(CZunBlockBudget::Instance().Peak(), 2u << 20);
}

TEST_F(FileUploadTest, LargeFilesSeekIn64BitsAndFilesOver4GiBAreRefused)
{
    {
        // The cast comes before the shift because 5 << 30 does not fit an int. The size does not
        // fit the 32 bits of the protocol's file size either, so the run ends before it connects.
        const std::string huge = zuntest::sparseFile("upload_5gib", off_t(5) << 30);
        const auto events = upload(huge);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], ev(3, PR_FILE_TOO_BIG_ERROR, 1001, 0, 0));
        EXPECT_EQ(server.connectionCount(), 0);
        ::unlink(huge.c_str());
    }
    {
        // Above 2147483647, so an offset kept in a signed 32-bit value would turn negative, yet
        // still within an unsigned one. The upload starts one block before the end, at 3220176896,
        // which tests the far seek with a single request.
        const uint32_t size = 3221225472u;  // 3 GiB
        const std::string big = zuntest::sparseFile("upload_3gib", off_t(size));
        BlockServer s(BlockServer::Options{false});
        const std::vector<Event> expected = {ev(4, 0, 0, size, size), ev(3, 0, 0, size, size)};
        EXPECT_EQ(upload(big, size - 1048576, fastParam(), kKey, &s), expected);
        const auto requests = s.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].problem, "");
        EXPECT_EQ(requests[0].offset, size - 1048576);
        EXPECT_EQ(requests[0].fileSize, size);
        // The holes of a sparse file read as zeros, so the digest expected is that of a block of
        // zeros.
        EXPECT_EQ(requests[0].header("Cookie"), "md5=" + md5Hex(std::string(1048576, '\0')));
        ::unlink(big.c_str());
    }
}

TEST_F(FileUploadTest, EveryReplyAnnouncesItsOwnLength)
{
    // After a 16-byte reply, a chunked one whose first chunk is 16 bytes
    // long must not be taken for a whole reply of the earlier length.
    const std::string path = zuntest::writeFile("upload_chunked", zuntest::randomBytes(100000, 18));
    // The first reply names no position, so the block is sent again and gets the chunked reply. If
    // the length 16 were still remembered then, the first chunk alone would look like another
    // reply without payload, and a third request would follow.
    server.script({Behaviour::of(Behaviour::NoPayload)});
    server.setDecider([](const fakeservice::BlockRequest& r) {
        return Behaviour::rawReply(chunkedFinishReply(r.offset + r.length));
    });
    const auto events = upload(path);
    expectOneFinalEvent(events);
    EXPECT_EQ(events.back(), ev(3, 0, 0, 100000, 100000));
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(FileUploadTest, FailuresBeforeTheFirstBlock)
{
    const std::string path = zuntest::writeFile("upload_init", "abc");
    const std::string fifo = zuntest::tempPath("upload_fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        int32_t blockSize;
        int failAllocations;
        unsigned port;  // 0: the server's
        Event final;
        int connections;
    };
    // None of these is retried: each gives one event and no connection. The port is 65616, which
    // cut to 16 bits would be 80, so it has to be refused before it is narrowed. That case alone
    // reports the size 3, because the file has been opened and measured by then.
    const Case cases[] = {
        {"missing file", zuntest::tempPath("no_such_file"), 1048576, 0, 0,
         ev(3, PR_FILE_NOT_FOUND_ERROR, 1000, 0, 0), 0},
        {"FIFO", fifo, 1048576, 0, 0, ev(3, PR_INVALID_ARGUMENT_ERROR, 1000, 0, 0), 0},
        {"no block buffer", path, 1048576, 1, 0, ev(3, ENOMEM, 999, 0, 0), 0},
        {"block size 0", path, 0, 0, 0, ev(3, EINVAL, 999, 0, 0), 0},
        {"port beyond 65535", path, 1048576, 0, 65536 + 80,
         ev(3, PR_INVALID_ARGUMENT_ERROR, 1002, 0, 3), 0},
    };
    zuntest::FifoUnblocker unblocker(fifo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockServer s;
        uploadParam_t param = fastParam();
        param.nBlockSize = c.blockSize;
        observer.clear();
        StepGuard<CZunFileUpload> step(makeUpload(c.path, 0, param, kKey, &s, c.port));
        // Set after the step is built and taken back right after the run, so that the failure hits
        // an allocation of the run itself.
        host.failAllocations(c.failAllocations);
        ASSERT_TRUE(step.run());
        host.failAllocations(0);
        const auto events = observer.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], c.final);
        s.waitForConnections(c.connections, 2000);
        EXPECT_EQ(s.connectionCount(), c.connections);
    }
    ::unlink(fifo.c_str());
}

// Interim replies before the block's reply are skipped, in one read or in
// many; a status out of range is an unusable reply, not a wrapped 200.
TEST_F(FileUploadTest, InterimRepliesAreSkippedAndAStatusOutOfRangeFails)
{
    const std::string path = zuntest::writeFile("upload_interim", zuntest::randomBytes(100000, 19));
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string finish = chunkedFinishReply(100000);
    struct Case {
        const char* what;
        std::string reply;
        Event final;
        std::size_t requests;
    } cases[] = {
        {"one interim reply", interim + finish, ev(3, 0, 0, 100000, 100000), 1},
        {"interim replies with headers",
         interim + "HTTP/1.1 102 Processing\r\nX-Progress: 1\r\nContent-Length: 21\r\n\r\n" + finish,
         ev(3, 0, 0, 100000, 100000), 1},
        {"status 4294967496",
         "HTTP/1.1 4294967496 OK\r\nContent-Length: 21\r\n\r\n" + std::string(21, '\0'),
         ev(3, 92260002, 1016, 100000, 100000), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockServer s;
        const std::string reply = c.reply;
        s.setDecider([reply](const fakeservice::BlockRequest&) { return Behaviour::rawReply(reply); });
        const auto events = upload(path, 0, fastParam(), kKey, &s);
        expectOneFinalEvent(events);
        EXPECT_EQ(events.back(), c.final);
        EXPECT_EQ(s.requestCount(), c.requests);
    }
}

// The upload sends the bytes the file declared at the start of the run and
// no more: a file that grows meanwhile sends its declared bytes, and a
// /proc file (0 bytes declared, more given) ends the first block as an
// empty file does, never as a success.
TEST_F(FileUploadTest, NoByteIsSentPastTheDeclaredSize)
{
    const std::string bytes = zuntest::randomBytes(2621440, 20);
    const std::string path = zuntest::writeFile("upload_growing", bytes);
    observer.onEvent = [&](const Event& e) {
        // The event arrives on the step's thread, so the file has grown by 1 MiB before the step
        // goes on. With the size looked up again, the third block would be a full 1048576 bytes
        // instead of 524288.
        if (e.type == 4 && e.processed == 1048576) {
            std::ofstream(path, std::ios::binary | std::ios::app)
                << zuntest::randomBytes(1048576, 21);
        }
    };
    const auto events = upload(path);
    observer.onEvent = nullptr;
    expectOneFinalEvent(events);
    EXPECT_EQ(events.back(), ev(3, 0, 0, 2621440, 2621440));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].offset, 2097152u);
    EXPECT_EQ(requests[2].length, 524288u);
    for (const auto& r : requests)
        EXPECT_EQ(r.fileSize, 2621440u);
    EXPECT_TRUE(server.file(kKey) == bytes) << "the server holds " << server.file(kKey).size()
                                            << " bytes";

    // With 0 bytes declared, offset 0 is already the end, so this fails with the same error and
    // step as a resume at the end of a file.
    const auto proc = upload("/proc/self/status");
    expectOneFinalEvent(proc);
    EXPECT_EQ(proc.back(), ev(3, 92260001, 1009, 0, 0));
    EXPECT_EQ(server.requestCount(), 3u);  // nothing more was sent
}

TEST_F(FileUploadTest, MakeUploadHeaderAnswersBrowserMemoryOrNull)
{
    // The step is never run, so the path need not exist.
    StepGuard<CZunFileUpload> step(makeUpload(zuntest::tempPath("never_read")));
    // A value the call cannot answer, so that both the 54 and, for the bad keys, the 0 must have
    // been written by it.
    unsigned length = 99;
    char* header = step->MakeUploadHeader(length, 3, 0, 3, "0a0b", kSha);
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(host.isBrowserMemory(header));
    ASSERT_EQ(length, 54u);
    unsigned char expected[54];
    ASSERT_TRUE(zunblock::WriteHeader(expected, 3, 0, 3, "0a0b", kSha));
    EXPECT_EQ(std::memcmp(header, expected, 54), 0);
    // The header belongs to the caller and came from the browser's allocator, so it goes back
    // through NPN_MemFree and not through free or delete.
    NPN_MemFree(header);

    // An odd number of digits, digits that are not hex, and a key of 65536 bytes, one more than 16
    // bits can count. Each gives null and a length of 0.
    for (const std::string& key :
         {std::string("0a0"), std::string("zz"), std::string(131072, 'a')}) {
        length = 99;
        EXPECT_EQ(step->MakeUploadHeader(length, 3, 0, 3, key, kSha), nullptr);
        EXPECT_EQ(length, 0u);
    }
    host.failAllocations(1);
    EXPECT_EQ(step->MakeUploadHeader(length, 3, 0, 3, "0a0b", kSha), nullptr);
}

}  // namespace
