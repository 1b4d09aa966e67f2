#include "app/plugininstaller.h"

#include "base/logger.h"
#include "shell/setting.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kParlenBundle = "Parlen.plugin";
const char* const kHvzunBundle = "hvzun.plugin";
const char* const kMainExecutable = "Vorla";
// The links beside the bundles through which a browser finds the libraries.
const char* const kParlenLink = "libParlen.so";
const char* const kParlenLinkTarget = "Parlen.plugin/Contents/MacOS/libParlen.so";
const char* const kHvzunLink = "libhvzun.so";
const char* const kHvzunLinkTarget = "hvzun.plugin/Contents/MacOS/libhvzun.so";

constexpr std::size_t kInfoPlistReadLimit = 1023;
constexpr std::size_t kVersionLimit = 31;

// The installed version: valid until the next getPluginVersion call.
char s_installedVersion[kVersionLimit + 1];

std::string fsPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

std::string pluginFolderPath()
{
    std::string folder = fsPath(getPluginFolder());
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

void logFailure(const char* what, const std::string& path)
{
    logger.Debug("plugin installer: %s [%s] failed: %s\n", what, path.c_str(), std::strerror(errno));
}

class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::vector<std::string> entryNames(DIR* dir)
{
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    return names;
}

// Removes `name` below the folder `parentFd`: a link or file is unlinked,
// only a real folder is walked. Never follows a link.
bool removeAt(int parentFd, const std::string& name)
{
    struct stat st;
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parentFd, name.c_str(), 0) == 0;
    FdCloser fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    // A read-only folder of a bundle must still be emptied.
    ::fchmod(fd.get(), (st.st_mode & 07777) | S_IRWXU);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
    if (!dir)
        return false;
    const int dirFd = fd.release();  // owned by `dir` now
    bool ok = true;
    for (const std::string& entry : entryNames(dir.get()))
        ok = removeAt(dirFd, entry) && ok;
    dir.reset();
    return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

// "Remove": a file, a link or a folder tree; nothing when absent. The
// folders on the way to `path` are resolved as usual, its last part never.
bool removePath(const std::string& path)
{
    const bool ok = removeAt(AT_FDCWD, path);
    if (!ok)
        logFailure("remove", path);
    return ok;
}

// Clears the way for a new item at `dst`; a folder stays when `keepFolder`.
bool clearDestination(const std::string& dst, bool keepFolder)
{
    struct stat st;
    if (::lstat(dst.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode))
        return keepFolder || removeAt(AT_FDCWD, dst);
    return ::unlink(dst.c_str()) == 0;
}

bool copyLink(const std::string& src, const std::string& dst)
{
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(src.c_str(), target.data(), target.size() - 1);
    if (n < 0)
        return false;
    target[static_cast<std::size_t>(n)] = '\0';
    return clearDestination(dst, false) && ::symlink(target.data(), dst.c_str()) == 0;
}

bool copyFileContents(const std::string& src, const std::string& dst, mode_t mode)
{
    FdCloser in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0 || !clearDestination(dst, false))
        return false;
    FdCloser out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
    }
    // The permission bits travel with the file: executables stay executable.
    return ::fchmod(out.get(), mode & 0777) == 0;
}

bool copyTree(const std::string& src, const std::string& dst, bool followTop);

