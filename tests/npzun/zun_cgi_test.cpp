// The registration, resume-information and progress requests against the
// fake CGI service over loopback: the requests byte for byte, the replies
// and faults each end in exactly one final event with the right codes.
#include "step_harness.h"

#include "cgiserver.h"
#include "npzun/zunCgiExchange.h"
#include "npzun/zunFileCreate.h"
#include "npzun/zunResumeInfo.h"
#include "npzun/zunUpdateProgress.h"
#include "npzun/zunlog.h"

#include <prerror.h>
#include <prlog.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using fakeservice::CgiReply;
using fakeservice::CgiServer;
using fakeservice::Fields;
using zuntest::StepTest;

namespace fs = std::filesystem;

namespace {

// The make helpers send this cookie and expectedRequest() writes it into the expected header, so
// both sides change together.
const char kCookie[] = "sess=c00k1e; lang=zh";
const char kSid[] = "s1d-7f3a";
// The expected field lists spell this number out as the text "10001"; a new value has to be
// changed there too.
const uint32_t kUin = 10001;

std::string tempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? tmp : "/tmp";
}

// Writes the content under the temporary folder, replacing a file left there under the same name,
// and returns the full path for the step to open.
std::string makeFile(const std::string& name, const std::string& content)
{
    const std::string path = tempDir() + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a step can open the file. Binary mode keeps the byte count equal to the content's length,
    // which the size checks rely on.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Builds the full expected request text. The boundary differs from request to request, so it is
// taken from the captured request; the rest is built here from the given path and fields. The
// fields are compared in the order given, so a reordered form fails as well.
std::string expectedRequest(const std::string& cgiPath, const fakeservice::CgiRequest& seen,
                            const Fields& fields)
{
    const std::string body = fakeservice::multipartBody(seen.boundary(), fields);
    std::string request = "POST " + cgiPath + " HTTP/1.1\r\n";
    request += "Accept: */*\r\n";
    request += "Cache-Control: no-cache\r\n";
    request += "Connection: Keep-Alive\r\n";
    // Counts the body alone, closing boundary included, so the body has to be built before the
    // head.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Content-Type: multipart/form-data; boundary=" + seen.boundary() + "\r\n";
    request += std::string("Cookie: ") + kCookie + "\r\n";
    // The Host line carries no port, although the fake server is reached through server.port().
    request += "Host: 127.0.0.1\r\n";
    request += "User-Agent: HVZUNPlugin\r\n";
    request += "\r\n";
    return request + body;
}

// The three hash arguments are plain marker texts. The tests look for them unchanged, both in the
// form fields and in the final event.
CZunFileCreate* makeCreate(const CgiServer& server, const std::string& file)
{
    return new CZunFileCreate(kUin, kCookie, kSid, server.host(), server.port(), file, "md5hex",
                              "shahex", "sha3hex");
}

// The file argument is unnamed because this request reads no file; it is kept so that the helpers
// share one signature.
CZunResumeInfo* makeResume(const CgiServer& server, const std::string&)
{
    return new CZunResumeInfo(kUin, kCookie, kSid, server.host(), server.port(), "fk-42");
}

// Reports 524288 bytes done out of 2621440, one fifth of the file. The first number goes out as
// "uploadsize"; the total is not sent and comes back in the event alone.
CZunUpdateProgress* makeProgress(const CgiServer& server, const std::string&)
{
    return new CZunUpdateProgress(kUin, kCookie, kSid, server.host(), server.port(), "fk-42",
                                  524288, 2621440);
}

}  // namespace

class CgiStepTest : public StepTest {
protected:
    // Tests that shorten the exchanges' time-out leave the fixed one behind.
    void SetUp() override
    {
        StepTest::SetUp();
        CZunCgiExchange::SetTimeoutForTest(0);
    }
    // The time-out is set through a static call and so outlives a test. Resetting it here also
    // covers a test that a failed ASSERT ended early.
    void TearDown() override
    {
        CZunCgiExchange::SetTimeoutForTest(0);
        StepTest::TearDown();
    }

