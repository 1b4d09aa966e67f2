// Objects a page creates and drops, as a long-lived webmail page does: the
// browser's memory after 100 000 uploaders and the time per object, beside
// the browser's own page objects made and dropped the same way.
//
//   parlen_objects_bench [objects]        (default 100000)
//
// Rounds of uploaders and of page objects alternate; the median of the
// pairwise time ratios is printed, and the resident memory the process
// gained over all uploader rounds (the first round, which fills the
// allocator, shown apart).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/parlen/bench_page.h"

namespace {

using parlenbench::median;
using parlenbench::timed;

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv)
{
    const long objects = argc > 1 ? std::atol(argv[1]) : 100000;
    const int rounds = 10;
    const long perRound = std::max(1L, objects / rounds);

    parlenbench::BenchPage page;
    nphost::BrowserHost& host = page.host;
    NPObject* main = page.main;
    if (!main)
        return 1;

    auto uploaders = [&]() {
        for (long i = 0; i < perRound; ++i) {
            NPVariant made;
            host.invoke(main, "CreateUploader", {}, &made);
            host.releaseVariant(&made);
        }
        host.runPending();
        host.clearCalls();  // the test browser's own record of every call
    };
    auto pageObjects = [&]() {
        for (long i = 0; i < perRound; ++i)
            host.release(host.createPageCallback());
        host.clearCalls();
    };

    const long before = residentKiB();
    std::vector<double> ratios;
    long afterFirst = before;
    double uploaderSeconds = 0;
    for (int r = 0; r < rounds; ++r) {
        const double u = timed(uploaders);
        if (r == 0)
            afterFirst = residentKiB();
        const double p = timed(pageObjects);
        uploaderSeconds += u;
        ratios.push_back(u / p);
        std::printf("round %d: %ld uploaders %.3f s, %ld page objects %.3f s\n", r, perRound, u, perRound, p);
    }
    const long after = residentKiB();
    std::printf("uploaders made and dropped: %ld in %.2f s (%.1f us each)\n", perRound * rounds, uploaderSeconds,
                1e6 * uploaderSeconds / double(perRound * rounds));
    std::printf("resident memory: +%.1f MiB over all rounds (+%.1f MiB in the first, +%.1f MiB after it)\n",
                (after - before) / 1024.0, (afterFirst - before) / 1024.0, (after - afterFirst) / 1024.0);
    std::printf("live objects now: %zu (the page's main object and the window)\n", host.liveObjectCount());
    std::printf("median time ratio uploader / page object: %.1f\n", median(ratios));
    host.release(main);
    return 0;
}