bool copyFolder(const std::string& src, const std::string& dst, mode_t mode)
{
    // A folder copied onto an existing folder is merged into it.
    if (!clearDestination(dst, true))
        return false;
    if (::mkdir(dst.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat dstStat;
    if (::lstat(dst.c_str(), &dstStat) != 0 || !S_ISDIR(dstStat.st_mode))
        return false;
    ::chmod(dst.c_str(), (dstStat.st_mode & 0777) | S_IRWXU);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(src.c_str()));
    if (!dir)
        return false;
    bool ok = true;
    for (const std::string& name : entryNames(dir.get()))
        ok = copyTree(src + "/" + name, dst + "/" + name, false) && ok;
    return ::chmod(dst.c_str(), mode & 0777) == 0 && ok;
}

// "Copy": a file or a folder tree. Links inside are copied as links; the
// item named by `src` itself is followed when `followTop` (a bundle of the
// build tree may be a link to where it was built).
bool copyTree(const std::string& src, const std::string& dst, bool followTop)
{
    struct stat st;
    if ((followTop ? ::stat(src.c_str(), &st) : ::lstat(src.c_str(), &st)) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        return copyLink(src, dst);
    if (S_ISDIR(st.st_mode))
        return copyFolder(src, dst, st.st_mode);
    if (S_ISREG(st.st_mode))
        return copyFileContents(src, dst, st.st_mode);
    logger.Debug("plugin installer: [%s] is not a file, folder or link: skipped\n", src.c_str());
    return true;
}

void copyPath(const std::string& src, const std::string& dst)
{
    if (!copyTree(src, dst, true))
        logFailure("copy", src);
}

// The library link beside a bundle; whatever non-folder has the name goes.
void removeLibraryLink(const std::string& link)
{
    struct stat st;
    if (::lstat(link.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(link.c_str()) != 0)
        logFailure("remove", link);
}

void makeLibraryLink(const std::string& link, const char* target)
{
    removeLibraryLink(link);
    if (::symlink(target, link.c_str()) != 0)
        logFailure("link", link);
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool versionIsCurrent()
{
    if (!isPluginInstalled())
        return false;
    const QString installed = QString::fromUtf8(getPluginVersion());
    return !compareVersion(QString::fromLatin1(kPluginVersion), installed);
}

// Adds the carried upload bundle beside an installed mail-page bundle.
void installUploadBundle(const std::string& carried, const std::string& p)
{
    const std::string hvzun = p + kHvzunBundle;
    logger.Debug("install plugin[copy %s%s to %s; link %s%s]\n", carried.c_str(), kHvzunBundle,
                 hvzun.c_str(), p.c_str(), kHvzunLink);
    removePath(hvzun);
    copyPath(carried + kHvzunBundle, hvzun);
    makeLibraryLink(p + kHvzunLink, kHvzunLinkTarget);
}

}  // namespace

bool isPluginInstalled()
{
    return QDir(getPluginFolder() + QString::fromLatin1(kParlenBundle)).exists();
}

const char* getPluginVersion()
{
    // Read afresh each time: a bundle that lost its Info.plist has no version.
    s_installedVersion[0] = '\0';
    const std::string plist = pluginFolderPath() + kParlenBundle + "/Contents/Info.plist";
    if (isPluginInstalled()) {
        // Non-blocking, and only a regular file: a FIFO planted there
        // would hang the open or the read.
        FdCloser fd(::open(plist.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        std::string bytes;
        if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            char buffer[kInfoPlistReadLimit];
            std::size_t have = 0;
            while (have < sizeof buffer) {
                const ssize_t got = ::read(fd.get(), buffer + have, sizeof buffer - have);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                have += static_cast<std::size_t>(got);
            }
            bytes.assign(buffer, have);
        }
        const std::string key = "<key>CFBundleShortVersionString</key>";
        const std::string open = "<string>", close = "</string>";
        const std::size_t k = bytes.find(key);
        const std::size_t s = k == std::string::npos ? k : bytes.find(open, k + key.size());
        const std::size_t e = s == std::string::npos ? s : bytes.find(close, s + open.size());
        if (e != std::string::npos) {
            const std::size_t begin = s + open.size();
            const std::string version = bytes.substr(begin, std::min(e - begin, kVersionLimit));
            std::memcpy(s_installedVersion, version.c_str(), version.size() + 1);
        }
    }
    logger.Debug("getPluginVersion [%s]\n", s_installedVersion);
    return s_installedVersion;
}

void installPlugins()
{
    installPlugins(getAppLocation());
}

void installPlugins(const QString& appBundle)
{
    logger.Debug("installPlugins [%s]\n", fsPath(appBundle).c_str());
    const std::string app = fsPath(appBundle);
    const std::string carried = app + "/Contents/PlugIns/";
    const std::string p = pluginFolderPath();
    const std::string parlen = p + kParlenBundle, hvzun = p + kHvzunBundle;
    if (versionIsCurrent()) {
        // The version is the mail-page plug-in's; an upload plug-in that a
        // build without it never installed is added all the same.
        if (!appBundle.isEmpty() && isFolder(carried + kHvzunBundle) && !isFolder(hvzun))
            installUploadBundle(carried, p);
        return;
    }
    // Nothing installed is removed unless its replacement is at hand: without
    // the mail-page bundle nothing changes; without the upload bundle (a
    // build that does not carry it) the installed one is left as it is.
    if (appBundle.isEmpty() || !isFolder(carried + kParlenBundle)) {
        logger.Debug("install plugin: the application bundle [%s] carries no %s: nothing changed\n",
                     app.c_str(), kParlenBundle);
        return;
    }
    const bool carriesHvzun = isFolder(carried + kHvzunBundle);
    if (!carriesHvzun)
        logger.Debug("install plugin: the application bundle [%s] carries no %s: the installed one "
                     "is left as it is\n",
                     app.c_str(), kHvzunBundle);
    std::string steps = "remove " + parlen + ", " + p + kParlenLink;
    if (carriesHvzun)
        steps += "; remove " + hvzun + ", " + p + kHvzunLink;
    steps += "; create " + p + "; copy " + carried + kParlenBundle + " to " + parlen + "; link " + p +
             kParlenLink + "; copy " + app + "/Contents/MacOS/" + kMainExecutable + " to " + parlen +
             "/Contents/MacOS/" + kMainExecutable;
    if (carriesHvzun)
        steps += "; copy " + carried + kHvzunBundle + " to " + hvzun + "; link " + p + kHvzunLink;
    steps += "; copy " + app + "/Contents/Frameworks into " + parlen + "/Contents/; copy " + app +
             "/Contents/Resources into " + parlen + "/Contents/";
    logger.Debug("install plugin[%s]\n", steps.c_str());

    removePath(parlen);
    removeLibraryLink(p + kParlenLink);
    if (carriesHvzun) {
        removePath(hvzun);
        removeLibraryLink(p + kHvzunLink);
    }
    if (!QDir().mkpath(QFile::decodeName(p.c_str())))
        logFailure("create", p);
    copyPath(carried + kParlenBundle, parlen);
    makeLibraryLink(p + kParlenLink, kParlenLinkTarget);
    copyPath(app + "/Contents/MacOS/" + kMainExecutable,
             parlen + "/Contents/MacOS/" + kMainExecutable);
    if (carriesHvzun) {
        copyPath(carried + kHvzunBundle, hvzun);
        makeLibraryLink(p + kHvzunLink, kHvzunLinkTarget);
    }
    copyPath(app + "/Contents/Frameworks", parlen + "/Contents/Frameworks");
    copyPath(app + "/Contents/Resources", parlen + "/Contents/Resources");
}

void uninstallPlugins()
{
    if (!isPluginInstalled())
        return;
    const std::string p = pluginFolderPath();
    const std::string parlen = p + kParlenBundle, hvzun = p + kHvzunBundle;
    logger.Debug("uninstall plugin[remove %s, %s%s; remove %s, %s%s]\n", parlen.c_str(), p.c_str(),
                 kParlenLink, hvzun.c_str(), p.c_str(), kHvzunLink);
    removePath(parlen);
    removeLibraryLink(p + kParlenLink);
    removePath(hvzun);
    removeLibraryLink(p + kHvzunLink);
}