    // Runs one request of the kind to its end against the server.
    std::vector<uploadEventParam_t> runKind(const char* kind, const CgiServer& server,
                                            const std::string& file)
    {
        // Made a std::string so that the comparisons below look at the text; == on two char
        // pointers would compare addresses.
        const std::string k = kind;
        if (k == "create")
            return run(makeCreate(server, file));
        if (k == "resume")
            return run(makeResume(server, file));
        // Whatever is neither "create" nor "resume" ends up here, so a misspelt kind would run as
        // a progress request.
        return runTask(makeProgress(server, file));
    }

    // A pool task is run here on a thread of the test's own, as the pool's
    // worker would run it, then destroyed.
    std::vector<uploadEventParam_t> runTask(CZunUpdateProgress* task)
    {
        task->SetOwner(this);
        // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
        // that returns a vector.
        EXPECT_TRUE(task->Attach(&observer));
        // The worker deletes the task itself, after OnTaskStop(), so nothing here may touch the
        // pointer once the thread has started.
        std::thread worker([task] {
            task->Process();
            task->OnTaskStop();
            delete task;
        });
        // The join comes before the records are read: by then the task has sent its last event and
        // no other thread of this helper is still writing.
        worker.join();
        // Returns what the observer has gathered since its last clear(), not just this task's
        // events. A caller that counts events clears it first or allows for earlier ones.
        return observer.records();
    }
};

