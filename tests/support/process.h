// Child processes for the tests: programs run from an argument vector,
// never through a shell.
#ifndef VORLA_TESTS_SUPPORT_PROCESS_H
#define VORLA_TESTS_SUPPORT_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// Null-terminated pointers to the strings, for exec's argument and
// environment vectors; valid while `strings` stays as it is.
std::vector<char*> cStrings(std::vector<std::string>& strings);

// Starts `argv` with stdin from `inputFile` (or /dev/null) and stdout into
// `outFd` (or /dev/null); answers its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::string& inputFile = std::string(),
            int outFd = -1);

// Waits for the child; its exit status, or -1 when it did not exit.
int waitExit(pid_t pid);

// Runs `argv` to its end and answers its standard output ("" on failure).
std::string capture(const std::vector<std::string>& argv, int* exitStatus = nullptr);

// Runs a program with stdin from `input` and stdout and stderr into the
// files named; answers its exit code (-1 when it could not start or did
// not exit).
int run(const std::vector<std::string>& args, const std::string& input = "/dev/null",
        const std::string& output = "/dev/null", const std::string& errors = "/dev/null");

}  // namespace testsupport

#endif
