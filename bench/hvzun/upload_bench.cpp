// Uploads a 1 GiB file with the block upload step (1 MiB blocks, each with
// its MD5) to a loopback block server that answers every block without
// checking it, beside `md5sum` of the same file. Runs alternate which side
// goes first; the ratio is the upload's rate over md5sum's (first pair and
// median of all pairs). Then the step's peak memory for a 1 MiB and the
// large file, each uploaded in a fresh process: it must not grow with the
// file.
//
//   hvzun_upload_bench [size-in-MiB (1024)] [pairs (5)]
//   hvzun_upload_bench --once <file>     (one upload; prints peak RSS in KiB)
#include "bench_support.h"

#include "blockserver.h"
#include "npzun/zunFileUpload.h"

using namespace zunbench;

namespace {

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

// Peak RSS of a fresh process that uploads `path` once.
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
        ::execl(self.c_str(), self.c_str(), "--once", path.c_str(), static_cast<char*>(nullptr));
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
    if (argc == 3 && std::string(argv[1]) == "--once") {
        uploadOnce(argv[2]);
        std::printf("%ld\n", peakRssKiB());
        return 0;
    }
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string big = benchDir() + "/hvzun_upload_bench.bin";
    const std::string small = benchDir() + "/hvzun_upload_bench_1mib.bin";
    makeFile(big, mib << 20);
    makeFile(small, 1 << 20);

    std::printf("upload of %llu MiB in 1 MiB blocks to a loopback block server vs md5sum\n",
                static_cast<unsigned long long>(mib));
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
        double ours = 0, peer = 0;
        if (i % 2 == 0) {
            ours = uploadOnce(big);
            peer = timeTool({"md5sum", big});
        } else {
            peer = timeTool({"md5sum", big});
            ours = uploadOnce(big);
        }
        const double rate = double(mib) / ours;
        ratios.push_back(peer / ours);
        std::printf("  pair %d (%s first): upload %.3f s (%.0f MiB/s), md5sum %.3f s (%.0f MiB/s), "
                    "ratio %.2f\n",
                    i + 1, i % 2 == 0 ? "upload" : "md5sum", ours, rate, peer, double(mib) / peer,
                    peer / ours);
    }
    std::printf("first pair ratio %.2f, median ratio %.2f (goal >= 0.75)\n", ratios.front(),
                median(ratios));

    const std::string self = "/proc/self/exe";
    const long peakSmall = peakOfOneUpload(self, small);
    const long peakBig = peakOfOneUpload(self, big);
    std::printf(
        "peak RSS: 1 MiB file %ld KiB, %llu MiB file %ld KiB, difference %ld KiB (goal < 8192)\n",
        peakSmall, static_cast<unsigned long long>(mib), peakBig, peakBig - peakSmall);
    return 0;
}
