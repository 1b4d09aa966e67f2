// Uploads a 1 GiB file over loopback to a server that discards the body and
// prints the client's throughput beside `curl -F` to the same server, and the
// client's peak memory for a small and the large file (it streams, so the
// two must be about the same).
//
//   http_upload_bench [size-in-MiB]        (default 1024)
//
// The client always connects to port 80, so the server binds 127.0.0.90:80.
#include "http/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const char kAddress[] = "127.0.0.90";
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads each request's head, discards its body and answers 200; serves
// connections one after another until the process ends.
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

// The client side, run in a child process of its own so its peak memory is
// its own: uploads the file and prints "seconds".
int runClient(const std::string& path)
{
    boost::asio::io_service ios;
    std::shared_ptr<http::Http> client = std::make_shared<http::Http>(&ios);
    client->SetHost(kAddress);
    std::shared_ptr<http::Form> form = std::make_shared<http::Form>();
    form->resource = "/upload";
    form->fields.push_back({"name", "bench"});
    form->file = std::make_shared<http::FileEntry>("file", path, "application/octet-stream");
    int status = 0;
    const Clock::time_point start = Clock::now();
    // The callback captures locals by reference, which holds because ios.run() below returns
    // before they go out of scope. An error or a response stops the loop; other events are
    // ignored.
    client->Send(form, [&](int kind, int a, int, int) {
        if (kind == http::Http::EVENT_ERROR) {
            std::fprintf(stderr, "upload error %d\n", a);
            status = 1;
            ios.stop();
        } else if (kind == http::Http::EVENT_RESPONSE) {
            ios.stop();
        }
    });
    ios.run();
    // The parent parses this line, so nothing else may go to stdout; errors go to stderr. The time
    // starts after the client and form are built and leaves out process start.
    std::printf("%.6f\n", secondsSince(start));
    return status;
}

// The fields keep these defaults when the process could not be started. Otherwise ok means a
// normal exit with status 0, and output is what the child wrote to stdout.
struct ChildResult {
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;
    std::string output;
};

// Runs a command found through PATH and collects its stdout, its wall time and its own peak
// memory.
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
    // The pointers borrow from args, which outlives the spawn call; the list must end in a null
    // pointer.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next: while it stayed open, the read loop below would never
    // see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return result;
    }
    char buf[256];
    ssize_t n;
    // Reads to the end before waiting, so a child that fills the pipe cannot block while the
    // parent waits for its exit.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        result.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    // wait4 reports the usage of this one child, where getrusage would mix all children waited for
    // so far. Linux gives ru_maxrss in KiB.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // Covers process start and exit too. The curl result uses this figure, the client result the
    // time it printed itself.
    result.seconds = secondsSince(start);
    result.peakKiB = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// Sets the size without writing data, so the file takes almost no disk space and reads back as
// zeros. An older file of the same name is emptied first; failure ends the process.
std::string makeSparseFile(const std::string& name, long long bytes)
{
    const char* dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir ? dir : "/tmp") + "/" + name;
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0 || ::ftruncate(fd, bytes) != 0) {
        std::perror("bench file");
        std::exit(1);
    }
    ::close(fd);
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before everything else: a child started by spawnAndWait() runs this same program
    // and must neither bind the port nor start further children.
    if (argc == 3 && std::string(argv[1]) == "--client")
        return runClient(argv[2]);

    const long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const long long bytes = mib << 20;

    // Close-on-exec keeps the spawned processes from inheriting the listening socket.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The server closes connections first, which leaves them in TIME_WAIT; this option lets a
    // prompt second run bind the port all the same.
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    ::inet_pton(AF_INET, kAddress, &addr.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4) != 0) {
        std::printf("cannot listen on %s:80 (%s); the client always uses port 80: run as root\n", kAddress,
                    std::strerror(errno));
        // Returns 0, so lacking the right to bind port 80 does not count as a failed run.
        return 0;
    }
    // The socket already listens, so a client that connects before the thread reaches accept is
    // queued. The thread is detached and ends with the process.
    std::thread(discardingServer, listener).detach();

    const std::string self = "/proc/self/exe";
    char exe[4096];
    // readlink adds no terminator, hence the spare byte and the line below. If it fails, exe is
    // empty, the spawn fails and the client is reported as failed.
    const ssize_t len = ::readlink(self.c_str(), exe, sizeof exe - 1);
    exe[len > 0 ? len : 0] = '\0';

    const std::string small = makeSparseFile("vorla-bench-small.bin", 64ll << 20);
    const std::string large = makeSparseFile("vorla-bench-large.bin", bytes);

    // The runs follow one another, as the server handles one connection at a time and parallel
    // uploads would share the bandwidth.
    const ChildResult smallRun = spawnAndWait({exe, "--client", small});
    const ChildResult clientRun = spawnAndWait({exe, "--client", large});
    // Sends the same form field, file and content type as runClient(), so both carry nearly the
    // same body.
    const ChildResult curlRun = spawnAndWait({"curl", "-s", "-o", "/dev/null", "-F", "name=bench", "-F",
                                              "file=@" + large + ";type=application/octet-stream",
                                              std::string("http://") + kAddress + "/upload"});
    ::unlink(small.c_str());
    ::unlink(large.c_str());

    // Only the client's own failures end the run with an error; a missing or failing curl just
    // loses its line and the ratio.
    if (!clientRun.ok || !smallRun.ok) {
        std::printf("client upload failed\n");
        return 1;
    }
    const double clientSeconds = std::atof(clientRun.output.c_str());
    // For example, 1024 MiB in 0.5 s is 2048 MiB/s.
    const double mibPerSecond = static_cast<double>(mib) / clientSeconds;
    std::printf("upload of %lld MiB over loopback to a discarding server\n", mib);
    std::printf("  vorla_http : %8.3f s  %8.1f MiB/s  peak RSS %ld KiB (64 MiB upload: %ld KiB)\n", clientSeconds,
                mibPerSecond, clientRun.peakKiB, smallRun.peakKiB);
    if (curlRun.ok) {
        const double curlPerSecond = static_cast<double>(mib) / curlRun.seconds;
        std::printf("  curl -F    : %8.3f s  %8.1f MiB/s  peak RSS %ld KiB\n", curlRun.seconds, curlPerSecond,
                    curlRun.peakKiB);
        // Above 1 the client was faster than curl.
        std::printf("  ratio vorla_http / curl throughput: %.2f\n", mibPerSecond / curlPerSecond);
    } else {
        std::printf("  curl -F    : failed\n");
    }
    return 0;
}
