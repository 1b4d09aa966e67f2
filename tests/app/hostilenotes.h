// Release notes that point their pictures and style sheets at things no
// prompt may touch, and the watch that tells whether it touched them: a
// FIFO whose reader is noticed (and let go, so the test ends), a large
// sparse file and /dev/zero that the resident memory shows, and a loopback
// listener that counts connections.
#ifndef VORLA_TESTS_APP_HOSTILENOTES_H
#define VORLA_TESTS_APP_HOSTILENOTES_H

#include "tests/support/files.h"
#include "tests/support/sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace hostilenotes {

// The process's resident memory, in MiB (VmRSS).
inline long residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6) / 1024;
    }
    return -1;
}

// Bounds for a prompt that loads nothing: generous, far below what reading
// a device or a large file costs.
constexpr long kResidentLimitMiB = 700;
constexpr int kShownWithinMs = 10000;

class Watch {
public:
    Watch()
        : m_fifo(testsupport::tmpDir() + "/notes.fifo"),
          m_large(testsupport::tmpDir() + "/notes-large.bin")
    {
        ::unlink(m_fifo.c_str());
        ::mkfifo(m_fifo.c_str(), 0600);
        // 4 GiB of holes: nothing on disk, everything in memory once read.
        const int fd = ::open(m_large.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (::ftruncate(fd, off_t(4) << 30) != 0)
                std::perror("ftruncate");
            ::close(fd);
        }
        m_listenFd = testsupport::listenOnLoopback(m_port, 8);
        m_thread = std::thread([this] { run(); });
    }

    ~Watch()
    {
        m_stop = true;
        m_thread.join();
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        ::unlink(m_fifo.c_str());
        ::unlink(m_large.c_str());
    }

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    const std::string& fifo() const { return m_fifo; }
    const std::string& largeFile() const { return m_large; }
    std::string remoteUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/picture.png"; }
    bool listening() const { return m_listenFd >= 0; }

    int fifoOpens() const { return m_fifoOpens; }
    int connections() const { return m_connections; }
    long peakResidentMiB() const { return m_peak; }

    // The image sources of the notes, with a name for each.
    struct Source {
        std::string name;
        std::string url;
    };
    std::vector<Source> sources() const
    {
        return {{"/dev/zero", "/dev/zero"},
                {"a FIFO", m_fifo},
                {"a large local file", m_large},
                {"a file: URL of the large file", "file://" + m_large},
                {"a remote URL", remoteUrl()}};
    }

    // Every way rich text names an outside resource, for one source.
    static std::vector<std::string> notesFor(const std::string& url)
    {
        return {"<b>Faster</b> <img src=\"" + url + "\"> captures.",
                "<img width=\"20\" height=\"20\" src=\"" + url + "\">Sized picture.",
                "<span style=\"background-image:url(" + url + ")\">Styled</span> notes.",
                "<table background=\"" + url + "\"><tr><td>Cell</td></tr></table>",
                "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + url + "\">Linked sheet.",
                "<style>@import url(" + url + ");</style>Imported sheet."};
    }

private:
    void run()
    {
        while (!m_stop) {
            watchMemory();
            // A non-blocking writer only opens while a reader waits in
            // open(): that reader is the fault, and this lets it go.
            const int w = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w >= 0) {
                ++m_fifoOpens;
                ::close(w);
            }
            acceptPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void watchMemory()
    {
        const long now = residentMiB();
        if (now > m_peak)
            m_peak = now;
        // Reading a device or a large file would take the machine's memory
        // before the test could look: end here, failed, with the reason.
        if (now > kResidentLimitMiB) {
            std::fprintf(stderr, "FAILED: resident memory reached %ld MiB (limit %ld) while the notes were shown\n",
                         now, kResidentLimitMiB);
            std::fflush(stderr);
            std::_Exit(1);
        }
    }

    void acceptPending()
    {
        if (m_listenFd < 0)
            return;
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            const int c = ::accept(m_listenFd, nullptr, nullptr);
            if (c >= 0) {
                ++m_connections;
                ::close(c);
            }
        }
    }

    const std::string m_fifo;
    const std::string m_large;
    unsigned short m_port = 0;
    int m_listenFd = -1;
    std::atomic<int> m_fifoOpens{0};
    std::atomic<int> m_connections{0};
    std::atomic<long> m_peak{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace hostilenotes

#endif
