// One tray instance per user. A second launch hands its request (a URL, or
// a plain reopen) to the running instance over a per-user local socket and
// exits. Which launch is the instance is decided by a lock file beside the
// socket, held for the instance's whole life: the kernel settles a race of
// two launches, and the lock of a crashed instance goes with it.
//
// Lock and socket live in the first of these places that is a folder of
// this user's own, not writable by anyone else, and holds (or can take) a
// lock file of this user's: $XDG_RUNTIME_DIR, the program's data folder,
// /tmp/vorla-<uid>. Every launch goes through the same list, so all of them
// meet in the same place; another account cannot occupy any of them.
#ifndef VORLA_PLATFORM_QT_SINGLEINSTANCE_H
#define VORLA_PLATFORM_QT_SINGLEINSTANCE_H

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class QLocalServer;

namespace platform {

// The folder of the lock and the socket (see above); empty when none of
// the places can be used.
std::string singleInstanceDir();

// The socket's path in that folder; empty when there is none.
std::string singleInstanceSocketPath();

// Client side, before any application object exists: true when a running
// instance listening at `socketPath` took the request ("reopen" or
// "url <text>").
bool handOffToRunningInstance(const std::string& socketPath, const std::string& request);

// The instance's lock ("vorla.lock" beside the socket), held while it lives.
class InstanceLock {
public:
    // Unavailable: none of the places holds a lock file of this user's.
    enum class Result { Acquired, HeldByAnother, Unavailable };
    // Takes the lock without waiting.
    static Result tryAcquire(std::unique_ptr<InstanceLock>* lock);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    std::string socketPath() const { return m_dir + "/vorla.sock"; }

private:
    InstanceLock(int fd, std::string dir) : m_fd(fd), m_dir(std::move(dir)) {}
    int m_fd;
    std::string m_dir;
};

// What a launch is: it handed its request to the running instance, it is
// the instance (holding the lock), an instance holds the lock but took no
// request within `waitMs`, or there is no place for a lock, so a running
// instance could not be told apart and this launch must not start.
enum class Launch { HandedOff, Instance, NoAnswer, NoPlace };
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
