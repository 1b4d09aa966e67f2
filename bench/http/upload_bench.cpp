// A multipart upload of a warm 1 GiB file over loopback to a server that
// reads and discards the body, side by side with `curl -F` to the same
// server:
//   vorla_http  the HTTP client library on its own io_service;
//   page        the page's uploader of the built libParlen.so in the test
//               browser (file key from "SelectFiles", progress events
//               delivered to "OnEvent" on the browser's main thread);
//   curl -F     the same form (one text field, the file).
// Each client runs as a child process of its own, timed from its start to
// its end by this process, so its peak memory (ru_maxrss) is its own. The
// file is written, flushed to disk and read once before anything is
// measured, and one unmeasured upload of each side warms both; then the
// sides alternate in rounds (each round starts with the next side) and the
// median of the per-round speed ratios against curl is printed with their
// minimum and maximum, the load average before and after, and the peak
// memory of every side.
//
//   http_upload_bench [size-in-MiB [rounds]]        (default 1024 MiB, 7 rounds)
//
// The client always connects to port 80, so the server binds 127.0.0.90:80.
#include "bench/parlen/bench_page.h"
#include "http/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

const char kAddress[] = "127.0.0.90";
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads each request's head, reads and discards its body and answers 200;
// serves connections one after another until the process ends.
void discardingServer(int listener)
{
    // One large buffer serves all connections, keeping the number of recv calls low so the server
    // costs little of the measured time.
    std::vector<char> buf(1 << 20);
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string head;
        unsigned long long remaining = 0;
        bool inBody = false;
        for (;;) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            // The head may arrive in pieces, so it is gathered until the blank line shows up; from
            // then on bytes are only counted.
            if (!inBody) {
                head.append(buf.data(), static_cast<std::size_t>(n));
                const std::size_t end = head.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                const char* length = strcasestr(head.c_str(), "\r\nContent-Length:");
                // 17 is the length of the matched text including its leading line break, so the
                // parse starts right after the colon. Without the header the length is 0 and the
                // request is answered at once.
                remaining = length ? std::strtoull(length + 17, nullptr, 10) : 0;
                // curl can announce a large body this way and wait for permission before sending
                // it; without this reply the wait would count as upload time.
                if (strcasestr(head.c_str(), "\r\nExpect: 100-continue"))
                    ::send(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
                // The last piece of the head may already carry body bytes: with 1000 bytes
                // received and a 200-byte head, 800 are taken off the length.
                const std::size_t already = head.size() - (end + 4);
                // The min keeps the unsigned counter from wrapping below zero when more bytes
                // arrive than were announced.
                remaining -= std::min<unsigned long long>(remaining, already);
                inBody = true;
            } else {
                remaining -= std::min<unsigned long long>(remaining, static_cast<unsigned long long>(n));
            }
            if (inBody && remaining == 0) {
                static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
                break;
            }
        }
        ::close(fd);
    }
}

// The library on its own: one upload of the file.
int runLibraryClient(const std::string& path)
{
    boost::asio::io_service ios;
    std::shared_ptr<http::Http> client = std::make_shared<http::Http>(&ios);
    client->SetHost(kAddress);
    std::shared_ptr<http::Form> form = std::make_shared<http::Form>();
    form->resource = "/upload";
    form->fields.push_back({"name", "bench"});
    form->file = std::make_shared<http::FileEntry>("file", path, "application/octet-stream");
    int status = 1;
    client->Send(form, [&](int kind, int a, int, int) {
        if (kind == http::Http::EVENT_ERROR) {
            std::fprintf(stderr, "upload error %d\n", a);
            ios.stop();
        } else if (kind == http::Http::EVENT_RESPONSE) {
            status = 0;
            ios.stop();
        }
    });
    ios.run();
    return status;
}

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in KiB.
long statusKiB(const char* key)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, key, std::strlen(key)) == 0)
            kib = std::atol(line + std::strlen(key));
    }
    std::fclose(status);
    return kib;
}

