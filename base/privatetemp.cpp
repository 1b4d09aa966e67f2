/*
 * Makes the private folder and the unique files for it; both functions report failure as an empty
 * string.
 */
#include "base/privatetemp.h"

#include "base/appdirs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

std::string privateTempDir(const std::string& name)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp/";
    const std::string dir = base + "/" + name;
    // Parents that are missing are made private too; existing ones are
    // left as they are.
    for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        // Doubled slashes are skipped: in "/tmp//name" the slash at 4 checks "/tmp", and the one
        // at 5 does nothing.
        if (slash > 0 && dir[slash - 1] != '/' && !ensureDir(dir.substr(0, slash), 0700))
            return std::string();
    }
    return ensurePrivateDir(dir) ? dir : std::string();
}

std::string createTempFile(const std::string& pattern, int suffixLength)
{
    // mkostemps writes the chosen name over the X's, so it needs a writable, zero-terminated copy.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = ::mkostemps(path.data(), suffixLength, O_CLOEXEC);
    if (fd < 0)
        return std::string();
    ::close(fd);
    return std::string(path.data());
}

}  // namespace platform
