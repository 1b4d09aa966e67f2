// The uploader of the built libParlen.so, driven through the test browser
// against recording servers on 127.0.0.60-79 port 80: the request the page
// builds, its events, the response, stopping, the URL rules, header and
// form-item checks and file sizes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <ctime>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/parlen/page.h"
#include "tests/parlen/recorder.h"

namespace {

using nphost::PageCallback;
using recorder::Event;
using recorder::Recorder;
using recorder::eventsOf;
using recorder::finalEventCame;
using recorder::hasHeaderLine;
using recorder::headerBlock;
using nphost::int32Variant;
using nphost::objectVariant;
using nphost::stringVariant;
using page::doubleVariant;

class UploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = page::makeTempFolder("uploader");
        ASSERT_FALSE(folder.empty());
        logFolder = std::string(std::getenv("XDG_DATA_HOME")) + "/Vorla/log/";
        p = std::make_unique<page::Page>(std::string(),
                                         nphost::PluginInstance::Attributes{{"data-log-file", "up.log"}});
        ASSERT_TRUE(p->ready());
        up = p->create("CreateUploader");
        ASSERT_NE(up, nullptr);
        events = p->callback();
        ASSERT_TRUE(p->set(up, "OnEvent", objectVariant(events)));
    }
    void TearDown() override
    {
        p->host.runPending();
        const auto faults = p->host.faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
        p.reset();
    }

    // Runs the loop until an event of `kind` came.
    bool waitForKind(int kind, int timeoutMs = 4000)
    {
        return p->host.runUntil(
            [&]() {
                for (const Event& e : eventsOf(events))
                    if (e.kind == kind)
                        return true;
                return false;
            },
            timeoutMs);
    }

    std::string log() { return page::readFile(logFolder + "up.log"); }

    std::string folder;
    std::string logFolder;
    std::unique_ptr<page::Page> p;
    NPObject* up = nullptr;
    PageCallback* events = nullptr;
};

TEST_F(UploaderTest, UploadsFieldsAndReportsProgressAndResponse)
{
    Recorder recorder("127.0.0.60");
    SKIP_UNLESS_LISTENING(recorder.server);
    recorder.start();

    ASSERT_TRUE(p->set(up, "URL", "http://127.0.0.60/mail/upload?sid=7&t=1"));
    EXPECT_EQ(p->get(up, "URL").text(), "http://127.0.0.60/mail/upload?sid=7&t=1");
    EXPECT_TRUE(p->call(up, "AddHeader", {stringVariant("X-Page"), stringVariant("yes")}).ok);
    struct {
        const char* name;
        NPVariant value;
        int32_t answer;
    } const items[] = {
        {"text", stringVariant("hello world"), 1},
        {"seven", int32Variant(7), 1},
        {"truncated", doubleVariant(2.9), 1},
        {"negative", doubleVariant(-2.9), 1},
        {"huge", doubleVariant(1e12), 1},
        {"tiny", doubleVariant(-1e12), 1},
        {"nan", doubleVariant(std::nan("")), 1},
        {"", stringVariant("x"), 0},
    };
    for (const auto& item : items) {
        const page::Value v = p->call(up, "AddFormItem",
                                      {stringVariant(item.name), int32Variant(0), doubleVariant(0.5), item.value});
        ASSERT_TRUE(v.ok) << item.name;
        EXPECT_EQ(v.value.type, NPVariantType_Int32);
        EXPECT_EQ(v.number(), item.answer) << item.name;
    }
    // Other types add nothing.
    EXPECT_EQ(p->addFormItem(up, "other", 9, "ignored"), 1);

    EXPECT_TRUE(p->call(up, "StartUpload").ok);
    // The transfer has its own copies: the page may change the form and the
    // headers at once.
    EXPECT_TRUE(p->call(up, "ClearFormItems").ok);
    EXPECT_TRUE(p->call(up, "AddHeader", {stringVariant("X-Late"), stringVariant("1")}).ok);
    ASSERT_TRUE(waitForKind(3));
    recorder.server.join();

    const auto requests = recorder.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& r = requests[0];
    EXPECT_EQ(r.compare(0, 41, "POST /mail/upload?sid=7&t=1 HTTP/1.1\r\nCon"), 0) << r.substr(0, 80);
    EXPECT_TRUE(hasHeaderLine(r, "Host: 127.0.0.60")) << headerBlock(r);
    EXPECT_TRUE(hasHeaderLine(r, "X-Page: yes")) << headerBlock(r);
    EXPECT_EQ(headerBlock(r).find("X-Late"), std::string::npos);
    const struct {
        const char* name;
        const char* value;
    } expected[] = {{"text", "hello world"}, {"seven", "7"},         {"truncated", "2"},
                    {"negative", "-2"},      {"huge", "2147483647"}, {"tiny", "-2147483648"},
                    {"nan", "0"}};
    size_t at = 0;
    for (const auto& field : expected) {
        const std::string part = std::string("Content-Disposition: form-data; name=\"") + field.name +
                                 "\"\r\n\r\n" + field.value + "\r\n";
        const size_t found = r.find(part, at);
        EXPECT_NE(found, std::string::npos) << field.name;
        if (found != std::string::npos)
            at = found;
    }
    EXPECT_EQ(r.find("name=\"other\""), std::string::npos);
    EXPECT_EQ(r.find("name=\"\""), std::string::npos);

    // Progress first, the response last, each with the uploader itself.
    const auto seen = eventsOf(events);
    ASSERT_GE(seen.size(), 2u);
    for (const Event& e : seen)
        EXPECT_EQ(e.uploader, up);
    EXPECT_EQ(seen.front().kind, 2);
    const Event& last = seen.back();
    EXPECT_EQ((std::vector<int>{last.kind, last.a, last.b, last.c}), (std::vector<int>{3, 0, 0, 0}));
    const Event& finalProgress = seen[seen.size() - 2];
    EXPECT_EQ(finalProgress.kind, 2);
    EXPECT_EQ(finalProgress.a, finalProgress.b);
    EXPECT_EQ(static_cast<size_t>(finalProgress.b), r.size() - r.find("\r\n\r\n") - 4);

    EXPECT_EQ(p->get(up, "ResponseCode").number(), 201);
    EXPECT_EQ(p->get(up, "Response").text(), "stored ok");
}

