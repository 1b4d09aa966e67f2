/*
 * Settles at launch whether this process passes its request on or becomes the instance, using a
 * Unix stream socket and a locked file in one folder. decideInstance alternates a connection
 * attempt with a lock attempt until one of them settles it or the time runs out. The launch that
 * got the lock shows it to listen, and from then on each connection's bytes are gathered, cut at
 * line ends and turned into signals. The sending half uses plain system calls and needs no event
 * loop, while the receiving half works through Qt signals.
 */
#include "platform/qt/singleinstance.h"

#include "base/appdirs.h"
#include "base/logger.h"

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

namespace platform {

namespace {

// The folder of the socket and the lock: the runtime folder, or a private
// per-user folder in /tmp.
std::string instanceDir()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path counts: a relative one would depend on the working directory, and two
    // launches could then look in different folders.
    if (runtime && *runtime == '/')
        return runtime;
    const std::string dir = "/tmp/vorla-" + std::to_string(getuid());
    return ensurePrivateDir(dir) ? dir : std::string();
}

}  // namespace

std::string singleInstanceSocketPath()
{
    const std::string dir = instanceDir();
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
    const std::string dir = instanceDir();
    if (dir.empty())
        return Result::Unavailable;
    const std::string path = dir + "/vorla.lock";
    // Non-blocking and never through a link: whatever else is planted there
    // (a FIFO, another user's file) is no lock of ours.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return Result::Unavailable;
    struct stat st;
    // The open descriptor is examined, not the path, so the file checked is the very one locked
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        ::close(fd);
        return Result::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Result::HeldByAnother : Result::Unavailable;
    }
    // From here the object owns the descriptor.
    lock->reset(new InstanceLock(fd));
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
        // Tried again each round, because a launch that holds the lock may not be listening yet.
        // The lock is retried as well, so if that launch dies before it listens, this one takes
        // its place.
        if (handOffToRunningInstance(request))
            return Launch::HandedOff;
        switch (InstanceLock::tryAcquire(lock)) {
        case InstanceLock::Result::Acquired:
            return Launch::Instance;
        case InstanceLock::Result::Unavailable:
            // The caller's lock pointer is left untouched here, which tells this outcome from
            // Acquired.
            logger.Warming("single instance: no lock can be made; running without the channel\n");
            return Launch::Instance;
        case InstanceLock::Result::HeldByAnother:
            break;  // an instance is starting: it listens soon
        }
        // Checked after both attempts, so even a waitMs of 0 makes one full round.
        if (std::chrono::steady_clock::now() >= deadline)
            return Launch::NoAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

bool handOffToRunningInstance(const std::string& request)
{
    const std::string path = singleInstanceSocketPath();
    sockaddr_un addr{};
    // The terminating NUL must fit too, hence >=: a 108-byte sun_path takes at most 107
    // characters.
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if (ok) {
        // The server acts only on a complete line, so the request must hold no line end of its
        // own.
        const std::string line = request + "\n";
        size_t done = 0;
        while (ok && done < line.size()) {
            // MSG_NOSIGNAL turns a peer that has closed into an error return; otherwise SIGPIPE
            // would end the process.
            const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            // A short send goes round again with the rest; 0 or an error ends the loop as a
            // failure.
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

bool SingleInstanceServer::listen(const InstanceLock&)
{
    const QString path = QString::fromStdString(singleInstanceSocketPath());
    if (path.isEmpty())
        return false;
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