// The page's uploader in the test browser: one upload of the file by its
// key, until "OnEvent" has had the final event.
int runPageClient(const std::string& path, const std::string& chooser)
{
    parlenbench::BenchPage page;
    if (!page.main)
        return 1;
    nphost::BrowserHost& host = page.host;
    NPVariant made;
    if (!host.invoke(page.main, "CreateUploader", {}, &made) || made.type != NPVariantType_Object)
        return 1;
    NPObject* up = made.value.objectValue;
    setenv("VORLA_FILE_CHOOSER", chooser.c_str(), 1);
    NPVariant chosen;
    if (!host.invoke(up, "SelectFiles", {nphost::objectVariant(up)}, &chosen) || chosen.type != NPVariantType_String)
        return 1;
    const std::string answer(chosen.value.stringValue.UTF8Characters, chosen.value.stringValue.UTF8Length);
    host.releaseVariant(&chosen);
    const std::string key = answer.substr(0, answer.find(' '));
    if (answer != key + " " + path + "\r\n") {
        std::fprintf(stderr, "unexpected chooser answer [%s]\n", answer.c_str());
        return 1;
    }
    nphost::PageCallback* events = host.createPageCallback();
    long startKiB = 0;
    const std::string url = std::string("http://") + kAddress + "/upload";
    NPVariant ignored;
    bool ok = host.setProperty(up, "OnEvent", nphost::objectVariant(events)) &&
              host.setProperty(up, "URL", nphost::stringVariant(url.c_str())) &&
              host.invoke(up, "AddFormItem",
                          {nphost::stringVariant("name"), nphost::int32Variant(0), nphost::int32Variant(0),
                           nphost::stringVariant("bench")},
                          &ignored) &&
              host.invoke(up, "AddFormItem",
                          {nphost::stringVariant("f"), nphost::int32Variant(2), nphost::int32Variant(0),
                           nphost::stringVariant(key.c_str())},
                          &ignored) &&
              (startKiB = statusKiB("VmRSS:")) > 0 && host.invoke(up, "StartUpload", {}, &ignored);
    auto finalKind = [&]() {
        for (const auto& call : events->calls)
            if (call.size() == 5 && call[1].intValue != 2)
                return call[1].intValue;
        return 0;
    };
    ok = ok && host.runUntil([&]() { return finalKind() != 0; }, 600000);
    const int kind = finalKind();
    if (!ok || kind != 3)
        std::fprintf(stderr, "page upload ended with kind %d\n", kind);
    std::printf("start %ld peak %ld\n", startKiB, statusKiB("VmHWM:"));
    host.release(events);
    host.release(up);
    return ok && kind == 3 ? 0 : 1;
}

// Runs a command and prints its peak memory as the last line. A child of
// posix_spawn starts its ru_maxrss from its parent's high-water mark; this
// small process in between keeps the bench's own buffers out of it.
int runMeasured(char** command)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        ::execvp(command[0], command);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    std::fflush(stdout);
    const double user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    const double system = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    std::printf("\nmaxrss %ld user %.6f system %.6f\n", usage.ru_maxrss, user, system);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct ChildResult {
    bool ok = false;
    double seconds = 0;
    long peakKiB = -1;
    double userSeconds = 0;
    double systemSeconds = 0;
    std::string output;
};

ChildResult spawnAndWait(const std::vector<std::string>& args)
{
    ChildResult result;
    int out[2];
    if (::pipe(out) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("/proc/self/exe"));
    argv.push_back(const_cast<char*>("--measure"));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return result;
    }
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        result.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.seconds = secondsSince(start);
    const std::size_t peak = result.output.rfind("\nmaxrss ");
    if (peak != std::string::npos)
        std::sscanf(result.output.c_str() + peak, "\nmaxrss %ld user %lf system %lf", &result.peakKiB,
                    &result.userSeconds, &result.systemSeconds);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

std::string tmpDir()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A file of `bytes` pseudo-random bytes (no holes, nothing a file system
// could compress away), flushed to disk and then read once, so every
// upload reads it from the page cache.
std::string makeWarmFile(const std::string& name, long long bytes)
{
    const std::string path = tmpDir() + "/" + name;
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror("bench file");
        std::exit(1);
    }
    std::vector<uint64_t> block((8 << 20) / sizeof(uint64_t));
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (long long written = 0; written < bytes;) {
        for (uint64_t& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const std::size_t piece =
            static_cast<std::size_t>(std::min<long long>(bytes - written, static_cast<long long>(block.size() * 8)));
        if (::write(fd, block.data(), piece) != static_cast<ssize_t>(piece)) {
            std::perror("bench file");
            std::exit(1);
        }
        written += static_cast<long long>(piece);
    }
    ::fdatasync(fd);
    std::vector<char> sink(8 << 20);
    ::lseek(fd, 0, SEEK_SET);
    while (::read(fd, sink.data(), sink.size()) > 0) {
    }
    ::close(fd);
    return path;
}

std::string loadAverage()
{
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) != 3)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

struct Side {
    Side(const char* name_, std::vector<std::string> command_) : name(name_), command(std::move(command_)) {}

    const char* name;
    std::vector<std::string> command;
    std::vector<double> seconds;
    std::vector<double> userSeconds;
    std::vector<double> systemSeconds;
    long peakKiB = 0;
    // The page only: resident memory when the upload starts, and the most
    // the upload added to it.
    long startKiB = 0;
    long uploadGrowthKiB = 0;
    bool failed = false;
};