TEST_F(UploaderTest, StopUploadCancelsABlockedWrite)
{
    // A server that accepts and never reads: the write of a large field
    // cannot complete.
    loopback::Server server("127.0.0.61", 80, 4096);
    SKIP_UNLESS_LISTENING(server);
    std::atomic<bool> release{false};
    server.start([&](loopback::Peer&, int) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    ASSERT_TRUE(p->set(up, "URL", "http://127.0.0.61/big"));
    const std::string big(16 << 20, 'b');
    ASSERT_EQ(p->addFormItem(up, "big", 0, big), 1);
    EXPECT_TRUE(p->call(up, "StartUpload").ok);
    // Give the write time to fill the socket buffers and block.
    p->host.runUntil([]() { return false; }, 300);
    EXPECT_TRUE(eventsOf(events).empty());
    EXPECT_TRUE(p->call(up, "StopUpload").ok);
    ASSERT_TRUE(waitForKind(1));
    release = true;
    server.join();
    const auto seen = eventsOf(events);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].uploader, up);
    EXPECT_EQ((std::vector<int>{seen[0].kind, seen[0].a, seen[0].b, seen[0].c}),
              (std::vector<int>{1, 20056, ECANCELED, 1}));
    // No response was read.
    EXPECT_EQ(p->get(up, "ResponseCode").number(), 0);
    EXPECT_EQ(p->get(up, "Response").text(), "");
}

