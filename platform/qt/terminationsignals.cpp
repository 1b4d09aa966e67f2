/*
 * Brings signals out of handler context through a pipe whose write end is kept in one file-wide
 * variable. The constructor publishes that descriptor before installing the handlers, and the
 * destructor puts the old handlers back before withdrawing it and closing the pipe. The variable
 * also marks the pipe as taken: a second object made meanwhile watches nothing.
 */
#include "platform/qt/terminationsignals.h"

#include "base/logger.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGHUP, SIGINT};

// The write end for the handler; -1 while no TerminationSignals lives.
volatile sig_atomic_t s_writeEnd = -1;

extern "C" void onTerminationSignal(int signalNumber)
{
    // The signal may land between a failed call and its errno check, and write() can change errno.
    const int savedErrno = errno;
    const int fd = s_writeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a request to end: losing this byte is fine.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and the read loop in
    // onReadable() ends once the pipe is empty.
    if (s_writeEnd >= 0 || ::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logger.Error("TerminationSignals: no pipe for the termination signals\n");
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
    s_writeEnd = m_pipe[1];
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_watching = true;
    for (int i = 0; i < 3; ++i) {
        // A hang-up or an interrupt ignored by whoever started us (nohup, a
        // shell's background job) stays ignored.
        struct sigaction current {};
        if (kSignals[i] != SIGTERM && ::sigaction(kSignals[i], nullptr, &current) == 0 &&
            current.sa_handler == SIG_IGN) {
            logger.Debug("TerminationSignals: signal %d stays ignored\n", kSignals[i]);
            continue;
        }
        m_installed[i] = ::sigaction(kSignals[i], &action, &m_previous[i]) == 0;
        if (!m_installed[i]) {
            logger.Error("TerminationSignals: signal %d is not watched\n", kSignals[i]);
            m_watching = false;
        }
    }
}

TerminationSignals::~TerminationSignals()
{
    for (int i = 0; i < 3; ++i) {
        if (m_installed[i])
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    // Without a pipe of its own, this object must leave s_writeEnd alone: it may belong to another
    // one.
    if (m_pipe[0] < 0)
        return;
    s_writeEnd = -1;
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void TerminationSignals::onReadable()
{
    unsigned char bytes[16];
    ssize_t n;
    while ((n = ::read(m_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            emit terminationRequested(bytes[i]);
    }
}

}  // namespace platform