// Runs one upload of a side; false when it failed.
bool runSide(Side& side, bool measured)
{
    const ChildResult r = spawnAndWait(side.command);
    if (!r.ok) {
        side.failed = true;
        return false;
    }
    side.peakKiB = std::max(side.peakKiB, r.peakKiB);
    long start = 0;
    long peak = 0;
    if (std::sscanf(r.output.c_str(), "start %ld peak %ld", &start, &peak) == 2) {
        side.startKiB = std::max(side.startKiB, start);
        side.uploadGrowthKiB = std::max(side.uploadGrowthKiB, peak - start);
    }
    if (measured) {
        side.seconds.push_back(r.seconds);
        side.userSeconds.push_back(r.userSeconds);
        side.systemSeconds.push_back(r.systemSeconds);
    }
    return true;
}

void printRatios(const Side& side, const Side& curl, double mib)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < side.seconds.size() && i < curl.seconds.size(); ++i)
        ratios.push_back(curl.seconds[i] / side.seconds[i]);
    if (ratios.empty())
        return;
    const double median = parlenbench::median(ratios);
    std::printf("  %-10s speed / curl -F: median %.2f (min %.2f, max %.2f) over %zu rounds; median %.0f MiB/s,"
                " CPU per upload %.3f s user + %.3f s system (curl -F %.3f + %.3f)\n",
                side.name, median, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), ratios.size(),
                mib / parlenbench::median(side.seconds), parlenbench::median(side.userSeconds),
                parlenbench::median(side.systemSeconds), parlenbench::median(curl.userSeconds),
                parlenbench::median(curl.systemSeconds));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--measure")
        return runMeasured(argv + 2);
    if (argc == 3 && std::string(argv[1]) == "--client")
        return runLibraryClient(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--page")
        return runPageClient(argv[2], argv[3]);

    const long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 7;
    const long long bytes = mib << 20;

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    ::inet_pton(AF_INET, kAddress, &addr.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4) != 0) {
        std::printf("cannot listen on %s:80 (%s); the client always uses port 80: run as root\n", kAddress,
                    std::strerror(errno));
        return 0;
    }
    std::thread(discardingServer, listener).detach();

    const std::string file = makeWarmFile("vorla-bench-upload.bin", bytes);
    const std::string chooser = tmpDir() + "/vorla-bench-chooser.sh";
    {
        FILE* script = std::fopen(chooser.c_str(), "w");
        if (!script) {
            std::perror("chooser script");
            return 1;
        }
        std::fprintf(script, "#!/bin/sh\necho '%s'\n", file.c_str());
        std::fclose(script);
        ::chmod(chooser.c_str(), 0700);
    }

    Side library("vorla_http", {"/proc/self/exe", "--client", file});
    Side page("page", {"/proc/self/exe", "--page", file, chooser});
    Side curl("curl -F", {"curl", "-s", "-o", "/dev/null", "-F", "name=bench", "-F",
                          "file=@" + file + ";type=application/octet-stream",
                          std::string("http://") + kAddress + "/upload"});
    std::vector<Side*> sides = {&library, &page, &curl};

    std::printf("multipart upload of a warm %lld MiB file over loopback to a discarding server\n", mib);
    std::printf("load average before: %s\n", loadAverage().c_str());
    // One unmeasured upload each, so both sides meet the same warm state.
    for (Side* side : sides)
        runSide(*side, false);
    std::printf("round  %12s %12s %12s   (seconds)\n", library.name, page.name, curl.name);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < sides.size(); ++i)
            runSide(*sides[(static_cast<std::size_t>(round) + i) % sides.size()], true);
        auto last = [](const Side& s) { return s.seconds.empty() ? 0.0 : s.seconds.back(); };
        std::printf("%5d  %12.3f %12.3f %12.3f\n", round + 1, last(library), last(page), last(curl));
    }
    std::printf("load average after:  %s\n", loadAverage().c_str());
    ::unlink(file.c_str());
    ::unlink(chooser.c_str());

    for (const Side* side : sides) {
        if (side->failed)
            std::printf("  %s: an upload failed\n", side->name);
    }
    if (curl.seconds.size() == static_cast<std::size_t>(rounds)) {
        printRatios(library, curl, static_cast<double>(mib));
        printRatios(page, curl, static_cast<double>(mib));
    }
    std::printf("  peak memory (ru_maxrss): vorla_http %ld KiB, curl -F %ld KiB; page %ld KiB, of which the test "
                "browser with the plug-in held %ld KiB when the upload started and the upload added %ld KiB\n",
                library.peakKiB, curl.peakKiB, page.peakKiB, page.startKiB, page.uploadGrowthKiB);
    return library.failed || page.failed || curl.failed ? 1 : 0;
}