// What the page hears from hostile or broken servers and from "StopUpload"
// at each stage: always exactly one final event, last, and nothing after it.
TEST_F(UploaderTest, OneFinalEventWhateverTheServerDoes)
{
    const std::string bigField(8 << 20, 'b');
    auto readRequest = [](loopback::Peer& peer) { peer.readRequest(3000); };
    const struct Case {
        const char* name;
        std::function<void(loopback::Peer&, std::atomic<bool>& stop)> behaviour;
        bool big;         // a request of 8 MiB, still going out when stopped
        int stopAfterMs;  // StopUpload after this long (-1: never)
        std::vector<int> final;
        int responseCode;
        const char* response;
    } table[] = {
        {"reads slowly, StopUpload during the write",
         [](loopback::Peer& peer, std::atomic<bool>& stop) {
             char buf[1024];
             while (!stop && ::recv(peer.fd(), buf, sizeof buf, 0) > 0)
                 std::this_thread::sleep_for(std::chrono::microseconds(200));
         },
         true, 60, {1, 20056, ECANCELED, 1}, 0, ""},
        {"silent after the request, StopUpload while the answer is awaited",
         [&](loopback::Peer& peer, std::atomic<bool>& stop) {
             readRequest(peer);
             while (!stop)
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
         },
         false, 300, {1, 20056, ECANCELED, 1}, 0, ""},
        {"closes after the request", [&](loopback::Peer& peer, std::atomic<bool>&) { readRequest(peer); }, false,
         -1, {1, 20056, ECONNRESET, 1}, 0, ""},
        {"answers 100 Continue, then 500",
         [&](loopback::Peer& peer, std::atomic<bool>&) {
             readRequest(peer);
             peer.sendAll("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Server Error\r\nContent-Length: 4\r\n\r\nfail");
             peer.waitForClose(300);
         },
         false, -1, {3, 0, 0, 0}, 500, "fail"},
        {"sends the status 65736",
         [&](loopback::Peer& peer, std::atomic<bool>&) {
             readRequest(peer);
             peer.sendAll("HTTP/1.1 65736 OK\r\nContent-Length: 2\r\n\r\nok");
             peer.waitForClose(300);
         },
         false, -1, {3, 0, 0, 0}, 0, ""},
        {"sends endless headers",
         [&](loopback::Peer& peer, std::atomic<bool>& stop) {
             readRequest(peer);
             peer.sendAll("HTTP/1.1 200 OK\r\n");
             const std::string line = "X-Filler: a header line of some length\r\n";
             std::string lines;
             for (int i = 0; i < 1000; ++i)
                 lines += line;
             for (int i = 0; i < 300 && !stop; ++i)
                 if (::send(peer.fd(), lines.data(), lines.size(), MSG_NOSIGNAL) <= 0)
                     return;
         },
         false, -1, {1, 20056, EMSGSIZE, 1}, 0, ""},
    };
    for (const Case& k : table) {
        SCOPED_TRACE(k.name);
        const int rounds = k.big ? 10 : 1;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            std::atomic<bool> stop{false};
            loopback::Server server("127.0.0.56", 80, 4096);
            SKIP_UNLESS_LISTENING(server);
            struct StopFirst {
                std::atomic<bool>& stop;
                ~StopFirst() { stop = true; }
            } stopFirst{stop};
            server.start([&](loopback::Peer& peer, int) { k.behaviour(peer, stop); });
            NPObject* u = p->create("CreateUploader");
            PageCallback* cb = p->callback();
            ASSERT_TRUE(p->set(u, "OnEvent", objectVariant(cb)));
            ASSERT_TRUE(p->set(u, "URL", "http://127.0.0.56/hostile"));
            ASSERT_EQ(p->addFormItem(u, "f", 0, k.big ? bigField.c_str() : "small"), 1);
            EXPECT_TRUE(p->call(u, "StartUpload").ok);
            auto finalCame = [&]() { return finalEventCame(cb); };
            if (k.stopAfterMs >= 0) {
                p->host.runUntil([&]() { return server.accepted() > 0; }, 2000);
                p->host.runUntil(finalCame, k.stopAfterMs + 5 * round);
                EXPECT_TRUE(p->call(u, "StopUpload").ok);
            }
            ASSERT_TRUE(p->host.runUntil(finalCame, 5000)) << "no final event";
            stop = true;
            server.stop();
            p->host.runUntil([]() { return false; }, 200);  // anything late comes now
            const auto seen = eventsOf(cb);
            for (size_t i = 0; i + 1 < seen.size(); ++i)
                EXPECT_EQ(seen[i].kind, 2) << "event " << i << " before the last";
            const Event& last = seen.back();
            EXPECT_EQ((std::vector<int>{last.kind, last.a, last.b, last.c}), k.final);
            EXPECT_EQ(p->get(u, "ResponseCode").number(), k.responseCode);
            EXPECT_EQ(p->get(u, "Response").text(), k.response);
        }
    }
}

