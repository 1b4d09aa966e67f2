/*
 * The constructor binds and listens before it starts the thread, so a client can connect as soon
 * as it returns; the destructor ends the thread, then closes the socket.
 */
#include "tests/support/port80server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

Port80Server::Port80Server(const char* address, int backlog, Serve serve)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    const int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    // On failure no thread starts.
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, backlog) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_thread = std::thread([this, serve = std::move(serve)] { serve(m_fd, m_stop); });
}

Port80Server::~Port80Server()
{
    // Set before the shutdown, so that a thread woken from accept already finds it true.
    m_stop = true;
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

}  // namespace testsupport
