#include "platform/qt/singleinstance.h"

#include "base/appdirs.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

std::string singleInstanceSocketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return std::string(runtime) + "/vorla.sock";
    const std::string dir = "/tmp/vorla-" + std::to_string(getuid());
    if (!ensurePrivateDir(dir))
        return std::string();
    return dir + "/vorla.sock";
}

bool handOffToRunningInstance(const std::string& request)
{
    const std::string path = singleInstanceSocketPath();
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
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstanceServer::onNewConnection);
}

SingleInstanceServer::~SingleInstanceServer() = default;

bool SingleInstanceServer::listen()
{
    const QString path = QString::fromStdString(singleInstanceSocketPath());
    if (path.isEmpty())
        return false;
    // A socket left by a crashed instance: nobody answers on it any more
    // (the caller has just failed to hand off to it).
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

void SingleInstanceServer::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        auto drain = [this, socket, buffer] {
            buffer->append(socket->readAll());
            int nl;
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
        drain();
    }
}

void SingleInstanceServer::handleLine(const QByteArray& line)
{
    if (line == "reopen")
        emit reopenRequested();
    else if (line.startsWith("url "))
        emit urlRequested(QString::fromUtf8(line.mid(4)));
}

}  // namespace platform