namespace {

// Bytes that differ from one 64 KiB stretch to the next, so a piece of
// another file or of another place shows.
std::string patternFile(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Reads the request head and its body, calling `midway` once `after` body
// bytes have come; answers 201 when the whole body came. What it read is
// left in `request`.
void readWithPause(loopback::Peer& peer, size_t after, const std::function<void()>& midway,
                   std::string& request)
{
    size_t wanted = std::string::npos;
    bool called = false;
    const auto deadline = loopback::Clock::now() + std::chrono::seconds(20);
    while (loopback::Clock::now() < deadline && !peer.closed()) {
        const size_t headEnd = request.find("\r\n\r\n");
        if (wanted == std::string::npos && headEnd != std::string::npos)
            wanted = headEnd + 4 + loopback::Peer::contentLength(request.substr(0, headEnd));
        if (!called && headEnd != std::string::npos && request.size() >= headEnd + 4 + after) {
            called = true;
            midway();
        }
        if (wanted != std::string::npos && request.size() >= wanted) {
            peer.sendAll("HTTP/1.1 201 Created\r\nContent-Length: 9\r\n\r\nstored ok");
            peer.waitForClose(300);
            return;
        }
        request += peer.readSome(50);
    }
}

}  // namespace

// The file is opened once per upload, without blocking and only when it is
// a regular file, and every block is read from that descriptor: the upload
// carries the file as it was when the upload started. Another file renamed
// over the path, or a FIFO or a device put there, changes nothing of it
// (and can no longer hang the one network thread); a file changed in place
// while it is read ends the upload with the file error before the body is
// complete, so the server never gets a whole body of mixed bytes. The page
// sees the progress events it always saw: one after the text parts, one
// after each 262142-byte block, the last with the CR LF after the file,
// and one at the end.
TEST_F(UploaderTest, TheFileIsSentAsItWasWhenTheUploadStarted)
{
    const size_t size = 16 << 20;
    const std::string original = patternFile(size, 1);
    const std::string other = patternFile(size, 2);
    const std::string path = folder + "/attachment.bin";
    const std::string spare = folder + "/spare";
    // The key comes from the chooser, as a page gets it.
    page::writeFile(path, original);
    const std::string chooser = folder + "/chooser";
    page::writeFile(chooser, "#!/bin/sh\necho '" + path + "'\n", 0755);
    setenv("VORLA_FILE_CHOOSER", chooser.c_str(), 1);
    const std::string chosen = p->call(up, "SelectFiles", {objectVariant(up)}).text();
    unsetenv("VORLA_FILE_CHOOSER");
    const std::string key = chosen.substr(0, chosen.find(' '));
    ASSERT_EQ(chosen, key + " " + path + "\r\n");

    auto renameOver = [&](const std::function<bool(const std::string&)>& make) {
        ::unlink(spare.c_str());
        ASSERT_TRUE(make(spare));
        ASSERT_EQ(::rename(spare.c_str(), path.c_str()), 0);
    };
    auto fifo = [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; };
    auto otherFile = [&](const std::string& at) {
        page::writeFile(at, other);
        return true;
    };
    auto device = [](const std::string& at) { return ::symlink("/dev/zero", at.c_str()) == 0; };
    auto rewriteInPlace = [&]() {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
        ::close(fd);
    };
    const std::vector<int> fileError = {1, 20061, 0, 0};
    const std::vector<int> response = {3, 0, 0, 0};
    const struct Case {
        const char* name;
        std::function<void()> before;  // after AddFormItem, before StartUpload
        std::function<void()> midway;  // once the server has read 1 MiB
        std::vector<int> final;
    } cases[] = {
        {"unchanged", nullptr, nullptr, response},
        {"a FIFO renamed over the path", nullptr, [&]() { renameOver(fifo); }, response},
        {"another file renamed over the path", nullptr, [&]() { renameOver(otherFile); }, response},
        {"a device linked over the path", nullptr, [&]() { renameOver(device); }, response},
        {"rewritten in place", nullptr, rewriteInPlace, fileError},
        {"truncated in place", nullptr, [&]() { ASSERT_EQ(::truncate(path.c_str(), 3 << 20), 0); }, fileError},
        {"a FIFO at the path when the upload starts", [&]() { renameOver(fifo); }, nullptr, fileError},
        {"a device at the path when the upload starts", [&]() { renameOver(device); }, nullptr, fileError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        page::writeFile(path, original);

        std::string request;
        auto server = std::make_unique<loopback::Server>("127.0.0.56", 80, 4096);
        SKIP_UNLESS_LISTENING(*server);
        server->start([&](loopback::Peer& peer, int) {
            readWithPause(peer, 1 << 20, c.midway ? c.midway : []() {}, request);
        });
        // Whatever happens, a FIFO left at the path gets a writer, so an
        // open() blocked on it ends.
        struct OpenFifo {
            const std::string& path;
            ~OpenFifo()
            {
                struct stat info;
                if (::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
                    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        ::close(fd);
                }
            }
        } openFifo{path};
        NPObject* u = p->create("CreateUploader");
        PageCallback* cb = p->callback();
        ASSERT_TRUE(p->set(u, "OnEvent", objectVariant(cb)));
        ASSERT_TRUE(p->set(u, "URL", "http://127.0.0.56/attach"));
        ASSERT_EQ(p->addFormItem(u, "to", 0, "someone"), 1);
        ASSERT_EQ(p->addFormItem(u, "f", 2, key), 1);
        if (c.before)
            c.before();
        EXPECT_TRUE(p->call(u, "StartUpload").ok);
        auto finalCame = [&]() { return finalEventCame(cb); };
        const bool ended = p->host.runUntil(finalCame, 20000);
        EXPECT_TRUE(ended) << "no final event: the network thread is held";
        if (ended)
            server->join();
        const auto seen = eventsOf(cb);
        if (ended) {
            const Event& last = seen.back();
            EXPECT_EQ((std::vector<int>{last.kind, last.a, last.b, last.c}), c.final);
        }

        const std::string partStart = "Content-Disposition: form-data; name=\"UploadFile\"";
        const size_t headEnd = request.find("\r\n\r\n");
        const std::string body = ended ? request.substr(headEnd + 4) : std::string();
        if (!ended) {
            // Nothing to look at.
        } else if (c.final == response) {
            // The original file, whole, and the events as they always were.
            const size_t fileAt = body.find(partStart);
            ASSERT_NE(fileAt, std::string::npos);
            // The text part ends with its value and CR LF.
            const int64_t H = static_cast<int64_t>(body.find("someone\r\n") + 9);
            const int64_t P = static_cast<int64_t>(body.find("\r\n\r\n", fileAt) + 4) - H;
            const int64_t T = static_cast<int64_t>(body.size());
            EXPECT_TRUE(body.compare(static_cast<size_t>(H + P), size, original) == 0)
                << "the body does not carry the original file";
            std::vector<int> want = {static_cast<int>(H)};
            for (int64_t sent = 262142; sent < static_cast<int64_t>(size); sent += 262142)
                want.push_back(static_cast<int>(H + P + sent));
            want.push_back(static_cast<int>(H + P + static_cast<int64_t>(size) + 2));
            want.push_back(static_cast<int>(T));
            std::vector<int> progress;
            for (const Event& e : seen) {
                if (e.kind == 2) {
                    progress.push_back(e.a);
                    EXPECT_EQ(e.b, T);
                }
            }
            EXPECT_EQ(progress, want);
            EXPECT_EQ(p->get(u, "ResponseCode").number(), 201);
        } else {
            // The server never got a whole body.
            EXPECT_LT(body.size(), loopback::Peer::contentLength(request.substr(0, headEnd)));
            EXPECT_EQ(p->get(u, "ResponseCode").number(), 0);
        }

        // The network thread still serves a later upload, and "StopUpload"
        // still ends it with its event.
        loopback::Server silent("127.0.0.57", 80);
        SKIP_UNLESS_LISTENING(silent);
        std::atomic<bool> requestRead{false};
        std::atomic<bool> release{false};
        silent.start([&](loopback::Peer& peer, int) {
            peer.readRequest(3000);
            requestRead = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        const size_t before = eventsOf(cb).size();
        EXPECT_TRUE(p->call(u, "ClearFormItems").ok);
        ASSERT_TRUE(p->set(u, "URL", "http://127.0.0.57/later"));
        EXPECT_TRUE(p->call(u, "StartUpload").ok);
        EXPECT_TRUE(p->host.runUntil([&]() { return requestRead.load(); }, 4000));
        EXPECT_TRUE(p->call(u, "StopUpload").ok);
        EXPECT_TRUE(p->host.runUntil([&]() { return eventsOf(cb).size() > before && eventsOf(cb).back().kind == 1; },
                                     4000));
        release = true;
        silent.stop();
        const Event stopped = eventsOf(cb).back();
        EXPECT_EQ((std::vector<int>{stopped.kind, stopped.a, stopped.b, stopped.c}),
                  (std::vector<int>{1, 20056, ECANCELED, 1}));
    }
}

TEST_F(UploaderTest, NoUrlGivesTheConnectError)
{
    EXPECT_TRUE(p->call(up, "StartUpload").ok);
    ASSERT_TRUE(waitForKind(1));
    const auto seen = eventsOf(events);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, 1);
    EXPECT_EQ(seen[0].a, 20054);
    EXPECT_NE(seen[0].b, 0);
    EXPECT_EQ(seen[0].c, 1);
}

// Each case first points the uploader at a listening server, then sets the
// URL under test; `reaches` tells whether the upload must arrive there.
TEST_F(UploaderTest, UrlTable)
{
    const std::string longLabel(70, 'x');
    const struct Case {
        const char* address;
        uint16_t port;
        std::string url;
        bool reaches;
        const char* requestLine;  // when it reaches
        const char* hostHeader;
    } cases[] = {
        {"127.0.0.62", 80, "http://127.0.0.62", true, "POST / HTTP/1.1", "Host: 127.0.0.62"},
        {"127.0.0.63", 80, "HTTP://127.0.0.63/Path/x?q=1", true, "POST /Path/x?q=1 HTTP/1.1",
         "Host: 127.0.0.63"},
        {"127.0.0.64", 8080, "http://127.0.0.64:8080/p?q", true, "POST /p?q HTTP/1.1",
         "Host: 127.0.0.64:8080"},
        {"127.0.0.65", 80, "127.0.0.65/upload", false, "", ""},
        {"127.0.0.66", 80, "http://" + longLabel + ".invalid/upload", false, "", ""},
        {"127.0.0.67", 80, "https://127.0.0.67/upload", false, "", ""},
        {"127.0.0.68", 80, "ftp://127.0.0.68/upload", false, "", ""},
        {"127.0.0.69", 80, "http://127.0.0.69:99999/upload", false, "", ""},
        {"127.0.0.70", 80, "http:/127.0.0.70/x/y", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Recorder recorder(c.address, c.port);
        if (!recorder.server.error().empty())
            GTEST_SKIP() << "cannot listen on loopback (" << recorder.server.error() << ")";
        recorder.start();
        NPObject* u = p->create("CreateUploader");
        PageCallback* cb = p->callback();
        ASSERT_TRUE(p->set(u, "OnEvent", objectVariant(cb)));
        if (!c.reaches) {
            // A server that worked before must not get the page's data.
            ASSERT_TRUE(p->set(u, "URL", std::string("http://") + c.address + "/before"));
        }
        ASSERT_TRUE(p->set(u, "URL", c.url));
        EXPECT_EQ(p->get(u, "URL").text(), c.url);
        EXPECT_TRUE(p->call(u, "StartUpload").ok);
        ASSERT_TRUE(p->host.runUntil(
            [&]() {
                for (const auto& call : cb->calls)
                    if (call.size() == 5 && call[1].intValue != 2)
                        return true;
                return false;
            },
            4000));
        const auto seen = eventsOf(cb);
        if (c.reaches) {
            recorder.server.join();
            ASSERT_EQ(recorder.requests().size(), 1u);
            const std::string r = recorder.requests()[0];
            EXPECT_EQ(r.substr(0, r.find("\r\n")), c.requestLine);
            EXPECT_TRUE(hasHeaderLine(r, c.hostHeader)) << headerBlock(r);
            EXPECT_EQ(seen.back().kind, 3);
        } else {
            recorder.server.stop();
            EXPECT_EQ(recorder.server.accepted(), 0);
            EXPECT_EQ(seen.back().kind, 1);
            EXPECT_EQ(seen.back().a, 20054);
        }
    }
    // The refused hosts are in the log as errors.
    EXPECT_NE(log().find("cannot resolve [" + longLabel + ".invalid]"), std::string::npos);
}

TEST_F(UploaderTest, UrlWithALineBreakIsRefused)
{
    ASSERT_TRUE(p->set(up, "URL", "http://127.0.0.71/a"));
    for (const char* bad : {"http://127.0.0.71/a\r\nX-Evil: 1", "http://127.0.0.71/\nb"})
        EXPECT_FALSE(p->set(up, "URL", bad));
    NPVariant withNul;
    STRINGN_TO_NPVARIANT("http://x\0y/", 11, withNul);
    EXPECT_FALSE(p->set(up, "URL", withNul));
    EXPECT_EQ(p->get(up, "URL").text(), "http://127.0.0.71/a");
    EXPECT_FALSE(p->set(up, "URL", int32Variant(3)));
}

TEST_F(UploaderTest, APasswordInTheUrlIsNotLogged)
{
    ASSERT_TRUE(p->set(up, "URL", "http://mail:pw-s3cr3t@no-such-host.invalid/up?x=1"));
    EXPECT_EQ(p->get(up, "URL").text(), "http://mail:pw-s3cr3t@no-such-host.invalid/up?x=1");
    const std::string text = log();
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_NE(text.find("SetURL[http://<hidden>@no-such-host.invalid/up?x=1]"), std::string::npos) << text;
}

TEST_F(UploaderTest, HeadersWithLineBreaksAreDroppedAndSecretsHidden)
{
    Recorder recorder("127.0.0.72");
    SKIP_UNLESS_LISTENING(recorder.server);
    recorder.start();
    ASSERT_TRUE(p->set(up, "URL", "http://127.0.0.72/h"));
    const struct {
        const char* name;
        const char* value;
    } headers[] = {
        {"Cookie", "session=s3cr3t-cookie"},
        {"authorization", "Basic s3cr3t-auth"},
        {"Proxy-Authorization", "Bearer s3cr3t-proxy"},
        {"X-Split", "a\r\nX-Injected: 1"},
        {"X-Bad\nName", "v"},
        {"Bad Name", "blank in the name"},
        {"", "empty name"},
        {"X(Odd)", "separators in the name"},
        {"X-Fine", "kept"},
    };
    for (const auto& h : headers)
        EXPECT_TRUE(p->call(up, "AddHeader", {stringVariant(h.name), stringVariant(h.value)}).ok);
    NPVariant withNul;
    STRINGN_TO_NPVARIANT("a\0b", 3, withNul);
    EXPECT_TRUE(p->call(up, "AddHeader", {stringVariant("X-Nul"), withNul}).ok);
    // Too few arguments, or wrong types, fail the call.
    EXPECT_FALSE(p->call(up, "AddHeader", {stringVariant("X-One")}).ok);
    EXPECT_FALSE(p->call(up, "AddHeader", {stringVariant("X-Num"), int32Variant(1)}).ok);

    EXPECT_TRUE(p->call(up, "StartUpload").ok);
    ASSERT_TRUE(waitForKind(3));
    recorder.server.join();
    ASSERT_EQ(recorder.requests().size(), 1u);
    const std::string request = recorder.requests()[0];
    const std::string head = headerBlock(request);
    EXPECT_TRUE(hasHeaderLine(request, "Cookie: session=s3cr3t-cookie")) << head;
    EXPECT_TRUE(hasHeaderLine(request, "X-Fine: kept")) << head;
    for (const char* absent : {"X-Split", "X-Injected", "X-Bad", "X-Nul", "Bad Name", "empty name", "X(Odd)"})
        EXPECT_EQ(head.find(absent), std::string::npos) << absent;
    // The request still went out: bad names are dropped, not sent.
    EXPECT_EQ(request.compare(0, 14, "POST /h HTTP/1"), 0);

    const std::string text = log();
    EXPECT_NE(text.find("AddHeader Cookie=<hidden>"), std::string::npos) << text;
    EXPECT_NE(text.find("AddHeader authorization=<hidden>"), std::string::npos);
    EXPECT_NE(text.find("AddHeader X-Fine=kept"), std::string::npos);
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    EXPECT_NE(text.find("AddHeader dropped"), std::string::npos);
    EXPECT_NE(text.find("AddHeader dropped a pair whose name is no HTTP token"), std::string::npos);
}

// Outside text in log lines is escaped, so it cannot forge a line, and cut,
// so it cannot make the log grow with it; a password in a URL is hidden
// whatever the URL looks like.
TEST_F(UploaderTest, PageTextInTheLogIsEscapedAndCut)
{
    const size_t before = log().size();
    const std::string forged = "x\r\n[00:00:00.000] forged line";
    const std::string huge(10 << 20, 'h');
    EXPECT_EQ(p->addFormItem(up, "f", 0, forged), 1);
    EXPECT_EQ(p->addFormItem(up, "big", 0, huge), 1);
    EXPECT_TRUE(p->call(up, "AddHeader", {stringVariant("X-Esc"), stringVariant("a\x1b[2Jb")}).ok);
    for (const char* url : {"user:pw-s3cr3t@no-such-host.invalid/x", "http:/u:pw-s3cr3t@no-such-host.invalid/x",
                            "ftp://u:pw-s3cr3t@no-such-host.invalid/x"})
        EXPECT_TRUE(p->set(up, "URL", url));
    const std::string added = log().substr(before);
    EXPECT_NE(added.find("AddFormItem f=x\\r\\n[00:00:00.000] forged line"), std::string::npos) << added;
    EXPECT_EQ(added.find("\n[00:00:00.000] forged"), std::string::npos);
    EXPECT_NE(added.find("AddHeader X-Esc=a\\x1b[2Jb"), std::string::npos);
    EXPECT_NE(added.find(std::string(1024, 'h') + "...[" + std::to_string((10 << 20) - 1024) + " more bytes]"),
              std::string::npos);
    EXPECT_LT(added.size(), 64u << 10);
    EXPECT_EQ(added.find("s3cr3t"), std::string::npos) << added;
}

TEST_F(UploaderTest, UnparsableResponseHasCodeZero)
{
    Recorder recorder("127.0.0.73", 80, "NOT HTTP AT ALL\r\n\r\n");
    SKIP_UNLESS_LISTENING(recorder.server);
    recorder.start();
    ASSERT_TRUE(p->set(up, "URL", "http://127.0.0.73/"));
    EXPECT_TRUE(p->call(up, "StartUpload").ok);
    ASSERT_TRUE(waitForKind(3));
    EXPECT_EQ(p->get(up, "ResponseCode").number(), 0);
    EXPECT_EQ(p->get(up, "Response").text(), "");
}

TEST_F(UploaderTest, ClearHeadersForgetsTheServerAndTheResponse)
{
    Recorder recorder("127.0.0.74", 80, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    SKIP_UNLESS_LISTENING(recorder.server);
    recorder.start(2);
    ASSERT_TRUE(p->set(up, "URL", "http://127.0.0.74/one"));
    EXPECT_TRUE(p->call(up, "StartUpload").ok);
    ASSERT_TRUE(waitForKind(3));
    EXPECT_EQ(p->get(up, "ResponseCode").number(), 200);
    EXPECT_EQ(p->get(up, "Response").text(), "ok");

    EXPECT_TRUE(p->call(up, "ClearHeaders").ok);
    EXPECT_EQ(p->get(up, "ResponseCode").number(), 0);
    EXPECT_EQ(p->get(up, "Response").text(), "");
    EXPECT_TRUE(p->call(up, "StartUpload").ok);
    ASSERT_TRUE(waitForKind(1));
    EXPECT_EQ(eventsOf(events).back().a, 20054);
    recorder.server.stop();
    EXPECT_EQ(recorder.server.accepted(), 1);
}

TEST_F(UploaderTest, PropertiesAndArgumentChecks)
{
    EXPECT_EQ(p->get(up, "Version").text(), "1.0.1.34");
    EXPECT_FALSE(p->set(up, "Version", "2"));
    EXPECT_FALSE(p->get(up, "OnEvent").ok);
    EXPECT_FALSE(p->set(up, "OnEvent", int32Variant(5)));
    EXPECT_FALSE(p->set(up, "ResponseCode", int32Variant(5)));
    EXPECT_EQ(p->get(up, "ResponseCode").number(), 0);
    EXPECT_EQ(p->get(up, "URL").text(), "");
    // No X display in this test: no clipboard, no files.
    EXPECT_EQ(p->call(up, "GetClipboardFiles").text(), "");
    for (const char* name : {"CodePage", "BlockSize"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(p->get(up, name).number(), 0);
        EXPECT_TRUE(p->set(up, name, doubleVariant(936.7)));
        EXPECT_EQ(p->get(up, name).number(), 936);
        EXPECT_TRUE(p->set(up, name, doubleVariant(-1e300)));
        EXPECT_EQ(p->get(up, name).number(), std::numeric_limits<int32_t>::min());
        EXPECT_FALSE(p->set(up, name, stringVariant("1")));
        EXPECT_EQ(p->get(up, name).number(), std::numeric_limits<int32_t>::min());
    }
    // Argument letters: AddFormItem needs s n n (s|n), at least four.
    const std::vector<std::vector<NPVariant>> refused = {
        {stringVariant("a"), int32Variant(0), int32Variant(0)},
        {int32Variant(1), int32Variant(0), int32Variant(0), stringVariant("v")},
        {stringVariant("a"), stringVariant("0"), int32Variant(0), stringVariant("v")},
        {stringVariant("a"), int32Variant(0), objectVariant(events), stringVariant("v")},
        {stringVariant("a"), int32Variant(0), int32Variant(0), objectVariant(events)},
    };
    for (const auto& args : refused)
        EXPECT_FALSE(p->call(up, "AddFormItem", args).ok);
    EXPECT_FALSE(p->call(up, "GetFileSize").ok);
    EXPECT_FALSE(p->call(up, "GetFileSize", {int32Variant(1)}).ok);
    EXPECT_FALSE(p->call(up, "SelectFiles").ok);
    EXPECT_FALSE(p->call(up, "SelectFiles", {stringVariant("x")}).ok);
    // File items need a key the plug-in gave.
    for (const char* key : {"l_0g_c1_k", "", "/etc/passwd"}) {
        EXPECT_EQ(p->addFormItem(up, "f", 2, key), 0) << key;
    }
    EXPECT_NE(log().find("error: invalid key[/etc/passwd]"), std::string::npos);
}

TEST_F(UploaderTest, FileSizeTable)
{
    const std::string ten = folder + "/ten";
    page::writeFile(ten, "0123456789");
    const std::string empty = folder + "/empty";
    page::writeFile(empty, "");
    const std::string sparse = folder + "/sparse";
    const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const bool sized = ::ftruncate(fd, 5LL << 30) == 0;
    ::close(fd);
    if (!sized)
        GTEST_SKIP() << "cannot make a sparse 5 GiB file here";
    // `logged` is the line the call adds to the log: the size of every
    // regular file (an empty one too), the reason otherwise.
    const struct {
        std::string path;
        const char* answer;
        std::string logged;
    } cases[] = {
        {folder + "/missing", "0", "\tfile not exists or not a file or zero size!\n"},
        {folder, "0", "\tfile not exists or not a file or zero size!\n"},
        {"", "0", "\tfilename empty!\n"},
        {empty, "0", "\tFileSize[0], [" + empty + "]\n"},
        {ten, "10", "\tFileSize[10], [" + ten + "]\n"},
        {sparse, "1073741824", "\tFileSize[1073741824], [" + sparse + "]\n"},
    };
    for (const auto& c : cases) {
        const size_t logSize = log().size();
        const page::Value v = p->call(up, "GetFileSize", {stringVariant(c.path.c_str()), int32Variant(1)});
        EXPECT_TRUE(v.ok) << c.path;
        EXPECT_EQ(v.value.type, NPVariantType_String);
        EXPECT_TRUE(v.value.stringInBrowserMemory);
        EXPECT_EQ(v.text(), c.answer) << c.path;
        const std::string added = log().substr(logSize);
        EXPECT_NE(added.find("CUploader::GetFileSize...\n"), std::string::npos) << added;
        EXPECT_NE(added.find(c.logged), std::string::npos) << added;
    }
    ::unlink(sparse.c_str());
}

// Another page must not be able to work out the key of a file it was never
// given: key numbers come from the system's random source, not from the
// process's rand() seeded with the time (which every new uploader did).
TEST_F(UploaderTest, FileKeysDoNotFollowTheTime)
{
    const std::string chooser = folder + "/chooser";
    std::string paths;
    for (int i = 0; i < 8; ++i) {
        const std::string path = folder + "/chosen-" + std::to_string(i);
        page::writeFile(path, "x");
        paths += path + "\n";
    }
    page::writeFile(folder + "/choice", paths);
    page::writeFile(chooser, "#!/bin/sh\ncat \"" + folder + "/choice\"\n", 0755);
    setenv("VORLA_FILE_CHOOSER", chooser.c_str(), 1);
    const std::time_t now = std::time(nullptr);
    p->create("CreateUploader");  // a new uploader, a new Http
    const std::string chosen = p->call(up, "SelectFiles", {objectVariant(up)}).text();
    unsetenv("VORLA_FILE_CHOOSER");

    // What rand() gives from the seconds around now, or unseeded (seed 1).
    std::set<int> predictable;
    std::vector<unsigned> seeds = {1};
    for (std::time_t t = now - 10; t <= now + 10; ++t)
        seeds.push_back(static_cast<unsigned>(t));
    for (unsigned seed : seeds) {
        std::srand(seed);
        for (int i = 0; i < 256; ++i)
            predictable.insert(std::rand());
    }
    const std::regex key("l_[0-9]+g_c(-?[0-9]+)_k ");
    int keys = 0;
    for (std::sregex_iterator it(chosen.begin(), chosen.end(), key), end; it != end; ++it, ++keys)
        EXPECT_EQ(predictable.count(std::stoi((*it)[1])), 0u) << (*it)[0];
    EXPECT_EQ(keys, 8) << chosen;
}

TEST_F(UploaderTest, OneNetworkThreadForEveryInstance)
{
    nphost::PluginInstance second(p->library, "application/x-halvane-parlen");
    NPObject* main = second.scriptableObject();
    ASSERT_NE(main, nullptr);
    p->host.release(main);
    EXPECT_NE(log().find("g_ioService already set, netThread untouch"), std::string::npos);
}

}  // namespace
