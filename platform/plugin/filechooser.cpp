#include "platform/plugin/filechooser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    std::vector<char*> argv;
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        choice.outcome = FileChoice::Outcome::Failed;
        choice.error = std::string("pipe: ") + std::strerror(errno);
        return choice;
    }
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);

    SpawnActions actions;
    pid_t pid = -1;
    const int rc = actions.prepare(writeEnd.get())
                       ? posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ)
                       : ENOMEM;
    writeEnd.reset();  // the child's copy is the only writer now
    if (rc != 0) {
        choice.outcome = FileChoice::Outcome::Failed;
        choice.error = command[0] + ": " + std::strerror(rc);
        return choice;
    }

    const std::string output = readAll(readEnd.get());
    const int status = waitForExit(pid);
    choice.paths = splitLines(output);
    if (status == 127 && choice.paths.empty()) {
        choice.outcome = FileChoice::Outcome::Failed;
        choice.error = command[0] + ": cannot be run";
    } else if ((status == 0 || status == -1) && !choice.paths.empty()) {
        choice.outcome = FileChoice::Outcome::Chosen;
    } else {
        choice.outcome = FileChoice::Outcome::Cancelled;
        choice.paths.clear();
    }
    return choice;
}

}  // namespace platform