TEST_F(CgiStepTest, RegistrationRequestIsWrittenByteForByte)
{
    // Each case pairs the name on disk with the bytes expected in the "path" field. CP936 is the
    // normal encoding; an emoji has no CP936 form, so that path stays UTF-8 and an extra field
    // announces it.
    struct Case {
        const char* what;
        std::string fileName;
        std::string sentPath;  // the "path" field (relative to the folder)
        bool utf8;             // "resp_charset" follows the path
    } cases[] = {
        {"ASCII path", "plain.txt", "plain.txt", false},
        {"Chinese path goes as CP936", "\xE4\xB8\xAD\xE6\x96\x87.txt", "\xD6\xD0\xCE\xC4.txt",
         false},
        {"emoji path goes as UTF-8", "clip-\xF0\x9F\x98\x80.txt", "clip-\xF0\x9F\x98\x80.txt",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, so that requests()[0] is this case's request.
        CgiServer server;
        server.script(CgiReply::retCode(
            0, {{"Key", "0a0b0c"}, {"FilePath", "/f/0001"}, {"IP", "10.0.0.2"}, {"Port", "8080"}}));
        const std::string file = makeFile(c.fileName, "abc");
        observer.clear();
        const auto events = run(makeCreate(server, file));

        // These checks are ASSERTs because the lines after them index the request list and rebuild
        // the body from its boundary.
        ASSERT_EQ(server.requests().size(), 1u);
        const auto request = server.requests()[0];
        ASSERT_TRUE(request.complete);
        ASSERT_FALSE(request.boundary().empty());
        // rfind() with position 0 can match at the very start only, so this is a "starts with"
        // test. The rest of the boundary varies and is left open.
        EXPECT_EQ(request.boundary().rfind("------------HVZUNPlugin.Package.Partition.", 0), 0u);
        // The folder goes in unconverted while just the file name has a separate sent form, so the
        // temporary folder's own name must read the same in CP936 and UTF-8.
        Fields fields = {{"uin", "10001"}, {"sid", kSid}, {"path", tempDir() + "/" + c.sentPath}};
        if (c.utf8)
            fields.emplace_back("resp_charset", "UTF8");
        // Added after the optional "resp_charset", since the byte comparison also fixes its place
        // between "path" and "size".
        fields.insert(fields.end(),
                      {{"size", "3"}, {"md5", "md5hex"}, {"sha", "shahex"}, {"sha3", "sha3hex"}});
        EXPECT_EQ(request.raw, expectedRequest("/cgi-bin/zunCreatefile", request, fields));

        ASSERT_EQ(events.size(), 1u);
        const uploadEventParam_t& e = events[0];
        EXPECT_EQ(e.EventType, 5u);
        EXPECT_EQ(e.ErrorCode, 0);
        EXPECT_EQ(e.Step, 0u);
        // The size comes from the file on disk, the three bytes "abc"; the reply does not carry
        // it.
        EXPECT_EQ(e.uFileSize, 3u);
        EXPECT_EQ(e.SvrKey, "0a0b0c");
        EXPECT_EQ(e.FileIndex, "/f/0001");
        EXPECT_EQ(e.OCServer, "10.0.0.2");
        EXPECT_EQ(e.OCPort, 8080u);
        EXPECT_EQ(e.Path, file);  // the record keeps the page's UTF-8 path
        EXPECT_EQ(e.Md5, "md5hex");
        EXPECT_EQ(e.SHA, "shahex");
        EXPECT_EQ(e.SHA3, "sha3hex");
    }
}

TEST_F(CgiStepTest, ResumeAndProgressRequestsAreWrittenByteForByte)
{
    CgiServer server;
    // Replies are used in the order they are scripted: this one answers the resume request, the
    // bare return code after it the progress request.
    server.script(CgiReply::retCode(0, {{"Key", "k"},
                                        {"FilePath", "/p"},
                                        {"IP", "10.1.1.1"},
                                        {"SHA", "a9993e36"},
                                        {"Port", "443"}}));
    server.script(CgiReply::retCode(0));
    const auto resume = run(makeResume(server, ""));
    // The observer is not cleared between the two runs, so this result holds the resume event
    // first and the progress event second.
    const auto both = runTask(makeProgress(server, ""));
    ASSERT_EQ(server.requests().size(), 2u);

    const auto r0 = server.requests()[0];
    EXPECT_EQ(r0.raw, expectedRequest("/cgi-bin/zunGetTmpFileInfo", r0,
                                      {{"uin", "10001"}, {"sid", kSid}, {"filekey", "fk-42"}}));
    const auto r1 = server.requests()[1];
    EXPECT_EQ(
        r1.raw,
        expectedRequest(
            "/cgi-bin/zunUpFileSize", r1,
            {{"uin", "10001"}, {"sid", kSid}, {"filekey", "fk-42"}, {"uploadsize", "524288"}}));
    // Even two requests to the same server, one right after the other, get different boundaries.
    EXPECT_NE(r0.boundary(), r1.boundary());

    ASSERT_EQ(both.size(), 2u);
    const uploadEventParam_t& info = both[0];
    EXPECT_EQ(info.EventType, 6u);
    EXPECT_EQ(info.ErrorCode, 0);
    EXPECT_EQ(info.SvrKey, "k");
    // The reply's FilePath lands in Path here, whereas a registration puts it in FileIndex.
    EXPECT_EQ(info.Path, "/p");
    EXPECT_EQ(info.OCServer, "10.1.1.1");
    EXPECT_EQ(info.SHA, "a9993e36");
    EXPECT_EQ(info.OCPort, 443u);
    EXPECT_EQ(info.FileIndex, "fk-42");  // the page's file key, not FilePath
    const uploadEventParam_t& progress = both[1];
    EXPECT_EQ(progress.EventType, 7u);
    EXPECT_EQ(progress.ErrorCode, 0);
    EXPECT_EQ(progress.Step, 0u);
    // Both sizes are those given to the constructor; the scripted reply held nothing but the
    // return code.
    EXPECT_EQ(progress.uProcessed, 524288u);
    EXPECT_EQ(progress.uFileSize, 2621440u);
    EXPECT_EQ(progress.FileIndex, "fk-42");
}

// Every reply and fault, for each of the three requests: one final event
// with the request's event type and the expected error and step.
TEST_F(CgiStepTest, ReplyTable)
{
    const Fields full = {{"Key", "0a0b"},
                         {"FilePath", "/f/1"},
                         {"IP", "10.0.0.9"},
                         {"SHA", "5ha"},
                         {"Port", "8080"}};
    auto with = [](CgiReply reply, const std::function<void(CgiReply&)>& change) {
        change(reply);
        return reply;
    };
    auto raw = [](const std::string& bytes) {
        CgiReply reply;
        reply.useRawReply = true;
        reply.rawReply = bytes;
        return reply;
    };
    struct Case {
        const char* what;
        CgiReply reply;
        int32_t error;
        uint32_t step;
        uint32_t port;  // the reply's port, on success
    } cases[] = {
        {"lines with CR LF", CgiReply::retCode(0, full), 0, 0, 8080},
        {"lines with LF", with(CgiReply::retCode(0, full), [](CgiReply& r) { r.lineEnd = "\n"; }),
         0, 0, 8080},
        {"chunked in 3-byte chunks",
         with(CgiReply::retCode(0, full),
              [](CgiReply& r) {
                  r.framing = CgiReply::Framing::Chunked;
                  r.chunkSize = 3;
              }),
         0, 0, 8080},
        {"split over many reads",
         with(CgiReply::retCode(0, full),
              [](CgiReply& r) {
                  r.pieceSize = 1;
                  r.pieceDelayMs = 1;
              }),
         0, 0, 8080},
        {"chunked and split",
         with(CgiReply::retCode(0, full),
              [](CgiReply& r) {
                  r.framing = CgiReply::Framing::Chunked;
                  r.chunkSize = 7;
                  r.pieceSize = 2;
                  r.pieceDelayMs = 1;
              }),
         0, 0, 8080},
        {"slow reply", with(CgiReply::retCode(0, full), [](CgiReply& r) { r.delayMs = 300; }), 0, 0,
         8080},
        {"missing Port", CgiReply::retCode(0, {{"Key", "0a0b"}}), 0, 0, 0},
        {"Port 80x", CgiReply::retCode(0, {{"Port", "80x"}}), 0, 0, 80},
        {"Port not a number", CgiReply::retCode(0, {{"Port", "x80"}}), 0, 0, 0},
        {"status 404", CgiReply::httpStatus(404, "Not Found"), 8530404, 11, 0},
        {"status 302", CgiReply::httpStatus(302, "Found"), 8530302, 11, 0},
        {"status 500", CgiReply::httpStatus(500, "Internal Server Error"), 8530500, 11, 0},
        {"no X-RetCode", with(CgiReply::retCode(0), [&](CgiReply& r) { r.lines = full; }), 92260002,
         12, 0},
        {"X-RetCode not a number",
         with(CgiReply::retCode(0),
              [](CgiReply& r) {
                  r.lines = {{"X-RetCode", "abc"}};
              }),
         92260002, 12, 0},
        // Numbers out of range are no numbers: wrapped, each would read as 0
        // (success) or as another code.
        {"X-RetCode 4294967296",
         with(CgiReply::retCode(0), [](CgiReply& r) { r.lines = {{"X-RetCode", "4294967296"}}; }),
         92260002, 12, 0},
        {"X-RetCode -4294967296",
         with(CgiReply::retCode(0), [](CgiReply& r) { r.lines = {{"X-RetCode", "-4294967296"}}; }),
         92260002, 12, 0},
        {"X-RetCode 2147483648",
         with(CgiReply::retCode(0), [](CgiReply& r) { r.lines = {{"X-RetCode", "2147483648"}}; }),
         92260002, 12, 0},
        {"X-RetCode -4294967295",
         with(CgiReply::retCode(0), [](CgiReply& r) { r.lines = {{"X-RetCode", "-4294967295"}}; }),
         92260002, 12, 0},
        {"status 4294967496", raw("HTTP/1.1 4294967496 OK\r\nContent-Length: 14\r\n\r\nX-RetCode: 0\r\n"),
         92260002, 10, 0},
        {"Port 4294967376", CgiReply::retCode(0, {{"Port", "4294967376"}}), 0, 0, 0},
        {"X-RetCode -3", CgiReply::retCode(-3, full), 32259997, 13, 0},
        {"X-RetCode 7", CgiReply::retCode(7), 32260007, 13, 0},
        {"empty body", with(CgiReply::retCode(0), [](CgiReply& r) { r.useRawBody = true; }),
         92260002, 12, 0},
        {"100 Continue first",
         with(CgiReply::retCode(0, full),
              [](CgiReply& r) {
                  r.rawReply = "HTTP/1.1 100 Continue\r\n\r\n" + r.wireBytes();
                  r.useRawReply = true;
              }),
         0, 0, 8080},
        {"100 Continue split over many reads",
         with(CgiReply::retCode(0, full),
              [](CgiReply& r) {
                  r.rawReply = "HTTP/1.1 100 Continue\r\nX-A: b\r\n\r\n" + r.wireBytes();
                  r.useRawReply = true;
                  r.pieceSize = 3;
                  r.pieceDelayMs = 1;
              }),
         0, 0, 8080},
        {"100 Continue, then status 404",
         raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"),
         8530404, 11, 0},
        {"status code not a number", raw("HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n"), 92260002,
         10, 0},
        {"closed before the reply", CgiReply::closeBeforeReply(), PR_END_OF_FILE_ERROR, 7, 0},
        {"closed inside the head",
         with(CgiReply::retCode(0, full), [](CgiReply& r) { r.closeAfter = 30; }),
         PR_END_OF_FILE_ERROR, 7, 0},
        {"closed inside the body",
         with(CgiReply::retCode(0, full), [](CgiReply& r) { r.closeAfter = 80; }),
         PR_END_OF_FILE_ERROR, 7, 0},
        {"no body length, then closed",
         with(CgiReply::retCode(0, full), [](CgiReply& r) { r.framing = CgiReply::Framing::None; }),
         PR_END_OF_FILE_ERROR, 7, 0},
        {"connection reset", CgiReply::resetBeforeReply(), PR_CONNECT_RESET_ERROR, 7, 0},
    };
    const std::string file = makeFile("table.bin", std::string(1000, 'x'));
    const std::pair<const char*, uint32_t> kinds[] = {
        {"create", 5}, {"resume", 6}, {"progress", 7}};
    for (const auto& [kind, event] : kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind) + ": " + c.what);
            CgiServer server;
            server.script(c.reply);
            observer.clear();
            const auto events = runKind(kind, server, file);
            ASSERT_EQ(events.size(), 1u);
            const uploadEventParam_t& e = events[0];
            EXPECT_EQ(e.EventType, event);
            EXPECT_EQ(e.ErrorCode, c.error);
            EXPECT_EQ(e.Step, c.step);
            EXPECT_EQ(server.requests().size(), 1u);
            if (c.error != 0)
                continue;
            EXPECT_EQ(e.OCPort, event == 7 ? 0u : c.port);  // a progress reply is not read
            if (event == 5) {
                EXPECT_EQ(e.uFileSize, 1000u);
                if (c.port == 8080) {
                    EXPECT_EQ(e.SvrKey, "0a0b");
                    EXPECT_EQ(e.FileIndex, "/f/1");
                    EXPECT_EQ(e.OCServer, "10.0.0.9");
                }
            } else if (event == 6) {
                EXPECT_EQ(e.FileIndex, "fk-42");
                if (c.port == 8080) {
                    EXPECT_EQ(e.SvrKey, "0a0b");
                    EXPECT_EQ(e.Path, "/f/1");
                    EXPECT_EQ(e.OCServer, "10.0.0.9");
                    EXPECT_EQ(e.SHA, "5ha");
                }
            } else {
                EXPECT_EQ(e.uProcessed, 524288u);
                EXPECT_EQ(e.uFileSize, 2621440u);
            }
        }
    }
}

