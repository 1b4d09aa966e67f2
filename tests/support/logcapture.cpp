/*
 * Points the process-wide logger at a file in the temporary folder and back again, rereading that
 * file for each query.
 */
#include "tests/support/logcapture.h"

#include "base/logger.h"
#include "tests/support/files.h"

#include <cstdio>

namespace testsupport {

LogCapture::LogCapture(const std::string& name) : m_path(tmpDir() + "/" + name + ".log")
{
    // Lines left by an earlier capture of the same name must not be counted.
    std::remove(m_path.c_str());
    logger.SetLogFile(m_path.c_str(), Logger::Level::Debug);
}

LogCapture::~LogCapture()
{
    logger.SetLogFile(nullptr, Logger::Level::Info);
}

std::string LogCapture::text() const
{
    return readFile(m_path);
}

std::size_t LogCapture::count(const std::string& needle) const
{
    const std::string all = text();
    std::size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace testsupport
