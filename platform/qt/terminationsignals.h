// SIGTERM, SIGHUP and SIGINT (logout, shutdown, a closed terminal, Ctrl+C)
// carried to the GUI thread: the handler only writes a byte into a pipe,
// and a socket notifier on the pipe's other end reports the signal from the
// event loop, where the program can end as "Quit" ends it.
#ifndef VORLA_PLATFORM_QT_TERMINATIONSIGNALS_H
#define VORLA_PLATFORM_QT_TERMINATIONSIGNALS_H

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

namespace platform {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Needs the application object (the notifier lives in its event loop).
    // One per process; the previous handlers come back when it goes.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or a handler could not be set up (logged).
    bool isWatching() const { return m_watching; }

signals:
    void terminationRequested(int signalNumber);

private:
    void onReadable();

    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous[3];
    bool m_installed[3] = {false, false, false};
    bool m_watching = false;
};

}  // namespace platform

#endif
