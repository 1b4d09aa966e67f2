// Files and folders for the tests: whole files read and written, folders
// made and listed, the test's temporary folder.
#ifndef VORLA_TESTS_SUPPORT_FILES_H
#define VORLA_TESTS_SUPPORT_FILES_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// $TMPDIR (each test has its own, tests/support/run-test.sh), else "/tmp".
std::string tmpDir();

// The whole file; "" when it cannot be read.
std::string readFile(const std::string& path);

// Replaces the file's content; the second form then sets its mode.
void writeFile(const std::string& path, const std::string& data);
void writeFile(const std::string& path, const std::string& data, mode_t mode);

bool exists(const std::string& path);

// mkdir -p without a shell.
bool makeFolders(const std::string& path, mode_t mode = 0700);

// A new folder tmpDir()/<prefix>.XXXXXX; "" when it cannot be made.
std::string makeTempFolder(const std::string& prefix);

// The names of the entries of `dir` that end in `suffix` (and are longer).
std::vector<std::string> filesIn(const std::string& dir, const std::string& suffix);

}  // namespace testsupport

#endif
