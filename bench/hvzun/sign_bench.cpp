// Signs a file (1 GiB by default) with the signing step (MD5 and SHA-1 in
// one pass, the two hashes on two threads) and times it beside `md5sum`
// alone, the floor (MD5 is serial), and beside `md5sum` then `sha1sum`, on
// the same warm file. Each pair alternates which side goes first; the
// figures are the medians of the pairwise ratios with their min and max,
// and the load average.
//
//   hvzun_sign_bench [size-in-MiB (1024)] [pairs (7)]
#include "bench_support.h"

#include "npzun/zunFileSign.h"

using namespace zunbench;

namespace {

void printLoadAverage(const char* when)
{
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("%s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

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

struct Pair {
    double step, md5, both;
};

// One pair; `stepFirst` decides the order, so neither side always finds
// the caches as the other left them.
Pair runPair(const std::string& path, bool stepFirst)
{
    Pair p{};
    auto tools = [&] {
        p.md5 = timeTool({"md5sum", path});
        p.both = timeTool({"md5sum", path}) + timeTool({"sha1sum", path});
    };
    if (stepFirst) {
        p.step = signOnce(path);
        tools();
    } else {
        tools();
        p.step = signOnce(path);
    }
    return p;
}

void printRatios(const char* what, const std::vector<double>& ratios, const char* goal)
{
    std::printf("%s: median %.2f (min %.2f, max %.2f)  goal %s\n", what, median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), goal);
}

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int pairs = std::max(argc > 2 ? std::atoi(argv[2]) : 7, 5);
    installHeapBrowser();
    const std::string path = benchDir() + "/hvzun_sign_bench.bin";
    makeFile(path, mib << 20);

    std::printf("signing %llu MiB: the step (MD5 + SHA-1, one pass, two threads) vs md5sum, "
                "and vs md5sum then sha1sum; %d pairs\n",
                static_cast<unsigned long long>(mib), pairs);
    printLoadAverage("load average before");
    // Warm: every side then reads the file from the page cache.
    timeTool({"md5sum", path});
    signOnce(path);

    std::vector<double> againstBoth, againstMd5;
    for (int i = 0; i < pairs; ++i) {
        const bool stepFirst = i % 2 == 0;
        const Pair p = runPair(path, stepFirst);
        againstBoth.push_back(p.both / p.step);
        againstMd5.push_back(p.step / p.md5);
        std::printf("  pair %d (%s first): step %.3f s, md5sum %.3f s, md5sum+sha1sum %.3f s\n",
                    i + 1, stepFirst ? "step" : "tools", p.step, p.md5, p.both);
    }
    printRatios("speed against md5sum then sha1sum (their time / ours)", againstBoth, ">= 1.80");
    printRatios("time against md5sum alone (ours / its)", againstMd5, "<= 1.10");
    printLoadAverage("load average after");
    return 0;
}
