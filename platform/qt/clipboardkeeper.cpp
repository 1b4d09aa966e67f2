/*
 * Hands a PNG to a detached xclip process, so the image can be pasted after this process is gone.
 * One pipe carries the image to the keeper's stdin, and a second reports whether exec worked.
 * keepClipboardPng reads that report before it writes, so a keeper that cannot start is told apart
 * from one that stops reading.
 */
#include "platform/qt/clipboardkeeper.h"

#include "base/logger.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kWriteWaitMs = 2000;

// Owns one descriptor. After reset() the value is -1, so the destructor cannot close a number the
// system has since given to another file.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// A keeper that stops reading must not hang us: each wait is bounded.
bool writeAll(int fd, const char* data, std::size_t size)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // The pipe is full. The limit applies to each wait, so a slow keeper that goes on reading
        // may take longer in total.
        if (n < 0 && errno == EAGAIN) {
            pollfd ready = {fd, POLLOUT, 0};
            if (::poll(&ready, 1, kWriteWaitMs) <= 0)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        // A write may be partial: if 65536 of 100000 bytes are taken, the next round sends the
        // remaining 34464.
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// In the grandchild, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execKeeper(const char* path, char* const argv[], int dataFd, int errorFd, int nullFd)
{
    ::setsid();
    ::dup2(dataFd, STDIN_FILENO);
    ::dup2(nullFd, STDOUT_FILENO);
    ::dup2(nullFd, STDERR_FILENO);
    ::execv(path, argv);
    const int error = errno;
    (void)!::write(errorFd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

QString clipboardKeeperProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("xclip"));
}

bool keepClipboardPng(const QByteArray& png)
{
    const QByteArray path = QFile::encodeName(clipboardKeeperProgram());
    if (path.isEmpty()) {
        logger.Error("keepClipboardPng: xclip is missing, the clipboard ends with this process\n");
        return false;
    }
    char arg0[] = "xclip", arg1[] = "-selection", arg2[] = "clipboard", arg3[] = "-t",
         arg4[] = "image/png", arg5[] = "-i";
    char* const argv[] = {arg0, arg1, arg2, arg3, arg4, arg5, nullptr};

    // Close-on-exec keeps xclip from inheriting the pipe ends; the dup2 copies lack that flag and
    // stay open.
    int data[2], error[2];
    if (::pipe2(data, O_CLOEXEC) != 0)
        return false;
    Fd dataRead{data[0]}, dataWrite{data[1]};
    if (::pipe2(error, O_CLOEXEC) != 0)
        return false;
    Fd errorRead{error[0]}, errorWrite{error[1]};
    Fd devNull{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    if (devNull.fd < 0)
        return false;

    // Two forks: the keeper is nobody's child and outlives us.
    const pid_t child = ::fork();
    if (child < 0) {
        logger.Error("keepClipboardPng: fork failed [%s]\n", std::strerror(errno));
        return false;
    }
    if (child == 0) {
        if (::fork() == 0)
            execKeeper(path.constData(), argv, dataRead.fd, errorWrite.fd, devNull.fd);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Our copy of the error pipe's write end must go, or the read below would never see end of
    // file.
    dataRead.reset();
    errorWrite.reset();
    devNull.reset();

    // The error pipe closes at a successful exec, or carries its errno.
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(errorRead.fd, &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    // A failed second fork also reads as 0 here; writing a non-empty image then fails, as no
    // reader is left.
    if (got > 0) {
        logger.Error("keepClipboardPng: cannot run [%s] [%s]\n", path.constData(),
                     std::strerror(execError));
        return false;
    }
    // With SIGPIPE ignored, a keeper that died makes write fail with EPIPE instead of ending this
    // process.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const bool written = writeAll(dataWrite.fd, png.constData(), std::size_t(png.size()));
    // Closing the pipe marks the end of the image for xclip.
    dataWrite.reset();
    ::sigaction(SIGPIPE, &previous, nullptr);
    if (!written) {
        logger.Error("keepClipboardPng: xclip did not take the image\n");
        return false;
    }
    logger.Info("keepClipboardPng: %d bytes handed to xclip\n", int(png.size()));
    return true;
}
