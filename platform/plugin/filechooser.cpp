#include "platform/plugin/filechooser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

class SpawnActions {
public:
    SpawnActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~SpawnActions()
    {
        if (m_ok)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // stdin from /dev/null, stdout into `outFd`, and nothing else of ours
    // beyond the three standard descriptors.
    bool prepare(int outFd)
    {
        return m_ok && posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&m_actions, outFd, 1) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) == 0;
    }
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
    bool m_ok = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { m_ok = posix_spawnattr_init(&m_attr) == 0; }
    ~SpawnAttributes()
    {
        if (m_ok)
            posix_spawnattr_destroy(&m_attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // The child starts with no signal blocked or ignored (a host may block
    // or ignore some; an ignored SIGTERM would survive the exec), and, when
    // asked, in a process group of its own.
    bool prepare(bool ownGroup)
    {
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (ownGroup)
            flags |= POSIX_SPAWN_SETPGROUP;
        return m_ok && posix_spawnattr_setsigmask(&m_attr, &none) == 0 &&
               posix_spawnattr_setsigdefault(&m_attr, &all) == 0 &&
               (!ownGroup || posix_spawnattr_setpgroup(&m_attr, 0) == 0) &&
               posix_spawnattr_setflags(&m_attr, flags) == 0;
    }
    const posix_spawnattr_t* get() const { return &m_attr; }

private:
    posix_spawnattr_t m_attr;
    bool m_ok = false;
};

// Starts the chooser program with its standard output on a new pipe whose
// read end goes to `readEnd` (close-on-exec). False with `error` set when
// it cannot be started.
bool spawnChooser(const std::vector<std::string>& command, bool ownGroup, pid_t& pid, int& readEnd,
                  std::string& error)
{
    std::vector<char*> argv;
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    Fd readFd(fds[0]);
    Fd writeEnd(fds[1]);

    SpawnActions actions;
    SpawnAttributes attributes;
    const int rc = actions.prepare(writeEnd.get()) && attributes.prepare(ownGroup)
                       ? posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ)
                       : ENOMEM;
    writeEnd.reset();  // the child's copy is the only writer now
    if (rc != 0) {
        error = command[0] + ": " + std::strerror(rc);
        return false;
    }
    readEnd = readFd.release();
    return true;
}

std::string readAll(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            out.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return out;
}

// Waits for the child; -1 when its status cannot be known (someone else
// reaped it, e.g. a host that ignores SIGCHLD).
int waitForExit(pid_t pid)
{
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (errno != EINTR)
            return -1;
    }
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        if (end > pos)
            lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// The choice the program's output and exit status (-1: unknown) stand for.
FileChoice choiceFrom(const std::string& output, int status, const std::string& program)
{
    FileChoice choice;
    choice.paths = splitLines(output);
    if (status == 127 && choice.paths.empty()) {
        choice.outcome = FileChoice::Outcome::Failed;
        choice.error = program + ": cannot be run";
    } else if ((status == 0 || status == -1) && !choice.paths.empty()) {
        choice.outcome = FileChoice::Outcome::Chosen;
    } else {
        choice.outcome = FileChoice::Outcome::Cancelled;
        choice.paths.clear();
    }
    return choice;
}

}  // namespace

std::vector<std::string> fileChooserCommand(const std::string& title)
{
    const char* custom = std::getenv("VORLA_FILE_CHOOSER");
    std::vector<std::string> argv{custom && *custom ? custom : "zenity", "--file-selection", "--multiple",
                                  "--separator=\n"};
    if (!title.empty()) {
        argv.push_back("--title");
        argv.push_back(title);
    }
    return argv;
}

FileChoice chooseFiles(const std::string& title)
{
    FileChoice choice;
    const std::vector<std::string> command = fileChooserCommand(title);
    pid_t pid = -1;
    int out = -1;
    if (!spawnChooser(command, false, pid, out, choice.error)) {
        choice.outcome = FileChoice::Outcome::Failed;
        return choice;
    }
    Fd readEnd(out);
    const std::string output = readAll(readEnd.get());
    const int status = waitForExit(pid);
    return choiceFrom(output, status, command[0]);
}

