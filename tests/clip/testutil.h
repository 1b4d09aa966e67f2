// Small helpers of the clip tests: run a program (argv, no shell) and read
// or write whole files.
#ifndef VORLA_TESTS_CLIP_TESTUTIL_H
#define VORLA_TESTS_CLIP_TESTUTIL_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cliptest {

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string tempDir()
{
    const char* t = getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// Starts `argv` with stdin from `inputFile` (or /dev/null) and stdout into
// `outFd` (or /dev/null); answers its pid.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& inputFile = std::string(), int outFd = -1)
{
    // Everything the child needs is made before fork: other threads of the
    // test may hold the allocator's lock.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* input = inputFile.empty() ? "/dev/null" : inputFile.c_str();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    dup2(open(input, O_RDONLY), 0);
    dup2(outFd >= 0 ? outFd : open("/dev/null", O_WRONLY), 1);
    execvp(args[0], args.data());
    _exit(127);
}

inline int waitExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        ;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `argv` to its end and answers its standard output ("" on failure).
inline std::string capture(const std::vector<std::string>& argv, int* exitStatus = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::string();
    const pid_t pid = spawn(argv, std::string(), fds[1]);
    close(fds[1]);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    const int status = waitExit(pid);
    if (exitStatus)
        *exitStatus = status;
    return out;
}

}  // namespace cliptest

#endif
