// The process's log, captured for one test.
#ifndef VORLA_TESTS_SUPPORT_LOGCAPTURE_H
#define VORLA_TESTS_SUPPORT_LOGCAPTURE_H

#include <cstddef>
#include <string>

namespace testsupport {

// Sends the process's log to a fresh file at Debug level while it lives,
// and reads it back.
class LogCapture {
public:
    explicit LogCapture(const std::string& name);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    // How often `needle` occurs in the log.
    std::size_t count(const std::string& needle) const;

private:
    std::string m_path;
};

}  // namespace testsupport

#endif