// --- FileChooserProcess ---

namespace {

// How often a child without a pidfd is looked at.
constexpr int kPollMs = 50;

int64_t nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Appends what can be read now; false once the writers have all gone (or
// the descriptor failed).
bool readAvailable(int fd, std::string& out)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
            if (out.size() > FileChooserProcess::kMaxAnswerBytes)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// The exit status of a child that has exited (-1 when someone else reaped
// it), or -2 while it is still running (only when `block` is false).
int reap(pid_t pid, bool block)
{
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (r == 0)
            return -2;
        if (errno != EINTR)
            return -1;
    }
}

}  // namespace

FileChooserProcess::FileChooserProcess() = default;

FileChooserProcess::~FileChooserProcess()
{
    if (m_pid > 0 && !m_reaped) {
        cancel();
        wait();
    }
    for (int fd : {m_out, m_wake, m_pidfd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool FileChooserProcess::start(const std::string& title, std::string& error)
{
    if (m_pid > 0) {
        error = "the chooser runs already";
        return false;
    }
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    const std::vector<std::string> command = fileChooserCommand(title);
    m_program = command[0];
    if (!spawnChooser(command, true, m_pid, m_out, error)) {
        m_pid = -1;
        return false;
    }
    ::fcntl(m_out, F_SETFL, ::fcntl(m_out, F_GETFL) | O_NONBLOCK);
    // Without a pidfd (an old kernel) the child's end is polled for.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    return true;
}

void FileChooserProcess::cancel()
{
    if (m_wake >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(m_wake, &one, sizeof one);
        (void)ignored;
    }
}

FileChoice FileChooserProcess::wait()
{
    FileChoice choice;
    if (m_pid <= 0 || m_reaped) {
        choice.outcome = FileChoice::Outcome::Failed;
        choice.error = "no chooser runs";
        return choice;
    }
    std::string output;
    bool outputOpen = true;
    bool cancelled = false;
    bool tooLong = false;
    int64_t killAt = -1;  // when the ended chooser is killed
    int status = -2;
    while (status == -2) {
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = {m_wake, POLLIN, 0};
        if (outputOpen)
            fds[n++] = {m_out, POLLIN, 0};
        if (m_pidfd >= 0)
            fds[n++] = {m_pidfd, POLLIN, 0};
        int timeout = m_pidfd >= 0 ? -1 : kPollMs;
        if (killAt >= 0) {
            const int left = int(std::max<int64_t>(0, killAt - nowMs()));
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        if (::poll(fds, n, timeout) < 0 && errno != EINTR)
            break;
        if (outputOpen)
            outputOpen = readAvailable(m_out, output);
        const bool wakeUp = (fds[0].revents & POLLIN) != 0;
        if (wakeUp) {
            uint64_t count;
            ssize_t ignored = ::read(m_wake, &count, sizeof count);
            (void)ignored;
        }
        if (!tooLong && output.size() > kMaxAnswerBytes) {
            tooLong = true;
            ::kill(-m_pid, SIGKILL);
        } else if (wakeUp && !cancelled) {
            cancelled = true;
            ::kill(-m_pid, SIGTERM);
            killAt = nowMs() + kGraceMs;
        } else if (killAt >= 0 && nowMs() >= killAt) {
            ::kill(-m_pid, SIGKILL);
            killAt = -1;
        }
        status = reap(m_pid, false);
    }
    if (status == -2) {  // poll failed: end it for certain
        ::kill(-m_pid, SIGKILL);
        status = reap(m_pid, true);
    }
    m_reaped = true;
    // What the chooser wrote before it went is in the pipe; a program it
    // started may hold the pipe open, so only what is there is read.
    if (outputOpen && !tooLong)
        readAvailable(m_out, output);

    if (tooLong || output.size() > kMaxAnswerBytes) {
        choice.outcome = FileChoice::Outcome::Failed;
        choice.error = "the chooser's answer is too long";
        return choice;
    }
    if (cancelled) {
        choice.outcome = FileChoice::Outcome::Cancelled;
        return choice;
    }
    return choiceFrom(output, status, m_program);
}

}  // namespace platform
