// What the mail-page plug-in's benchmarks share: the built plug-in loaded
// into the test browser with one instance and its main object, timing, and
// the median of ratios.
#ifndef BENCH_PARLEN_BENCH_PAGE_H
#define BENCH_PARLEN_BENCH_PAGE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "tests/npapi/host.h"

namespace parlenbench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The seconds one call of `f` takes.
template <class F>
double timed(const F& f)
{
    const auto start = Clock::now();
    f();
    return seconds(start);
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The bundle's libParlen.so started in the test browser with one
// instance; `main` is its main object, null when any of that failed (what
// failed went to standard error).
struct BenchPage {
    BenchPage() : library(nphost::bundledPlugin("Parlen.plugin", "libParlen.so"))
    {
        if (!library.loaded() || library.start(host) != NPERR_NO_ERROR) {
            std::fprintf(stderr, "cannot load the plug-in: %s\n", library.error().c_str());
            return;
        }
        instance =
            std::make_unique<nphost::PluginInstance>(library, "application/x-halvane-parlen");
        main = instance->scriptableObject();
    }

    nphost::BrowserHost host;
    nphost::PluginLibrary library;
    std::unique_ptr<nphost::PluginInstance> instance;
    NPObject* main = nullptr;
};

}  // namespace parlenbench

#endif
