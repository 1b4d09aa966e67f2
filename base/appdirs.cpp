#include "base/appdirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

std::string homeDir()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()))
        return pw->pw_dir ? pw->pw_dir : "";
    return std::string();
}

static bool isDir(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ensureDir(const std::string& path, unsigned mode)
{
    if (::mkdir(path.c_str(), mode) == 0)
        return true;
    return errno == EEXIST && isDir(path);
}

bool ensurePrivateDir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

static std::string dataHome()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/')
        return xdg;
    return homeDir() + "/.local/share";
}

// Creates each missing folder of an absolute path (mode 0700), as the XDG
// rules ask of a program that writes into the data folder.
static bool makePath(const std::string& path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!ensureDir(part, 0700))
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

std::string appSupportDir()
{
    const std::string data = dataHome();
    if (isDir(data) || (data.size() > 1 && data[0] == '/' && makePath(data))) {
        // Logs and crash dumps go here: only a folder no other account can
        // plant files in will do.
        const std::string dir = data + "/Vorla";
        if (ensurePrivateDir(dir))
            return dir + "/";
    }
    // The shared temporary folder: only a private folder of our own will do.
    const std::string fallback = "/tmp/vorla-" + std::to_string(getuid());
    if (ensurePrivateDir(fallback))
        return fallback + "/";
    return std::string();
}

std::string appSupportSubDir(const std::string& name)
{
    const std::string base = appSupportDir();
    if (base.empty())
        return std::string();
    const std::string dir = base + name;
    return ensurePrivateDir(dir) ? dir + "/" : std::string();
}

std::string pluginFolder()
{
    return homeDir() + "/.mozilla/plugins/";
}

}  // namespace platform
