// Small helpers shared by the desktop tests.
#ifndef VORLA_TESTS_DESKTOP_TESTSUPPORT_H
#define VORLA_TESTS_DESKTOP_TESTSUPPORT_H

#include "app/logger.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// Gives tests whole-file reading and writing, a temporary folder, and a capture of the process's
// log for one scope. The capture names its file inside the temporary folder, points the global
// logger at it, and reads the file anew at each query.
inline std::string tmpDir()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Sends the process's log to a fresh file for one test and reads it back.
class LogCapture {
public:
    explicit LogCapture(const std::string& name) : m_path(tmpDir() + "/" + name + ".log")
    {
        // Lines left by an earlier run under the same name would otherwise be counted too.
        std::remove(m_path.c_str());
        logger.SetLogFile(m_path.c_str(), Logger::Level::Debug);
    }
    // The log file stays on disk; the next capture of that name removes it.
    ~LogCapture() { logger.SetLogFile(nullptr, Logger::Level::Info); }
    std::string text() const { return readFile(m_path); }
    std::size_t count(const std::string& needle) const
    {
        const std::string all = text();
        std::size_t n = 0;
        // Resuming one character on counts overlapping matches: "aa" occurs twice in "aaa".
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    std::string m_path;
};

}  // namespace testsupport

#endif
