#include "plugins/parlen/filekeys.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

// Path -> key, only ever added to. Touched on the main thread only.
std::map<std::string, std::string>& watchingFiles()
{
    // Never destroyed: scripted calls may come while the process exits.
    static auto* table = new std::map<std::string, std::string>;
    return *table;
}

// A key's number comes from the kernel's random source: another page must
// not be able to guess the key of a file it was never given. (rand() is
// the browser's, and seeded from the time.)
int32_t keyNumber()
{
    uint32_t value = 0;
    char* out = reinterpret_cast<char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        const ssize_t n = ::getrandom(out + filled, sizeof value - filled, 0);
        if (n > 0)
            filled += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            break;
    }
    if (filled < sizeof value) {
        // Kernels before 3.17 have no getrandom.
        std::FILE* urandom = std::fopen("/dev/urandom", "rbe");
        const bool read = urandom && std::fread(&value, sizeof value, 1, urandom) == 1;
        if (urandom)
            std::fclose(urandom);
        if (!read)
            std::abort();  // never a guessable key
    }
    return static_cast<int32_t>(value);
}

}  // namespace

std::string markFileWatching(const std::string& path)
{
    std::map<std::string, std::string>& table = watchingFiles();
    auto it = table.find(path);
    if (it != table.end())
        return it->second;
    char key[128];
    std::snprintf(key, sizeof key, "l_%ug_c%d_k", static_cast<unsigned>(table.size()), keyNumber());
    table.emplace(path, key);
    return key;
}

std::string getWatchingFilename(const std::string& key)
{
    for (const auto& entry : watchingFiles()) {
        if (entry.second == key)
            return entry.first;
    }
    return std::string();
}
