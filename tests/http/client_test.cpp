// The client against servers on 127.0.0.N:80 (a distinct N per test): the
// exact request bytes, body shapes, progress events and failures.
#include "http/http.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using loopback::Event;
using loopback::Events;
using loopback::IoThread;
using loopback::Peer;
using loopback::Server;

namespace {

// Keeps order and repeated names, both of which matter on the wire: a form may send the field "a"
// twice, and a request may carry two Host headers. Comparing two Pairs therefore checks sequence
// and duplicates as well as content.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

// The length of 2 covers exactly "ok", so the client can tell that the response is complete
// without waiting for the connection to close.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string tmpPath(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

// Reproducible noise: the same n and seed give the same bytes in each run, so a test can rebuild
// what it wrote. The unsigned arithmetic wraps modulo 2^32, and the top byte is taken because the
// low bits of such a generator repeat after short cycles. A longer string with the same seed
// begins with the shorter one.
std::string patternBytes(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Replaces what an earlier run left under the same name. The stream closes when the function
// returns, so the bytes have been handed to the system before the caller opens or measures the
// file.
std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = tmpPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A file of zeros that takes no disk space.
std::string sparseFile(const std::string& name, off_t size)
{
    // Extending an empty file with ftruncate leaves a hole that reads as zeros. Tests use this for
    // bodies of 32 or 64 MiB that must outgrow the socket buffers, where the content does not
    // matter.
    const std::string path = tmpPath(name);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
}

// A request cut at its first blank line. The request line and the headers have lost their CR LF,
// while the body holds the raw bytes, which may include NULs and line breaks.
struct Request {
    std::string line;
    Pairs headers;
    std::string body;
};

// Without a complete head the result stays empty, so a request that was cut off or never came
// shows up as a failed comparison in the test.
Request splitRequest(const std::string& raw)
{
    Request r;
    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return r;
    // The two extra bytes keep the CR LF of the last header line. Each line that getline returns
    // then ends in a CR for pop_back to remove; without them the last header would lose a real
    // character.
    std::istringstream head(raw.substr(0, headEnd + 2));
    std::string line;
    std::getline(head, r.line);
    r.line.pop_back();
    while (std::getline(head, line)) {
        line.pop_back();
        // Splits at the first ": ", so a value may itself contain colons, as a Host with a port
        // does. Each header line must hold that separator.
        const std::size_t colon = line.find(": ");
        r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    r.body = raw.substr(headEnd + 4);
    return r;
}

// Returns the first header with exactly this spelling, case included. A missing header and an
// empty one both give an empty string, so a test that must tell them apart has to look at the
// headers itself.
std::string headerValue(const Request& r, const std::string& name)
{
    for (const auto& h : r.headers) {
        if (h.first == name)
            return h.second;
    }
    return std::string();
}

// What a file part should look like on the wire. The path appears there in full as the filename.
// The bytes are held apart from the file on disk because the two may differ, for example when the
// file grows after its entry was made.
struct FileSpec {
    std::string name;
    std::string path;
    std::string contentType;
    std::string bytes; // what the body must carry
};

// The body as the wire form prescribes it, built independently of the client.
std::string expectedBody(const std::string& boundary, const Pairs& fields, const FileSpec* file, std::string* partHeader)
{
    // Each part opens with this delimiter and ends with a CR LF after its content; the body closes
    // with the boundary between two pairs of dashes. Field names and values are inserted as they
    // are, without escaping, so quotes and line breaks in them must arrive unchanged.
    const std::string d = "--" + boundary + "\r\n";
    std::string body;
    for (const auto& f : fields)
        body += d + "Content-Disposition: form-data; name=\"" + f.first + "\"\r\n\r\n" + f.second + "\r\n";
    if (file) {
        // An empty content type becomes application/octet-stream. The header text includes the
        // delimiter line, so a caller that asks for partHeader can find where the file part begins
        // in the body and how many bytes precede the file's content.
        const std::string header = d + "Content-Disposition: form-data; name=\"" + file->name + "\"; filename=\""
            + file->path + "\"\r\nContent-Type: "
            + (file->contentType.empty() ? "application/octet-stream" : file->contentType) + "\r\n\r\n";
        if (partHeader)
            *partHeader = header;
        body += header + file->bytes + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

std::string jsonText(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // The longest escape takes six characters and the terminating NUL, so eight bytes are
            // enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Runs the standard library's email parser of python3 over the body.
std::string pythonCheck(const std::string& boundary, const std::string& body, const Pairs& fields,
                        const FileSpec* file, const std::string& filePath)
{
    // A second opinion on the body besides expectedBody: the body and a JSON description of the
    // expected parts go to files, and the script receives both paths. Both file names are fixed,
    // so each call replaces the files of the previous one.
    const std::string bodyPath = writeFile("multipart-body.bin", body);
    std::string json = "{\"boundary\": " + jsonText(boundary) + ", \"fields\": [";
    for (std::size_t i = 0; i < fields.size(); ++i)
        json += (i ? ", [" : "[") + jsonText(fields[i].first) + ", " + jsonText(fields[i].second) + "]";
    json += "], \"file\": ";
    if (file) {
        json += "{\"name\": " + jsonText(file->name) + ", \"filename\": " + jsonText(file->path)
            + ", \"type\": " + jsonText(file->contentType) + ", \"path\": " + jsonText(filePath) + "}";
    } else {
        json += "null";
    }
    json += "}";
    const std::string expPath = writeFile("multipart-expected.json", json);
    // Standard error is merged into the pipe, so a Python traceback or a missing interpreter shows
    // up in the text of the failed test.
    const std::string command = std::string("python3 ") + VORLA_SOURCE_DIR + "/tests/http/multipart_check.py "
        + bodyPath + " " + expPath + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buf[512];
    while (pipe && std::fgets(buf, sizeof buf, pipe))
        output += buf;
    // A pipe that could not be opened counts as a failure too. The prefix makes sure that a script
    // which printed "ok" but exited with an error does not compare equal to "ok\n".
    const int status = pipe ? ::pclose(pipe) : -1;
    if (status != 0)
        output = "failed: " + output;
    return output;
}

// One client with its io thread, a recording of its events and helpers to
// send forms.
class Client {
public:
    // An empty host skips SetHost, which lets a test look at the client before it has an endpoint,
    // or choose the port itself.
    explicit Client(const std::string& host) : http(std::make_shared<http::Http>(&io.ios()))
    {
        if (!host.empty())
            http->SetHost(host);
    }
    ~Client()
    {
        http->Close();
        io.sync([]() {});
    }

    std::shared_ptr<Events> send(std::shared_ptr<http::Form> form,
                                 std::function<void(const Event&)> hook = std::function<void(const Event&)>())
    {
        std::shared_ptr<Events> events = std::make_shared<Events>();
        std::shared_ptr<http::Http> keep = http;
        // The callback shares ownership of the client and the form, so both live as long as a copy
        // of it does. Events have a kind and three numbers: kind 1 is an error, kind 2 is progress
        // with bytes sent and total, and kind 3 is a response. The event is recorded before the
        // hook runs, so a hook already finds it in the list.
        http->Send(form, [keep, form, events, hook](int kind, int a, int b, int c) {
            events->add(kind, a, b, c);
            if (hook)
                hook(Event{kind, a, b, c});
        });
        return events;
    }

    // Waits until no progress event has come for quietMs.
    void waitUntilStalled(Events& events, int quietMs = 300)
    {
        // Two samples in a row must show the same count, and it must not be zero, so a client that
        // has not started yet does not pass for a stalled one. Counts of 0, 4 and 4 return after
        // the third sleep, about 900 ms by default. After 100 samples it returns without a sign,
        // and an error event counts like progress, so callers check for errors themselves.
        std::size_t seen = 0;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
            const std::size_t now = events.all().size();
            if (now > 0 && now == seen)
                return;
            seen = now;
        }
    }

    // Declared before http because the constructor passes its io service to the client; members
    // are also destroyed in reverse order, so this reference to the client goes before the io
    // thread does.
    IoThread io;
    std::shared_ptr<http::Http> http;
};

// A server that records one request and answers it.
struct Recorder {
    explicit Recorder(const std::string& address, uint16_t port = 80, const std::string& answer = kOk)
        : server(address, port)
    {
        // When the address cannot be bound, nothing is started and the error stays in the server,
        // where the test looks for it before it sends anything.
        if (!server.error().empty())
            return;
        // Started in the constructor's body, when the mutex, the condition and the string that the
        // behaviour uses already exist.
        server.start([this, answer](Peer& peer, int) {
            const std::string request = peer.readRequest();
            {
                // The request is stored before the answer goes out, so a test that has seen the
                // response finds the request already there.
                std::lock_guard<std::mutex> lock(mutex);
                recorded = request;
                done = true;
            }
            cond.notify_all();
            peer.sendAll(answer);
            peer.waitForClose(3000);
        });
    }
    // The behaviour uses the members below: it must end before they go.
    ~Recorder() { server.stop(); }

    // The request, once it has been read.
    std::string take()
    {
        // The predicate covers a request that arrived before this call, whose notification has
        // already passed. After four seconds without one the result is an empty string, which
        // splitRequest turns into an empty Request.
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait_for(lock, std::chrono::seconds(4), [this]() { return done; });
        return recorded;
    }

    Server server;
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    std::string recorded;
};

// Copies the fields in their order, duplicates included. A null file means that the form has no
// file part at all, which differs from a file part with no bytes.
std::shared_ptr<http::Form> makeForm(const std::string& resource, const Pairs& fields,
                                     std::shared_ptr<http::FileEntry> file)
{
    std::shared_ptr<http::Form> form = std::make_shared<http::Form>();
    form->resource = resource;
    form->fields.assign(fields.begin(), fields.end());
    form->file = file;
    return form;
}

// Returns an empty string unless the content type starts with exactly this prefix. Searching
// backwards from position 0 compares at the start alone, so a match further on does not count.
std::string boundaryOf(const Request& r)
{
    const std::string type = headerValue(r, "Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    return type.rfind(prefix, 0) == 0 ? type.substr(prefix.size()) : std::string();
}

} // namespace

TEST(HttpClient, RequestBytesForFieldsAndA600000ByteFile)
{
    Recorder recorder("127.0.0.11");
    SKIP_UNLESS_LISTENING(recorder.server);
    const std::string fileBytes = patternBytes(600000, 1);
    const std::string path = writeFile("upload.png", fileBytes);
    // Awkward content on purpose: a name that comes twice with another field between, UTF-8 bytes,
    // quotes, a line break inside a value and an empty value. A client that kept fields in a map,
    // or escaped them, would fail here.
    const Pairs fields = {{"a", "1"}, {"subject", "caf\xc3\xa9 & \"quotes\" \r\n kept"}, {"a", "2"}, {"empty", ""}};

    Client client("127.0.0.11");
    const std::shared_ptr<Events> events =
        client.send(makeForm("/upload?x=1&y=%20", fields, std::make_shared<http::FileEntry>("file", path, "image/png")));
    ASSERT_TRUE(events->waitFor(3)) << "no response";
    const Request r = splitRequest(recorder.take());

    EXPECT_EQ(r.line, "POST /upload?x=1&y=%20 HTTP/1.1");
    const std::string boundary = boundaryOf(r);
    EXPECT_EQ(boundary, client.http->boundary);
    // The fixed prefix takes 14 characters, which leaves at most 17 for the part that varies.
    EXPECT_LE(boundary.size(), 31u);
    EXPECT_EQ(boundary.rfind("parlen-plugin-", 0), 0u);

    FileSpec file{"file", path, "image/png", fileBytes};
    std::string partHeader;
    const std::string body = expectedBody(boundary, fields, &file, &partHeader);
    // Compared as a whole, so the order, the spelling and the absence of further headers are
    // checked too. The length comes from the independently built body, not from what the client
    // sent.
    const Pairs wantHeaders = {
        {"Content-Length", std::to_string(body.size())},
        {"Connection", "Keep-Alive"},
        {"Host", "127.0.0.11"},
        {"Content-Type", "multipart/form-data; boundary=" + boundary},
        {"Accept-Charset", "GBK,utf-8;q=0.7,*;q=0.3"},
        {"Accept-Language", "zh-CN,en-US;q=0.8,en;q=0.6"},
        {"Accept", "application/xml,application/xhtml+xml,tapplication/vnd.ms-xpsdocumen,text/html,*/*"},
        {"Cache-control", "max-age=0"},
    };
    EXPECT_EQ(r.headers, wantHeaders);
    EXPECT_EQ(r.body.size(), body.size());
    EXPECT_TRUE(r.body == body) << "body differs from the multipart layout";
    // Counts back from the end of the body: the closing line is the boundary plus 6 characters
    // (two dashes before it, two after, CR LF), and 2 more are the CR LF that ends the file part.
    EXPECT_EQ(r.body.find(fileBytes), body.size() - fileBytes.size() - 2 - boundary.size() - 6);

    // T is the size of the whole body, H the offset at which the file part begins and P the length
    // of that part's header. The expected progress is built from these three.
    const int T = static_cast<int>(body.size());
    const int H = static_cast<int>(body.find(partHeader));
    const int P = static_cast<int>(partHeader.size());
    // First the text before the file part is out (H), then one event follows per block of at most
    // 262142 bytes. The 600000 bytes make two full blocks, 524284 bytes together, and a last one
    // of 75716 whose event also counts the CR LF after the file, hence 600002. The closing line
    // brings the count to T.
    const std::vector<Event> wantProgress = {
        {2, H, T, 0}, {2, H + P + 262142, T, 0}, {2, H + P + 524284, T, 0}, {2, H + P + 600002, T, 0}, {2, T, T, 0}};
    EXPECT_EQ(events->ofKind(2), wantProgress);
    EXPECT_EQ(events->ofKind(1).size(), 0u);
    EXPECT_EQ(events->all().back(), (Event{3, 0, 0, 0}));
    // The response is examined through the io thread's sync rather than straight from the test
    // thread. An ASSERT in here leaves the lambda alone; the test goes on after it.
    client.io.sync([&]() {
        ASSERT_TRUE(client.http->response);
        EXPECT_EQ(client.http->response->statusCode, 200u);
        EXPECT_EQ(client.http->response->content, "ok");
        EXPECT_TRUE(client.http->response->isValid);
    });

    EXPECT_EQ(pythonCheck(boundary, r.body, fields, &file, path), "ok\n");

    // Closing after the response reports nothing.
    const std::size_t before = events->all().size();
    client.http->Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(events->all().size(), before);
}

TEST(HttpClient, BodyShapes)
{
    const std::string dir = tmpPath("a-folder");
    ::mkdir(dir.c_str(), 0700);
    const struct {
        const char* name;
        Pairs fields;
        // Zero and -1 are different cases: zero sends a file part with no content, while -1 sends
        // no file part.
        long size;          // bytes in the file; -1: no file part
        bool folder;        // the path names a folder (FileEntry size -1)
        std::string contentType;
        long grow;          // bytes appended after the FileEntry was made
    } table[] = {
        {"no parts", {}, -1, false, "text/plain", 0},
        {"fields only", {{"k", "v"}, {"k", "w"}}, -1, false, "", 0},
        {"empty file", {}, 0, false, "text/plain", 0},
        {"one byte", {{"k", "v"}}, 1, false, "text/plain", 0},
        {"one block", {}, 262142, false, "text/plain", 0},
        {"one block and a byte", {}, 262143, false, "text/plain", 0},
        {"empty content type", {}, 10, false, "", 0},
        {"file grew", {}, 1000, false, "text/plain", 300000},
        {"not a regular file", {{"k", "v"}}, 0, true, "text/plain", 0},
    };
    // Numbers the files so that each shape with a regular file gets its own name.
    int n = 0;
    for (const auto& k : table) {
        SCOPED_TRACE(k.name);
        Recorder recorder("127.0.0.12");
        SKIP_UNLESS_LISTENING(recorder.server);
        const std::string bytes = k.size > 0 ? patternBytes(static_cast<std::size_t>(k.size), 7) : std::string();
        std::shared_ptr<http::FileEntry> entry;
        std::string path;
        if (k.folder) {
            // A folder still produces a file part, with its path as the filename and no content;
            // the size of -1 marks it in the entry.
            path = dir;
            entry = std::make_shared<http::FileEntry>("f", path, k.contentType);
            EXPECT_EQ(entry->size, -1);
        } else if (k.size >= 0) {
            path = writeFile("shape-" + std::to_string(n++), bytes);
            entry = std::make_shared<http::FileEntry>("f", path, k.contentType);
            EXPECT_EQ(entry->size, k.size);
            // The entry has already noted 1000 bytes when the file grows to 301000, and the body
            // must carry the first 1000 alone, or it would overrun its declared length. The
            // temporary stream closes at the end of the statement, so the growth is on file before
            // the request starts.
            if (k.grow > 0)
                std::ofstream(path, std::ios::binary | std::ios::app) << patternBytes(static_cast<std::size_t>(k.grow), 9);
        }

        Client client("127.0.0.12");
        const std::shared_ptr<Events> events = client.send(makeForm("/", k.fields, entry));
        ASSERT_TRUE(events->waitFor(3)) << "no response";
        const Request r = splitRequest(recorder.take());
        const std::string boundary = boundaryOf(r);
        FileSpec file{"f", path, k.contentType, bytes};
        const std::string body = expectedBody(boundary, k.fields, entry ? &file : nullptr, nullptr);
        EXPECT_EQ(headerValue(r, "Content-Length"), std::to_string(r.body.size()));
        EXPECT_EQ(r.body.size(), body.size());
        EXPECT_TRUE(r.body == body) << "body differs";
        if (k.contentType.empty() && entry) {
            EXPECT_NE(r.body.find("\r\nContent-Type: application/octet-stream\r\n\r\n"), std::string::npos);
        }
        const int T = static_cast<int>(body.size());
        const std::vector<Event> progress = events->ofKind(2);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), (Event{2, T, T, 0}));
        EXPECT_TRUE(events->ofKind(1).empty());
        if (k.fields.empty() && !entry) {
            // With no parts the body is just the closing line: the boundary, two dashes on both
            // sides and CR LF, which is 6 characters more than the boundary. Progress still starts
            // with an event at 0.
            EXPECT_EQ(T, static_cast<int>(boundary.size() + 6));
            EXPECT_EQ(progress, (std::vector<Event>{{2, 0, T, 0}, {2, T, T, 0}}));
        }
        if (k.size > 0 && !k.folder && k.grow == 0) {
            // The parser's description takes the content type literally, so the default has to be
            // written in here; expectedBody fills it in by itself.
            FileSpec typed = file;
            if (typed.contentType.empty())
                typed.contentType = "application/octet-stream";
            EXPECT_EQ(pythonCheck(boundary, r.body, k.fields, &typed, path), "ok\n");
        }
    }
}

// The file goes to the socket from the page cache, or, where the kernel
// cannot copy it, through the block buffer: the same bytes and the same
// progress events either way, one after each 262142-byte block.
TEST(HttpClient, KernelCopyAndBlockBufferSendTheSameBytesAndEvents)
{
    // The sizes sit on the edges of a block: nothing, one byte, exactly one block, one byte more,
    // and several blocks with a short rest.
    for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(262142), std::size_t(262143),
                                   std::size_t(600000), std::size_t((1 << 20) + 5)}) {
        SCOPED_TRACE(size);
        const std::string bytes = patternBytes(size, 5);
        const std::string path = writeFile("copy-" + std::to_string(size), bytes);
        // Indexed by kernelCopy: 0 holds the events of the block buffer, 1 those of the kernel
        // copy.
        std::vector<Event> events[2];
        for (const bool kernelCopy : {true, false}) {
            SCOPED_TRACE(kernelCopy ? "kernel copy" : "block buffer");
            Recorder recorder("127.0.0.12");
            SKIP_UNLESS_LISTENING(recorder.server);
            Client client("127.0.0.12");
            client.http->kernelCopy = kernelCopy;
            const std::shared_ptr<Events> got =
                client.send(makeForm("/", {{"k", "v"}}, std::make_shared<http::FileEntry>("f", path, "")));
            ASSERT_TRUE(got->waitFor(3)) << "no response";
            const Request r = splitRequest(recorder.take());
            FileSpec file{"f", path, "", bytes};
            EXPECT_TRUE(r.body == expectedBody(boundaryOf(r), {{"k", "v"}}, &file, nullptr));
            events[kernelCopy] = got->all();
        }
        // The totals in the events include the boundary's length, so this equality also relies on
        // both clients choosing boundaries of the same length.
        EXPECT_EQ(events[0], events[1]);
        // Three events do not depend on the blocks: the text before the file, the closing line and
        // the response. The rest is the block count rounded up: 1048581 bytes are four full blocks
        // and 13 bytes, so 5 blocks and 8 events. An empty file still gets one event for its part,
        // so 4 in total.
        EXPECT_EQ(events[1].size(), 3 + (size > 0 ? (size + 262141) / 262142 : 1));
    }
}

TEST(HttpClient, NoListenerGivesOneConnectError)
{
    {
        // Free and bindable; nothing listens there once the probe has gone.
        Server probe("127.0.0.21", 80);
        // Binding the address first tells a machine where the port cannot be used from a real
        // failure. The inner scope then releases the port before the client tries it.
        SKIP_UNLESS_LISTENING(probe);
    }

    Client client("127.0.0.21");
    const std::shared_ptr<Events> events = client.send(makeForm("/", {{"a", "b"}}, nullptr));
    ASSERT_TRUE(events->waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The whole list is compared, so a failed connection must report neither progress nor a second
    // error.
    EXPECT_EQ(events->all(), (std::vector<Event>{{1, 20054, ECONNREFUSED, 1}}));
}

TEST(HttpClient, CloseDuringABlockedWrite)
{
    // Declared before the server, so the flag outlives it. The loop below also ends by itself
    // after 500 rounds of 10 ms, about five seconds.
    std::atomic<bool> release{false};
    Server server("127.0.0.22", 80, 4096);
    SKIP_UNLESS_LISTENING(server);
    server.start([&](Peer&, int) {
        // Never reads, so the client's writes stall.
        for (int i = 0; i < 500 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    // 64 MiB is far more than the socket buffers on both sides take in, so with a peer that does
    // not read, the write has to block.
    const std::string path = sparseFile("blocked.bin", 64 << 20);
    Client client("127.0.0.22");
    const std::shared_ptr<Events> events =
        client.send(makeForm("/", {}, std::make_shared<http::FileEntry>("f", path, "")));
    client.waitUntilStalled(*events);
    // The stall must come from a full connection. An exchange that had already failed would be
    // quiet as well, and Close would then have nothing to cancel.
    ASSERT_TRUE(events->ofKind(1).empty());
    client.http->Close();
    ASSERT_TRUE(events->waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release = true;
    EXPECT_EQ(events->all().back(), (Event{1, 20056, ECANCELED, 1}));
    EXPECT_EQ(events->ofKind(1).size(), 1u);
    EXPECT_TRUE(events->ofKind(3).empty());
}

TEST(HttpClient, FileRemovedAfterItsEntryWasMade)
{
    Recorder recorder("127.0.0.23");
    SKIP_UNLESS_LISTENING(recorder.server);
    const std::string path = writeFile("gone.bin", patternBytes(1000, 3));
    std::shared_ptr<http::FileEntry> entry = std::make_shared<http::FileEntry>("f", path, "");
    ASSERT_EQ(entry->size, 1000);
    ::unlink(path.c_str());
    Client client("127.0.0.23");
    const std::shared_ptr<Events> events = client.send(makeForm("/", {{"a", "b"}}, entry));
    ASSERT_TRUE(events->waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<Event> all = events->all();
    // The text before the file still goes out and gives one progress event; the missing file is
    // noticed after that. The error has its own code and zeros in the other two numbers, unlike
    // the socket errors, which carry an errno.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind, 2);
    EXPECT_EQ(all[1], (Event{1, 20061, 0, 0}));
}

TEST(HttpClient, FileTruncatedWhileSentEndsTheExchange)
{
    Recorder recorder("127.0.0.24");
    SKIP_UNLESS_LISTENING(recorder.server);
    const std::string path = writeFile("shrinks.bin", patternBytes(1000000, 4));
    std::shared_ptr<http::FileEntry> entry = std::make_shared<http::FileEntry>("f", path, "");
    Client client("127.0.0.24");
    std::atomic<bool> truncated{false};
    const auto start = loopback::Clock::now();
    // The form has no fields, so the first progress event reports 0 bytes sent; the test for more
    // than 0 skips it and waits for the first block. The exchange on the flag makes the truncation
    // happen once.
    const std::shared_ptr<Events> events = client.send(makeForm("/", {}, entry), [&](const Event& e) {
        // Shrinks the file right after the first block went out.
        if (e.kind == 2 && e.a > 0 && !truncated.exchange(true)) {
            // Of the 300000 bytes left, 262142 have been sent, so the second block finds 37858
            // where it expects a full block.
            EXPECT_EQ(::truncate(path.c_str(), 300000), 0);
        }
    });
    // The head has already promised the full length, so the request can no longer be completed,
    // and the server is still waiting for the rest. The client must end the exchange itself
    // instead of waiting for bytes that will not come.
    ASSERT_TRUE(events->waitFor(1, 1000)) << "the exchange did not end within a second";
    EXPECT_LT(loopback::Clock::now() - start, std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<Event> all = events->all();
    EXPECT_EQ(all.back(), (Event{1, 20061, 0, 0}));
    // The two events are the one at 0 and the first block; the short second block must not be
    // reported as progress.
    EXPECT_EQ(events->ofKind(2).size(), 2u);
}

TEST(HttpClient, ServerAnswersEarlyAndCloses)
{
    Server server("127.0.0.25", 80);
    SKIP_UNLESS_LISTENING(server);
    server.start([](Peer& peer, int) {
        std::string head;
        // Stops at the end of the head, though the last piece may hold some of the body. The check
        // for a closed peer keeps the loop from spinning when the client goes early.
        while (head.find("\r\n\r\n") == std::string::npos && !peer.closed())
            head += peer.readSome(100);
        peer.sendAll("HTTP/1.1 413 Too Large\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbig!");
        ::shutdown(peer.fd(), SHUT_WR);
        // Gives the client time to read the answer: a reset that arrives first can make the system
        // discard data that was received but not yet read.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Closing with unread bytes resets the connection.
    });
    const std::string path = sparseFile("early.bin", 64 << 20);
    Client client("127.0.0.25");
    const std::shared_ptr<Events> events =
        client.send(makeForm("/", {{"a", "b"}}, std::make_shared<http::FileEntry>("f", path, "")));
    ASSERT_TRUE(events->waitFor(3));
    // The answer ends the exchange: the rest of the body is not sent, and
    // the broken connection reports nothing after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(events->all().back(), (Event{3, 0, 0, 0}));
    EXPECT_TRUE(events->ofKind(1).empty());
    client.io.sync([&]() {
        ASSERT_TRUE(client.http->response);
        EXPECT_EQ(client.http->response->statusCode, 413u);
        EXPECT_EQ(client.http->response->content, "big!");
    });
}

namespace {

// Reads the request head and as much of the body as its length says.
void readWholeRequest(Peer& peer)
{
    // Taking in the whole request lets a behaviour end with an orderly close. With bytes left
    // unread the system would send a reset, and the cases about a plain close would test something
    // else.
    peer.readRequest(3000);
}

// Closes with a reset instead of an orderly close.
void reset(Peer& peer)
{
    // Lingering switched on with a time of zero makes close drop unsent data and send a reset.
    // Setting the option closes nothing yet; it takes effect when the connection's descriptor is
    // closed, after the behaviour has returned.
    const linger hard{1, 0};
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// Sends header lines until the client goes (or 9 MB of them, far beyond
// any bound a client may set).
void endlessHeaders(Peer& peer)
{
    // The blank line that would end the head is never sent, so the client has to give up by its
    // own limit. MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
    // the signal would kill the test process.
    peer.sendAll("HTTP/1.1 200 OK\r\n");
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "X-Filler-" + std::to_string(i) + ": some value\r\n";
    for (int i = 0; i < 300; ++i) {
        if (::send(peer.fd(), lines.data(), lines.size(), MSG_NOSIGNAL) <= 0)
            return;
    }
}

// Whether the events are some progress, then exactly one final event, last.
::testing::AssertionResult endsOnce(const std::vector<Event>& events)
{
    if (events.empty())
        return ::testing::AssertionFailure() << "no event";
    // Looks at all events but the last. Progress followed by an error passes; a response followed
    // by an error fails at the response, since a second final event came after it.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        if (events[i].kind != 2)
            return ::testing::AssertionFailure() << "event " << i << " " << events[i] << " before the last";
    }
    if (events.back().kind == 2)
        return ::testing::AssertionFailure() << "last event is progress " << events.back();
    return ::testing::AssertionSuccess();
}

} // namespace

// What a hostile or broken server does, and the one final event that ends
// the exchange each time. Nothing may follow it, and no exchange may be left
// without one.
TEST(HttpClient, HostileServersEndEachExchangeWithOneFinalEvent)
{
    const std::string smallFile = writeFile("hostile-small.bin", patternBytes(3000, 11));
    const std::string bigFile = sparseFile("hostile-big.bin", 32 << 20);
    const struct Case {
        const char* name;
        std::function<void(Peer&)> behaviour;
        bool bigBody;                 // 32 MiB, so the body is still going out
        // Several are allowed where timing decides how a lost connection shows: the same reset can
        // surface as ECONNRESET, or as EPIPE on a write that comes after it.
        std::vector<Event> finals;    // any one of these
        uint32_t status;              // for a response: its code (0: invalid)
    } table[] = {
        {"closes after the request without answering",
         [](Peer& p) { readWholeRequest(p); }, false, {{1, 20056, ECONNRESET, 1}}, 0},
        {"resets after the request", [](Peer& p) { readWholeRequest(p); reset(p); }, false,
         {{1, 20056, ECONNRESET, 1}}, 0},
        {"closes in the middle of the status line",
         [](Peer& p) { readWholeRequest(p); p.sendAll("HTTP/1.1 20"); }, false, {{1, 20056, ECONNRESET, 1}}, 0},
        {"closes in the middle of the headers",
         [](Peer& p) { readWholeRequest(p); p.sendAll("HTTP/1.1 200 OK\r\nContent-Le"); }, false,
         {{1, 20056, ECONNRESET, 1}}, 0},
        {"closes in the middle of a length-delimited body",
         [](Peer& p) { readWholeRequest(p); p.sendAll("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"); }, false,
         {{1, 20056, ECONNRESET, 1}}, 0},
        {"closes in the middle of a chunked body",
         [](Peer& p) {
             readWholeRequest(p);
             // The chunk announces 5 bytes and 2 arrive, so neither the chunk nor the body is
             // complete when the connection closes.
             p.sendAll("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab");
         },
         false, {{1, 20056, ECONNRESET, 1}}, 0},
        {"answers 100 Continue, then 500",
         [](Peer& p) {
             readWholeRequest(p);
             // The 100 is an interim answer and must not end the exchange. The client has to read
             // on and report the 500 that follows in the same bytes.
             p.sendAll("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Server Error\r\nContent-Length: 4\r\n\r\nfail");
             p.waitForClose(300);
         },
         false, {{3, 0, 0, 0}}, 500},
        {"sends a status code of five digits",
         [](Peer& p) {
             readWholeRequest(p);
             // 65736 is 65536 + 200, so a code cut to 16 bits would read as a plain 200. The
             // exchange still ends with a response event, but the response must be marked invalid.
             p.sendAll("HTTP/1.1 65736 OK\r\nContent-Length: 0\r\n\r\n");
             p.waitForClose(300);
         },
         false, {{3, 0, 0, 0}}, 0},
        {"sends endless headers", [](Peer& p) { readWholeRequest(p); endlessHeaders(p); }, false,
         {{1, 20056, EMSGSIZE, 1}}, 0},
        {"ends a body that runs until close",
         [](Peer& p) { readWholeRequest(p); p.sendAll("HTTP/1.1 200 OK\r\n\r\nuntil close"); }, false,
         {{3, 0, 0, 0}}, 200},
        {"closes before reading a large body", [](Peer& p) { reset(p); }, true,
         {{1, 20056, ECONNRESET, 1}, {1, 20056, EPIPE, 1}, {1, 20054, ECONNRESET, 1}}, 0},
        {"half-closes without answering and keeps reading",
         [](Peer& p) {
             ::shutdown(p.fd(), SHUT_WR);
             // The peer keeps draining the body, so the writes go on working, and the client has
             // to notice the end of the incoming stream while it is still sending. That end
             // without an answer is reported as ECONNRESET although no reset was sent.
             while (!p.closed())
                 p.readSome(100);
         },
         true, {{1, 20056, ECONNRESET, 1}}, 0},
        {"answers early and closes", [](Peer& p) {
             p.readSome(1000);
             p.sendAll("HTTP/1.1 413 Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
             reset(p);
         },
         true, {{3, 0, 0, 0}}, 413},
    };
    for (const Case& k : table) {
        SCOPED_TRACE(k.name);
        Server server("127.0.0.30", 80);
        SKIP_UNLESS_LISTENING(server);
        server.start([&](Peer& peer, int) { k.behaviour(peer); });
        Client client("127.0.0.30");
        const std::string& path = k.bigBody ? bigFile : smallFile;
        const std::shared_ptr<Events> events =
            client.send(makeForm("/", {{"a", "b"}}, std::make_shared<http::FileEntry>("f", path, "")));
        ASSERT_TRUE(events->waitFor(0, 5000)) << "no final event";
        // Waits until the behaviour has finished, so that the pause below starts after the last
        // thing the server does.
        server.join();
        // Anything late would come now.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::vector<Event> all = events->all();
        EXPECT_TRUE(endsOnce(all));
        EXPECT_NE(std::find(k.finals.begin(), k.finals.end(), all.back()), k.finals.end()) << all.back();
        if (all.back().kind == 3) {
            client.io.sync([&]() {
                ASSERT_TRUE(client.http->response);
                // An invalid response counts as 0, whatever number its status field holds; that is
                // how the table marks the five-digit code.
                EXPECT_EQ(client.http->response->isValid ? client.http->response->statusCode : 0u, k.status);
            });
        }
    }
}

// Close at every stage of an exchange ends it with the cancellation error,
// once, whatever the server does meanwhile; a server that reads slowly gives
// a write between two of its steps.
TEST(HttpClient, CloseAtAnyStageReportsTheCancellationOnce)
{
    const std::string bigFile = sparseFile("cancel-big.bin", 32 << 20);
    const std::string smallFile = writeFile("cancel-small.bin", patternBytes(1000, 12));
    // The head and the text parts go out in one write of many steps.
    const std::string bigField(8 << 20, 'f');
    enum class Body { Small, BigFile, BigField };
    const struct Case {
        const char* name;
        std::function<void(Peer&, std::atomic<bool>&)> behaviour;
        Body body;
        // More than one round is useful just for the slow reader, where the moment of Close
        // decides which step of the write it hits.
        int rounds;
    } table[] = {
        {"never reads", [](Peer&, std::atomic<bool>& stop) { while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5)); },
         Body::BigFile, 1},
        {"reads slowly",
         [](Peer& p, std::atomic<bool>& stop) {
             char buf[1024];
             // Takes at most 1024 bytes per 200 microseconds, about 5 MB a second. Even in the
             // last round this leaves most of the 8 MiB field unread, so Close still falls into
             // the write.
             while (!stop && ::recv(p.fd(), buf, sizeof buf, 0) > 0)
                 std::this_thread::sleep_for(std::chrono::microseconds(200));
         },
         Body::BigField, 20},
        {"reads the request and stays silent",
         [](Peer& p, std::atomic<bool>& stop) {
             readWholeRequest(p);
             while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
         },
         Body::Small, 1},
        {"sends a body that runs until close",
         [](Peer& p, std::atomic<bool>& stop) {
             readWholeRequest(p);
             // With neither a length nor chunks the body lasts until the connection closes, so the
             // client is in the middle of a response when Close comes.
             p.sendAll("HTTP/1.1 200 OK\r\n\r\npart of it");
             while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
         },
         Body::Small, 1},
    };
    for (const Case& k : table) {
        SCOPED_TRACE(k.name);
        for (int round = 0; round < k.rounds; ++round) {
            SCOPED_TRACE(round);
            std::atomic<bool> stop{false};
            Server server("127.0.0.31", 80, 4096);
            SKIP_UNLESS_LISTENING(server);
            // Ends the behaviour before the server goes, also when a check fails.
            struct StopFirst {
                // This object is declared after the server and is therefore destroyed before it,
                // on the continue below as well. The flag itself is declared ahead of both and
                // outlives them.
                std::atomic<bool>& stop;
                ~StopFirst() { stop = true; }
            } stopFirst{stop};
            server.start([&](Peer& peer, int) { k.behaviour(peer, stop); });
            Client client("127.0.0.31");
            const std::string& path = k.body == Body::BigFile ? bigFile : smallFile;
            const std::shared_ptr<Events> events = client.send(
                makeForm("/", {{"a", k.body == Body::BigField ? bigField : "b"}},
                         std::make_shared<http::FileEntry>("f", path, "")));
            // Connected: the exchange is under way; then a little later each
            // round, to land at another point of the writes.
            for (int i = 0; i < 200 && server.accepted() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The delay grows from 30 ms in round 0 to 163 ms in round 19.
            std::this_thread::sleep_for(std::chrono::milliseconds(30 + 7 * round));
            client.http->Close();
            if (!events->waitFor(1)) {
                // Records the failure and goes on with the next round; an ASSERT would leave the
                // test and skip the remaining cases.
                ADD_FAILURE() << "no final event after Close";
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Must come before join: three of the behaviours loop until this flag is set, and join
            // would wait for them without end.
            stop = true;
            server.join();
            const std::vector<Event> all = events->all();
            EXPECT_TRUE(endsOnce(all));
            EXPECT_EQ(all.back(), (Event{1, 20056, ECANCELED, 1}));
            // A second Close has nothing left to end.
            client.http->Close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(events->all().size(), all.size());
        }
    }
}

TEST(HttpClient, UnresolvableHostThrowsAndLeavesTheClientUsable)
{
    Recorder recorder("127.0.0.26");
    SKIP_UNLESS_LISTENING(recorder.server);
    IoThread io;
    // The name ends in .invalid, a top-level domain reserved so that it does not resolve. The
    // constructor that takes a host must fail in the same way as SetHost.
    EXPECT_THROW(http::Http(&io.ios(), "no-such-host.invalid"), boost::system::system_error);

    Client client("");
    EXPECT_THROW(client.http->SetHost("no-such-host.invalid"), boost::system::system_error);
    // The failed lookup leaves the endpoint in its default state, with no address and port 0, and
    // the next SetHost can still fill it in.
    EXPECT_EQ(client.http->endpoint.address().to_string(), "0.0.0.0");
    EXPECT_EQ(client.http->endpoint.port(), 0);
    client.http->SetHost("127.0.0.26");
    const std::shared_ptr<Events> events = client.send(makeForm("/", {}, nullptr));
    ASSERT_TRUE(events->waitFor(3));
    const Request r = splitRequest(recorder.take());
    // Both calls of SetHost leave a Host line, the failed one included, in the order of the calls.
    // They follow Content-Length and Connection, hence the indices 2 and 3.
    EXPECT_EQ(r.headers[2], (std::pair<std::string, std::string>("Host", "no-such-host.invalid")));
    EXPECT_EQ(r.headers[3], (std::pair<std::string, std::string>("Host", "127.0.0.26")));
}

TEST(HttpClient, LineBreaksInTheHeadAreRefusedBeforeConnecting)
{
    Server server("127.0.0.27", 80);
    SKIP_UNLESS_LISTENING(server);
    server.start([](Peer&, int) {});
    const struct {
        const char* name;
        std::string resource;
        std::string headerName;
        // A std::string because one of the values contains a NUL; it is built with an explicit
        // length of 3, as a plain literal would end after the first letter.
        std::string headerValue;
    } table[] = {
        {"CR LF in the resource", "/a\r\nX-Injected: 1", "", ""},
        {"LF in a header value", "/", "X-Test", "a\nb"},
        {"CR in a header name", "/", "X\rTest", "a"},
        {"NUL in a header value", "/", "X-Test", std::string("a\0b", 3)},
        {"blank in a header name", "/", "Bad Name", "x"},
        {"colon in a header name", "/", "X:Y", "x"},
        {"empty header name", "/", "", "x"},
    };
    for (const auto& k : table) {
        SCOPED_TRACE(k.name);
        Client client("127.0.0.27");
        // The row for the resource leaves both texts empty and adds no header. The row with the
        // empty name still gets here because its value is not empty.
        if (!k.headerValue.empty() || !k.headerName.empty()) {
            client.http->headers.insert(k.headerName, k.headerValue);
        }
        const std::shared_ptr<Events> events = client.send(makeForm(k.resource, {}, nullptr));
        ASSERT_TRUE(events->waitFor(1));
        EXPECT_EQ(events->all(), (std::vector<Event>{{1, 20054, EINVAL, 1}}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Checked once after all the rows; the pause before it lets a stray connection reach the
    // server. A count of 0 shows that the refusal came before connecting.
    EXPECT_EQ(server.accepted(), 0);
}

TEST(HttpClient, SecondSendWhileTheFirstRuns)
{
    std::atomic<int> held{-1};
    std::mutex mutex;
    std::condition_variable cond;
    std::string recorded;
    Server server("127.0.0.28", 80, 4096);
    SKIP_UNLESS_LISTENING(server);
    server.start(
        [&](Peer& peer, int index) {
            if (index == 0) {
                // The duplicate refers to the same socket, so the connection stays open when this
                // behaviour returns and its own descriptor is closed. The test ends it later by
                // closing the duplicate.
                held = ::dup(peer.fd()); // keeps the first connection open and unread
                return;
            }
            const std::string request = peer.readRequest();
            {
                std::lock_guard<std::mutex> lock(mutex);
                recorded = request;
            }
            cond.notify_all();
            peer.sendAll("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok2");
            peer.waitForClose(3000);
        },
        2);

    Client client("127.0.0.28");
    const std::string bigPath = sparseFile("first.bin", 64 << 20);
    const std::shared_ptr<Events> first =
        client.send(makeForm("/first", {{"n", "1"}}, std::make_shared<http::FileEntry>("f", bigPath, "")));
    // Makes sure that the first exchange is stuck in the middle of its write before the second one
    // starts on the same client.
    client.waitUntilStalled(*first);

    const std::string bytes = patternBytes(300000, 5);
    const std::string path = writeFile("second.bin", bytes);
    const Pairs fields = {{"n", "2"}};
    const std::shared_ptr<Events> second =
        client.send(makeForm("/second", fields, std::make_shared<http::FileEntry>("g", path, "text/plain")));
    ASSERT_TRUE(second->waitFor(3));
    std::string request;
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait_for(lock, std::chrono::seconds(3), [&]() { return !recorded.empty(); });
        request = recorded;
    }
    const Request r = splitRequest(request);
    EXPECT_EQ(r.line, "POST /second HTTP/1.1");
    FileSpec file{"g", path, "text/plain", bytes};
    EXPECT_TRUE(r.body == expectedBody(boundaryOf(r), fields, &file, nullptr)) << "second body differs";
    EXPECT_TRUE(second->ofKind(1).empty());
    EXPECT_TRUE(first->ofKind(1).empty());
    EXPECT_TRUE(first->ofKind(3).empty());

    // The first exchange still runs on its own buffers and fails alone.
    ::close(held);
    // Closing the duplicate drops the last reference to a connection with unread bytes, which
    // breaks the stalled write. The errno is left unchecked; what counts is one error, and that it
    // belongs to the first exchange.
    ASSERT_TRUE(first->waitFor(1));
    EXPECT_EQ(first->ofKind(1).size(), 1u);
    EXPECT_EQ(first->ofKind(1)[0].a, 20056);
    // The shared response must still be that of the second exchange; the late failure of the first
    // may not replace or clear it.
    client.io.sync([&]() { EXPECT_EQ(client.http->response->content, "ok2"); });
}

TEST(HttpClient, EmptyResourceAsksForTheRoot)
{
    Recorder recorder("127.0.0.33");
    SKIP_UNLESS_LISTENING(recorder.server);
    Client client("127.0.0.33");
    const std::shared_ptr<Events> events = client.send(makeForm("", {}, nullptr));
    ASSERT_TRUE(events->waitFor(3));
    // An empty resource would leave two blanks in a row and no path in the request line; the
    // client has to put the slash there.
    EXPECT_EQ(splitRequest(recorder.take()).line, "POST / HTTP/1.1");
}

TEST(HttpClient, PortOtherThan80)
{
    // Port 0 lets the system pick a free port, which the test then reads back from the server.
    // Such a port needs no privileges, so a failure to listen fails this test instead of skipping
    // it.
    Recorder recorder("127.0.0.29", 0);
    ASSERT_TRUE(recorder.server.error().empty()) << recorder.server.error();
    Client client("");
    client.http->SetHost("127.0.0.29", recorder.server.port());
    const std::shared_ptr<Events> events = client.send(makeForm("/p", {}, nullptr));
    ASSERT_TRUE(events->waitFor(3));
    // With another port the Host header must name it, while the requests to port 80 above carry
    // the bare address.
    EXPECT_EQ(headerValue(splitRequest(recorder.take()), "Host"),
              "127.0.0.29:" + std::to_string(recorder.server.port()));
}

TEST(HttpClient, CloseBeforeSendReportsNothing)
{
    Recorder recorder("127.0.0.32");
    SKIP_UNLESS_LISTENING(recorder.server);
    Client client("127.0.0.32");
    client.http->Close();
    client.io.sync([]() {});
    // The Close before did not end the exchange that follows.
    const std::shared_ptr<Events> events = client.send(makeForm("/", {}, nullptr));
    ASSERT_TRUE(events->waitFor(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(endsOnce(events->all()));
    EXPECT_EQ(events->all().back(), (Event{3, 0, 0, 0}));
}
