/*
 * Reads, writes, lists and creates files and folders through standard streams and POSIX calls,
 * keeping no state between calls.
 */
#include "tests/support/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testsupport {

std::string tmpDir()
{
    // An empty TMPDIR counts as unset; otherwise the paths built from it would start at the root.
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

void writeFile(const std::string& path, const std::string& data, mode_t mode)
{
    writeFile(path, data);
    ::chmod(path.c_str(), mode);
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool makeFolders(const std::string& path, mode_t mode)
{
    // Makes each parent before its child. For "/a/b" the search from index 1 passes over the
    // leading slash, so the parts are "/a" and then, at npos, "/a/b".
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            return true;
    }
}

std::string makeTempFolder(const std::string& prefix)
{
    // mkdtemp replaces the six X in this buffer, so the same string is then the folder's real
    // path.
    std::string pattern = tmpDir() + "/" + prefix + ".XXXXXX";
    if (!mkdtemp(&pattern[0]))
        return std::string();
    return pattern;
}

std::vector<std::string> filesIn(const std::string& dir, const std::string& suffix)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The size test comes first because the subtraction below would wrap for a shorter
            // name.
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

}  // namespace testsupport
