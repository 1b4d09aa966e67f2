// Uploads a 1 GiB file with the block upload step (1 MiB blocks, each with
// its MD5) to a loopback block server that answers every block without
// checking it, beside `md5sum` of the same file, the file warm in the page
// cache for both. Pairs alternate which side goes first; the figure is the
// median of the pairwise ratios of the upload's rate over md5sum's, with
// their minimum and maximum and the load average. Beside it, the upload
// against one pass of the plug-in's own MD5 over the file in this process:
// the floor, since every byte must be hashed before it is sent. Then the
// step's peak memory, each upload in a fresh process, against a process
// that uploads nothing: at most two blocks + 8 MiB more, whatever the file.
//
//   hvzun_upload_bench [size-in-MiB (1024)] [pairs (5)]
//   hvzun_upload_bench --once <file>     (one upload; prints peak RSS in KiB)
//   hvzun_upload_bench --idle            (no upload; prints peak RSS in KiB)
#include "bench_support.h"

#include "blockserver.h"
#include "npzun/zunFileUpload.h"
#include "npzun/zunHash.h"

using namespace zunbench;

namespace {

// One pass of the plug-in's MD5 over the file, read as the upload reads it.
double md5Once(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<unsigned char> buffer(65536);
    MD5_CTX md5;
    const auto start = Clock::now();
    md5_init(&md5);
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        md5_update(&md5, buffer.data(), static_cast<unsigned int>(n));
    unsigned char digest[MD5_DIGEST_BYTES];
    md5_final(digest, &md5);
    const double seconds = secondsSince(start);
    ::close(fd);
    return seconds;
}

// Reads the whole file once, so that every timed run finds it in the cache.
void warm(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    if (fd >= 0)
        ::close(fd);
}


void printRatios(const char* what, std::vector<double> ratios, const char* goal)
{
    std::printf("%s: median %.3f, min %.3f, max %.3f over %zu pairs (goal %s)\n", what,
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), ratios.size(), goal);
}

double uploadOnce(const std::string& path)
{
    fakeservice::BlockServer server(fakeservice::BlockServer::Options{false});
    FinalEventWaiter waiter(ZUN_EVENT_UPLOAD_END);
    uploadParam_t param;
    auto* step = new CZunFileUpload(param, server.host(), server.port(), "0a0b",
                                    "a9993e364706816aba3e25717850c26c9cd0d89d", "bench", path, 0);
    step->Attach(&waiter);
    const auto start = Clock::now();
    if (step->RunThread() != 0) {
        std::fprintf(stderr, "bench: thread did not start\n");
        std::exit(1);
    }
    uint32_t stepCode = 0;
    const int32_t error = waiter.wait(&stepCode);
    const double seconds = secondsSince(start);
    step->JoinThread();
    if (error != 0) {
        std::fprintf(stderr, "bench: upload failed with %d at step %u\n", error, stepCode);
        std::exit(1);
    }
    return seconds;
}

// Peak RSS of a fresh process that uploads `path` once (nothing for "").
long peakOfOneUpload(const std::string& self, const std::string& path)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        if (path.empty())
            ::execl(self.c_str(), self.c_str(), "--idle", static_cast<char*>(nullptr));
        else
            ::execl(self.c_str(), self.c_str(), "--once", path.c_str(),
                    static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[64] = {};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atol(buf) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    installHeapBrowser();
    if (argc == 2 && std::string(argv[1]) == "--idle") {
        fakeservice::BlockServer server(fakeservice::BlockServer::Options{false});
        std::printf("%ld\n", peakResidentKiB());
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--once") {
        uploadOnce(argv[2]);
        std::printf("%ld\n", peakResidentKiB());
        return 0;
    }
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string big = benchDir() + "/hvzun_upload_bench.bin";
    const std::string small = benchDir() + "/hvzun_upload_bench_1mib.bin";
    makeFile(big, mib << 20);
    makeFile(small, 1 << 20);

    std::printf("upload of %llu MiB in 1 MiB blocks to a loopback block server vs md5sum "
                "(warm file), load average before: %s\n",
                static_cast<unsigned long long>(mib), loadAverage().c_str());
    std::vector<double> ratios, floorRatios;
    for (int i = 0; i < pairs; ++i) {
        warm(big);
        double ours = 0, peer = 0;
        if (i % 2 == 0) {
            ours = uploadOnce(big);
            peer = timeTool({"md5sum", big});
        } else {
            peer = timeTool({"md5sum", big});
            ours = uploadOnce(big);
        }
        const double floor = md5Once(big);
        ratios.push_back(peer / ours);
        floorRatios.push_back(floor / ours);
        std::printf("  pair %d (%s first): upload %.3f s (%.0f MiB/s), md5sum %.3f s (%.0f MiB/s), "
                    "ratio %.3f; our MD5 alone %.3f s, ratio %.3f\n",
                    i + 1, i % 2 == 0 ? "upload" : "md5sum", ours, double(mib) / ours, peer,
                    double(mib) / peer, peer / ours, floor, floor / ours);
    }
    printRatios("upload rate / md5sum rate", ratios, ">= 0.95");
    printRatios("upload rate / our MD5's rate alone", floorRatios, "1.0: MD5's time is the whole time");
    std::printf("load average after: %s\n", loadAverage().c_str());

    const std::string self = "/proc/self/exe";
    const long idle = peakOfOneUpload(self, "");
    const long peakSmall = peakOfOneUpload(self, small);
    const long peakBig = peakOfOneUpload(self, big);
    std::printf("peak RSS: no upload %ld KiB, 1 MiB file %ld KiB, %llu MiB file %ld KiB; the large "
                "upload's %ld KiB over none (goal <= two blocks + 8 MiB = %d KiB)\n",
                idle, peakSmall, static_cast<unsigned long long>(mib), peakBig, peakBig - idle,
                2 * 1024 + 8192);
    return 0;
}
