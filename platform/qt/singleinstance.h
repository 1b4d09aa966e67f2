// One tray instance per user. A second launch hands its request (a URL, or
// a plain reopen) to the running instance over a per-user local socket and
// exits. Which launch is the instance is decided by a lock file beside the
// socket, held for the instance's whole life: the kernel settles a race of
// two launches, and the lock of a crashed instance goes with it.
#ifndef VORLA_PLATFORM_QT_SINGLEINSTANCE_H
#define VORLA_PLATFORM_QT_SINGLEINSTANCE_H

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class QLocalServer;

namespace platform {

// The socket's path: $XDG_RUNTIME_DIR/vorla.sock, or the private per-user
// temporary folder when there is no runtime folder.
std::string singleInstanceSocketPath();

// Client side, before any application object exists: true when a running
// instance took the request ("reopen" or "url <text>").
bool handOffToRunningInstance(const std::string& request);

// The instance's lock ("vorla.lock" beside the socket), held while it lives.
class InstanceLock {
public:
    enum class Result { Acquired, HeldByAnother, Unavailable };
    // Takes the lock without waiting.
    static Result tryAcquire(std::unique_ptr<InstanceLock>* lock);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd;
};

// What a launch is: it handed its request to the running instance, it is
// the instance (with the lock, or without one where no lock can be made),
// or an instance holds the lock but took no request within `waitMs`.
enum class Launch { HandedOff, Instance, NoAnswer };
Launch decideInstance(const std::string& request, std::unique_ptr<InstanceLock>* lock,
                      int waitMs = 10000);

// A request line carries one line: text with CR, LF or NUL is refused.
bool isSingleLine(const std::string& text);

class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit SingleInstanceServer(QObject* parent = nullptr);
    ~SingleInstanceServer() override;
    // Only the lock's holder listens: a socket found then is a dead
    // instance's, and is replaced.
    bool listen(const InstanceLock& lock);

signals:
    void reopenRequested();
    void urlRequested(const QString& url);

private:
    void onNewConnection();
    void handleLine(const QByteArray& line);

    std::unique_ptr<QLocalServer> m_server;
};

}  // namespace platform

#endif
