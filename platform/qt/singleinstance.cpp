#include "platform/qt/singleinstance.h"

#include "base/appdirs.h"
#include "base/logger.h"
#include "base/logtext.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// A folder only this user can write into (the runtime folder may be a link).
bool isOwnPrivateDir(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The places for the lock and the socket, in the order they are tried.
std::vector<std::string> candidateDirs()
{
    std::vector<std::string> dirs;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && isOwnPrivateDir(runtime))
        dirs.push_back(runtime);
    std::string data = appSupportDir();  // private, or empty
    if (!data.empty()) {
        data.pop_back();  // the trailing "/"
        dirs.push_back(data);
    }
    const std::string tmp = "/tmp/vorla-" + std::to_string(getuid());
    if (ensurePrivateDir(tmp))
        dirs.push_back(tmp);
    return dirs;
}

// Opens dir/vorla.lock when it is (or can be made) a regular file of this
// user's; -1 otherwise. Non-blocking and never through a link: whatever else
// is planted there (a FIFO, a folder, another account's file) is no lock of ours.
int openOwnLock(const std::string& dir)
{
    const std::string path = dir + "/vorla.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Place {
    std::string dir;
    int lockFd = -1;  // the open lock file, not locked yet
};

// The first usable place; lockFd -1 when there is none.
Place findPlace(bool logSkipped)
{
    for (const std::string& dir : candidateDirs()) {
        if (dir.size() + std::strlen("/vorla.sock") > kMaxSocketPath) {
            if (logSkipped)
                logger.Warming("single instance: the folder [%s] is too long for a socket; trying the next\n",
                               logText(dir, 256).c_str());
            continue;
        }
        const int fd = openOwnLock(dir);
        if (fd >= 0)
            return Place{dir, fd};
        if (logSkipped)
            logger.Warming("single instance: [%s/vorla.lock] is no lock file of this user's; trying the next place\n",
                           logText(dir, 256).c_str());
    }
    return Place{};
}

}  // namespace

std::string singleInstanceDir()
{
    const Place place = findPlace(false);
    if (place.lockFd < 0)
        return std::string();
    ::close(place.lockFd);
    return place.dir;
}

std::string singleInstanceSocketPath()
{
    const std::string dir = singleInstanceDir();
    return dir.empty() ? dir : dir + "/vorla.sock";
}

bool isSingleLine(const std::string& text)
{
    // The length 3 is given because the NUL in the set would otherwise end the string after CR and
    // LF.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

InstanceLock::Result InstanceLock::tryAcquire(std::unique_ptr<InstanceLock>* lock)
{
    const Place place = findPlace(true);
    if (place.lockFd < 0)
        return Result::Unavailable;
    if (::flock(place.lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(place.lockFd);
        return error == EWOULDBLOCK ? Result::HeldByAnother : Result::Unavailable;
    }
    lock->reset(new InstanceLock(place.lockFd, place.dir));
    return Result::Acquired;
}

// Closing the descriptor drops the lock. The file itself stays: if it were deleted, two launches
// could each lock a different file of the same name.
InstanceLock::~InstanceLock()
{
    ::close(m_fd);
}

Launch decideInstance(const std::string& request, std::unique_ptr<InstanceLock>* lock, int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const std::string socketPath = singleInstanceSocketPath();
        if (socketPath.empty())
            return Launch::NoPlace;
        if (handOffToRunningInstance(socketPath, request))
            return Launch::HandedOff;
        switch (InstanceLock::tryAcquire(lock)) {
        case InstanceLock::Result::Acquired:
            return Launch::Instance;
        case InstanceLock::Result::Unavailable:
            return Launch::NoPlace;
        case InstanceLock::Result::HeldByAnother:
            break;  // an instance is starting: it listens soon
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return Launch::NoAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

bool handOffToRunningInstance(const std::string& path, const std::string& request)
{
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if (ok) {
        const std::string line = request + "\n";
        size_t done = 0;
        while (ok && done < line.size()) {
            const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            done += n > 0 ? size_t(n) : 0;
        }
    }
    ::close(fd);
    return ok;
}

SingleInstanceServer::SingleInstanceServer(QObject* parent)
    : QObject(parent), m_server(std::make_unique<QLocalServer>())
{
    // Must be set before listen, which applies it to the socket it creates.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstanceServer::onNewConnection);
}

SingleInstanceServer::~SingleInstanceServer() = default;

bool SingleInstanceServer::listen(const InstanceLock& lock)
{
    const QString path = QString::fromStdString(lock.socketPath());
    // The lock is ours, so no live instance listens there: a socket found
    // is one a crashed instance left.
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

void SingleInstanceServer::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // Shared by the lambda's copies, so half a line left by one readyRead is still there for
        // the next.
        auto buffer = std::make_shared<QByteArray>();
        auto drain = [this, socket, buffer] {
            buffer->append(socket->readAll());
            int nl;
            // One read may bring several lines or part of one: "reopen\nurl a" handles "reopen"
            // and keeps "url a" until its line end comes.
            while ((nl = buffer->indexOf('\n')) >= 0) {
                handleLine(buffer->left(nl));
                buffer->remove(0, nl + 1);
            }
            // One request is a few hundred bytes; a peer that sends more
            // without a line end is not one of ours.
            if (buffer->size() > 65536)
                socket->abort();
        };
        connect(socket, &QLocalSocket::readyRead, this, drain);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected, and no signal would repeat for
        // them. It runs after both connections, so an abort inside it still leads to deleteLater.
        drain();
    }
}

void SingleInstanceServer::handleLine(const QByteArray& line)
{
    // LF cannot occur here, as the caller cuts at it.
    if (line.contains('\r') || line.contains('\0')) {
        logger.Warming("single instance: refused a request with a line end or NUL\n");
        return;
    }
    // "reopen" must match exactly; "url abc" emits "abc". Other lines are dropped silently.
    if (line == "reopen")
        emit reopenRequested();
    else if (line.startsWith("url "))
        emit urlRequested(QString::fromUtf8(line.mid(4)));
}

}  // namespace platform