TEST_F(CgiStepTest, RegistrationRefusesFilesItCannotRegister)
{
    const std::string dir = tempDir() + "/a-folder";
    fs::create_directories(dir);
    const std::string huge = tempDir() + "/sparse-5g.bin";
    {
        std::ofstream(huge, std::ios::binary);
    }
    fs::resize_file(huge, 5ull << 30);  // sparse: no blocks are written
    const std::string limit = tempDir() + "/sparse-4g.bin";
    {
        std::ofstream(limit, std::ios::binary);
    }
    fs::resize_file(limit, 4ull << 30);  // one byte past the 32-bit size

    // Neither has a size to register: each would go as a file of 0 bytes.
    const std::string fifo = tempDir() + "/register-fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* what;
        std::string path;
        int32_t error;
    } cases[] = {
        {"missing file", tempDir() + "/missing.bin", PR_FILE_NOT_FOUND_ERROR},
        {"a folder", dir, PR_IS_DIRECTORY_ERROR},
        {"a FIFO", fifo, PR_INVALID_ARGUMENT_ERROR},
        {"a device", "/dev/zero", PR_INVALID_ARGUMENT_ERROR},
        {"5 GiB", huge, PR_FILE_TOO_BIG_ERROR},
        {"4 GiB", limit, PR_FILE_TOO_BIG_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CgiServer server;
        observer.clear();
        const auto events = run(makeCreate(server, c.path));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].EventType, 5u);
        EXPECT_EQ(events[0].ErrorCode, c.error);
        EXPECT_EQ(events[0].Step, 2u);
        EXPECT_EQ(events[0].uFileSize, 0u);
        EXPECT_EQ(server.connectionCount(), 0u);
    }
    EXPECT_EQ(PR_FILE_TOO_BIG_ERROR, -5957);
    ::unlink(fifo.c_str());

    // The largest file the 32-bit size can tell is registered.
    const std::string largest = tempDir() + "/sparse-largest.bin";
    {
        std::ofstream(largest, std::ios::binary);
    }
    fs::resize_file(largest, 0xFFFFFFFFull);
    CgiServer server;
    observer.clear();
    const auto events = run(makeCreate(server, largest));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ErrorCode, 0);
    EXPECT_EQ(events[0].uFileSize, 0xFFFFFFFFu);
    EXPECT_EQ(server.requests().at(0).field("size"), "4294967295");
}

