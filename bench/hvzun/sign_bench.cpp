// Signs a 1 GiB file with the signing step (MD5 and SHA-1 in one pass) and
// times it beside `md5sum` followed by `sha1sum` on the same file. Runs
// alternate which side goes first; the ratio is the peers' time over ours
// (above 1: we are faster), first pair and median of all pairs.
//
//   hvzun_sign_bench [size-in-MiB (1024)] [pairs (5)]
#include "bench_support.h"

#include "npzun/zunFileSign.h"

using namespace zunbench;

namespace {

double signOnce(const std::string& path)
{
    FinalEventWaiter waiter(ZUN_EVENT_FILE_SIGNED);
    auto* step = new CZunFileSign(path);
    step->Attach(&waiter);
    const auto start = Clock::now();
    if (step->RunThread() != 0) {
        std::fprintf(stderr, "bench: thread did not start\n");
        std::exit(1);
    }
    const int32_t error = waiter.wait();
    const double seconds = secondsSince(start);
    step->JoinThread();
    if (error != 0) {
        std::fprintf(stderr, "bench: signing failed with %d\n", error);
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 5;
    installHeapBrowser();
    const std::string path = benchDir() + "/hvzun_sign_bench.bin";
    makeFile(path, mib << 20);

    std::printf("signing %llu MiB: step (one pass, MD5 + SHA-1) vs md5sum then sha1sum\n",
                static_cast<unsigned long long>(mib));
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
        double ours = 0, peers = 0;
        auto runPeers = [&] { peers = timeTool({"md5sum", path}) + timeTool({"sha1sum", path}); };
        if (i % 2 == 0) {
            ours = signOnce(path);
            runPeers();
        } else {
            runPeers();
            ours = signOnce(path);
        }
        ratios.push_back(peers / ours);
        std::printf("  pair %d (%s first): step %.3f s, md5sum+sha1sum %.3f s, ratio %.2f\n", i + 1,
                    i % 2 == 0 ? "step" : "tools", ours, peers, peers / ours);
    }
    std::printf("first pair ratio %.2f, median ratio %.2f (goal >= 1.5)\n", ratios.front(),
                median(ratios));
    return 0;
}
