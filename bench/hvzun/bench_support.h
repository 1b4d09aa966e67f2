// What the upload engine's benchmarks share: a browser table that gives
// plain heap memory, a large test file, timing of a peer tool run as a
// child process (argv, no shell), and the median of ratios.
#ifndef BENCH_HVZUN_BENCH_SUPPORT_H
#define BENCH_HVZUN_BENCH_SUPPORT_H

#include "npzun/zunObject.h"
#include "plugins/npapi/npn.h"

#include "bench_common.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace zunbench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The steps take their buffers through NPN_MemAlloc; here it is malloc.
inline void installHeapBrowser()
{
    static NPNetscapeFuncs table;
    std::memset(&table, 0, sizeof table);
    table.size = sizeof table;
    table.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    table.memalloc = [](uint32_t size) { return std::malloc(size ? size : 1); };
    table.memfree = [](void* p) { std::free(p); };
    if (saveBrowserFuncs(&table) != NPERR_NO_ERROR) {
        std::fprintf(stderr, "bench: browser table refused\n");
        std::exit(1);
    }
}


// Runs `argv` with its output on /dev/null; answers the seconds it took.
inline double timeTool(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "bench: cannot run %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = secondsSince(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: %s failed\n", argv[0]);
        std::exit(1);
    }
    return seconds;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Waits for a step's final event.
class FinalEventWaiter : public CZunObserver {
public:
    explicit FinalEventWaiter(uint32_t finalType) : m_finalType(finalType) {}
    bool OnSubjectUpdate(const vx::ISubject<uploadEventParam_t>& subject) override
    {
        const uploadEventParam_t& r = *subject.GetState();
        if (r.EventType != m_finalType)
            return true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_error = r.ErrorCode;
        m_step = r.Step;
        m_cv.notify_all();
        return true;
    }
    // The final event's error code (and step).
    int32_t wait(uint32_t* step = nullptr)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_done; });
        if (step)
            *step = m_step;
        return m_error;
    }

private:
    uint32_t m_finalType;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    int32_t m_error = 0;
    uint32_t m_step = 0;
};

inline long peakRssKiB()
{
    rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}


}  // namespace zunbench

#endif