// Texts that would add header lines or form parts, or change the request's
// target, refuse the start; one that reaches a step anyway never goes out.
TEST_F(CgiStepTest, PageTextsThatWouldChangeTheRequestRefuseTheStart)
{
    struct Case {
        const char* what;
        // Texts with a NUL are built with an explicit length, as a plain literal would end at the
        // NUL. "a=1", the NUL and "b" make 5 bytes.
        std::string cookie, sid, host;
        // Wider than 16 bits so that 65536 can be passed as it is; in a 16-bit type it would wrap
        // to 0 and repeat the case before it.
        unsigned int port;
    } cases[] = {
        {"cookie with CR LF", "a=1\r\nX-Admin: 1", kSid, "127.0.0.1", 80},
        {"cookie with LF", "a=1\nb", kSid, "127.0.0.1", 80},
        {"cookie with NUL", std::string("a=1\0b", 5), kSid, "127.0.0.1", 80},
        {"sid with CR", kCookie, "s\rid", "127.0.0.1", 80},
        {"sid with LF", kCookie, "s\nid", "127.0.0.1", 80},
        {"sid with NUL", kCookie, std::string("s\0d", 3), "127.0.0.1", 80},
        {"host with CR LF", kCookie, kSid, "h\r\nX: 1", 80},
        {"host with NUL", kCookie, kSid, std::string("h\0.evil", 7), 80},
        {"host with /", kCookie, kSid, "evil.example/x", 80},
        {"host with ?", kCookie, kSid, "evil.example?", 80},
        {"host with #", kCookie, kSid, "h#frag", 80},
        {"host with @", kCookie, kSid, "user@evil.example", 80},
        {"host with a blank", kCookie, kSid, "h x", 80},
        {"host with a tab", kCookie, kSid, "h\tx", 80},
        {"port 0", kCookie, kSid, "127.0.0.1", 0},
        {"port 65536", kCookie, kSid, "127.0.0.1", 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The shared check and the three Make() functions are tested with the same values, so a
        // Make() that skipped the check would show up here.
        EXPECT_FALSE(CZunCgiExchange::AcceptsRequest(c.cookie, c.sid, c.host, c.port));
        EXPECT_FALSE(CZunFileCreate::Make(1, c.cookie, c.sid, c.host, c.port, "/f", "", "", ""));
        EXPECT_FALSE(CZunResumeInfo::Make(1, c.cookie, c.sid, c.host, c.port, "k"));
        EXPECT_FALSE(CZunUpdateProgress::Make(1, c.cookie, c.sid, c.host, c.port, "k", 1, 2));
    }
    // An empty cookie and session id are accepted; the check is about the characters in them, not
    // about their presence.
    EXPECT_TRUE(CZunCgiExchange::AcceptsRequest("", "", "cgi.example.com", 8080));
    // A host may bring its own ":port", and 65535 is the highest port accepted.
    EXPECT_TRUE(CZunCgiExchange::AcceptsRequest(kCookie, kSid, "10.0.0.1:8080", 65535));
    EXPECT_TRUE(CZunResumeInfo::Make(1, kCookie, kSid, "127.0.0.1", 80, "k"));

    CgiServer server;
    const std::string file = makeFile("inject.txt", "abc");
    // Calls the constructor directly and so gets past the check in Make(). This shows that the
    // step itself also stops the bad cookie, at step 5 and before it connects.
    auto* step = new CZunFileCreate(kUin, "a=1\r\nX-Admin: 1", kSid, server.host(), server.port(),
                                    file, "m", "s", "s3");
    const auto events = run(step);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ErrorCode, PR_INVALID_ARGUMENT_ERROR);
    EXPECT_EQ(events[0].Step, 5u);
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(CgiStepTest, NoReplyBufferEndsAtStepOne)
{
    const std::string file = makeFile("nomem.txt", "abc");
    for (const char* kind : {"create", "resume", "progress"}) {
        SCOPED_TRACE(kind);
        CgiServer server;
        observer.clear();
        // Set again for each kind and right before its run, so that the failure meets the request
        // and not the set-up of the server.
        zuntest::host().failAllocations(1);
        const auto events = runKind(kind, server, file);
        ASSERT_EQ(events.size(), 1u);
        // This is an errno value, unlike the NSPR codes that the other local failures report.
        EXPECT_EQ(events[0].ErrorCode, ENOMEM);
        EXPECT_EQ(events[0].Step, 1u);
        EXPECT_EQ(server.connectionCount(), 0u);
    }
}

// A silent server, and one that trickles its reply a byte at a time, both
// end with step 7 once the time-out for the reply has passed.
TEST_F(CgiStepTest, ReplyTimeOutIsBoundedWhateverTheServerDoes)
{
    CZunCgiExchange::SetTimeoutForTest(600);
    // The 400 bytes of the key alone, at 50 ms each, take 20 s.
    CgiReply trickle = CgiReply::retCode(0, {{"Key", std::string(400, 'k')}});
    trickle.pieceSize = 1;
    trickle.pieceDelayMs = 50;  // the whole reply would take over 20 s
    for (const CgiReply& reply : {CgiReply::silent(), trickle}) {
        CgiServer server;
        server.script(reply);
        observer.clear();
        const auto start = std::chrono::steady_clock::now();
        const auto events = run(makeResume(server, ""));
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].EventType, 6u);
        EXPECT_EQ(events[0].ErrorCode, PR_IO_TIMEOUT_ERROR);
        EXPECT_EQ(events[0].Step, 7u);
        // Far above the 600 ms time-out, to allow for a slow machine, yet far below the 20 s of
        // the trickle. A time-out that started anew with each byte would fail here.
        EXPECT_LT(took, std::chrono::seconds(5));
        // Lets go of the reply still being held before the server is destroyed at the end of this
        // pass.
        server.releaseSilent();
    }
}

