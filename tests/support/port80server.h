// A fake of the update service: a socket listening on an address's port 80
// (the port the program always asks) and a thread that serves it.
#ifndef VORLA_TESTS_SUPPORT_PORT80SERVER_H
#define VORLA_TESTS_SUPPORT_PORT80SERVER_H

#include <atomic>
#include <functional>
#include <thread>

namespace testsupport {

class Port80Server {
public:
    // `serve` runs on the server's thread with the listening socket; it
    // should end when `stop` is set or accept fails, which the destructor
    // brings about by shutting the socket down.
    using Serve = std::function<void(int listenFd, const std::atomic<bool>& stop)>;

    Port80Server(const char* address, int backlog, Serve serve);
    ~Port80Server();
    Port80Server(const Port80Server&) = delete;
    Port80Server& operator=(const Port80Server&) = delete;

    // False when the address or the port could not be had (binding port 80
    // needs a private network namespace or the right to bind it).
    bool listening() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace testsupport

#endif
