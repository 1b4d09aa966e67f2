// What every upload-plug-in benchmark needs, the plug-in's own code or not:
// the folder for its files, a large pseudo-random file, the peak memory,
// the load average.
#ifndef BENCH_HVZUN_BENCH_COMMON_H
#define BENCH_HVZUN_BENCH_COMMON_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zunbench {

inline std::string benchDir()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A file of `bytes` pseudo-random bytes (not compressible, no repeats a
// hash could shortcut), written once per path and size.
inline void makeFile(const std::string& path, uint64_t bytes)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) == bytes)
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::mt19937_64 rng(42);
    std::vector<uint64_t> chunk(1 << 17);  // 1 MiB
    for (uint64_t written = 0; written < bytes;) {
        for (auto& word : chunk)
            word = rng();
        const std::size_t n = std::size_t(std::min<uint64_t>(bytes - written, chunk.size() * 8));
        if (::write(fd, chunk.data(), n) != ssize_t(n)) {
            std::perror("write");
            std::exit(1);
        }
        written += n;
    }
    ::close(fd);
}

// The process's own peak resident memory (VmHWM, which starts anew at
// exec, unlike getrusage's, which keeps the forking parent's), in KiB.
inline long peakResidentKiB()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (f && std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::atol(line + 6);
    }
    if (f)
        std::fclose(f);
    return kib;
}

inline std::string loadAverage()
{
    char text[128] = {};
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (f) {
        if (!std::fgets(text, sizeof text, f))
            text[0] = 0;
        std::fclose(f);
    }
    std::string s = text;
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

}  // namespace zunbench

#endif
