// One tray instance per user. A second launch hands its request (a URL, or
// a plain reopen) to the running instance over a per-user local socket and
// exits.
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

class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit SingleInstanceServer(QObject* parent = nullptr);
    ~SingleInstanceServer() override;
    bool listen();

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