// With the fixed 30 s time-out, a stop ends a registration or a
// resume-information request waiting for a silent server within moments,
// and neither sends an event: a release never waits for the service.
TEST_F(CgiStepTest, AStopEndsARequestWithinMomentsAndQuietly)
{
    const std::string file = makeFile("stop.txt", "abc");
    for (const char* kind : {"create", "resume"}) {
        SCOPED_TRACE(kind);
        CgiServer server;
        server.script(CgiReply::silent());
        observer.clear();
        CZunObject* step = std::string(kind) == "create"
                               ? static_cast<CZunObject*>(makeCreate(server, file))
                               : static_cast<CZunObject*>(makeResume(server, ""));
        start(step);
        ASSERT_TRUE(server.waitForRequests(1, 2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the receive
        const auto stopAt = std::chrono::steady_clock::now();
        step->StopThread(0);
        const bool ended = runUntil(
            [&] { return step->state() == vx::nspr::CThread::kFinished; }, 5000);
        EXPECT_TRUE(ended);
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(2));
        if (!ended)
            server.releaseSilent();  // lets the receive end, so the join does
        EXPECT_EQ(step->JoinThread(), 0);
        EXPECT_EQ(observer.count(), 0u);
        server.releaseSilent();
    }
    {
        CgiServer server;
        CgiReply trickle = CgiReply::retCode(0, {{"Key", std::string(100, 'k')}});
        trickle.pieceSize = 4;
        trickle.pieceDelayMs = 20;
        server.script(trickle);
        observer.clear();
        auto* step = start(makeCreate(server, file));
        ASSERT_TRUE(server.waitForRequests(1, 2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        step->StopThread(0);  // seen between two receives
        EXPECT_EQ(step->JoinThread(), 0);
        EXPECT_EQ(observer.count(), 0u);
    }
}

// The session id and the cookie are secrets: the debug log of a request
// shows neither.
TEST_F(CgiStepTest, TheLogShowsNeitherSessionIdNorCookie)
{
    const std::string logPath = tempDir() + "/zun.log";
    // The log file is set for the whole process, so the modules are switched on just for these
    // three runs and off again afterwards.
    ASSERT_TRUE(PR_SetLogFile(logPath.c_str()));
    // Log modules are looked up by name, so the spelling counts: the module is "CZUNResumeInfo",
    // while its messages say "CZunResumeInfo".
    const char* modules[] = {"CZunFileCreate", "CZUNResumeInfo", "CZunUpdateProgress", "CThread"};
    for (const char* name : modules)
        ZunLogModule(name)->level = PR_LOG_DEBUG;

    CgiServer server;
    const std::string file = makeFile("log.txt", "abc");
    const std::string sid = "SID-d41d8cd98f00b204";
    const std::string cookie = "qm_sk=COOKIE-9e107d9d372bb682";
    run(new CZunFileCreate(kUin, cookie, sid, server.host(), server.port(), file, "m", "s", "3"));
    run(new CZunResumeInfo(kUin, cookie, sid, server.host(), server.port(), "fk"));
    runTask(new CZunUpdateProgress(kUin, cookie, sid, server.host(), server.port(), "fk", 1, 2));
    // The three runs share the observer without a clear, one event each, which shows that they all
    // ran to their end.
    ASSERT_EQ(observer.count(), 3u);

    // NSPR may hold log text in a buffer; without the flush the file could be read before the last
    // lines are in it.
    PR_LogFlush();
    for (const char* name : modules)
        ZunLogModule(name)->level = PR_LOG_NONE;
    std::stringstream log;
    log << std::ifstream(logPath).rdbuf();
    const std::string text = log.str();
    // These three searches prove that logging was really on for each request. Without them an
    // empty log would pass the two checks for the secrets.
    EXPECT_NE(text.find("CZunFileCreate: RequestFile START"), std::string::npos) << text;
    EXPECT_NE(text.find("CZunResumeInfo::OnHTTPGetStatus()"), std::string::npos) << text;
    EXPECT_NE(text.find("CZunUpdateProgress::OnHTTPGetBodyData()"), std::string::npos) << text;
    // Searches for the distinctive tail of each value, so that it is found even if it was logged
    // without its prefix.
    EXPECT_EQ(text.find("d41d8cd98f00b204"), std::string::npos) << text;
    EXPECT_EQ(text.find("9e107d9d372bb682"), std::string::npos) << text;
    // Shows that the secrets did go out in the request, so their absence from the log is not due
    // to their never having been used.
    EXPECT_EQ(server.requests().at(0).header("Cookie"), cookie);
    EXPECT_EQ(server.requests().at(0).field("sid"), sid);
}
