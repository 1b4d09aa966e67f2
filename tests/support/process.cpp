/*
 * Starts children in two ways: spawn forks and hands over one output descriptor, which capture
 * connects to a pipe, while run uses posix_spawnp with a file for each standard stream. Both look
 * the program up in PATH and pass on this process's environment. A caller of spawn has to reap the
 * child with waitExit; capture and run do that themselves.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

std::vector<char*> cStrings(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    return pointers;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& inputFile, int outFd)
{
    // Everything the child needs is made before fork: other threads of the
    // test may hold the allocator's lock.
    std::vector<std::string> copies(argv);
    std::vector<char*> args = cStrings(copies);
    const char* input = inputFile.empty() ? "/dev/null" : inputFile.c_str();
    // The parent gets the pid, or -1 when fork fails; only the child sees 0 and goes on below.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    dup2(open(input, O_RDONLY), 0);
    dup2(outFd >= 0 ? outFd : open("/dev/null", O_WRONLY), 1);
    execvp(args[0], args.data());
    // Reached only when exec fails. _exit leaves the parent's atexit handlers and copied stdio
    // buffers alone.
    _exit(127);
}

int waitExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        ;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string capture(const std::vector<std::string>& argv, int* exitStatus)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::string();
    const pid_t pid = spawn(argv, std::string(), fds[1]);
    // While the parent keeps its own write end open, the read loop below would never see the end
    // of the output.
    close(fds[1]);
    std::string out;
    char buf[65536];
    ssize_t n;
    // Drained before the wait: a child that writes more than the pipe holds would block, and
    // waiting for it first would hang both.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    const int status = waitExit(pid);
    if (exitStatus)
        *exitStatus = status;
    return out;
}

int run(const std::vector<std::string>& args, const std::string& input, const std::string& output,
        const std::string& errors)
{
    std::vector<std::string> copies(args);
    std::vector<char*> argv = cStrings(copies);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
