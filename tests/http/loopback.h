// Test servers on loopback and helpers to run an io_service and collect the
// four-integer events of the HTTP client.
#ifndef VORLA_TESTS_HTTP_LOOPBACK_H
#define VORLA_TESTS_HTTP_LOOPBACK_H

#include <boost/asio.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

using Clock = std::chrono::steady_clock;

// A connected socket seen from the server side; closed when it goes.
class Peer {
public:
    explicit Peer(int fd) : m_fd(fd) {}
    ~Peer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int fd() const { return m_fd; }

    // Waits at most timeoutMs for bytes; answers what came ("" on close or
    // time-out; closed() tells them apart).
    std::string readSome(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return std::string();
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            m_closed = true;
            return std::string();
        }
        return std::string(buf, static_cast<std::size_t>(n));
    }
    bool closed() const { return m_closed; }

    // Reads one request: the head and as many body bytes as its
    // Content-Length says, or what came before the peer closed or the
    // deadline passed.
    std::string readRequest(int deadlineMs = 3000)
    {
        std::string data;
        const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
        std::size_t wanted = std::string::npos;
        while (Clock::now() < deadline && !m_closed) {
            if (wanted == std::string::npos) {
                const std::size_t headEnd = data.find("\r\n\r\n");
                if (headEnd != std::string::npos)
                    wanted = headEnd + 4 + contentLength(data.substr(0, headEnd));
            }
            if (wanted != std::string::npos && data.size() >= wanted)
                break;
            data += readSome(50);
        }
        return data;
    }

    void sendAll(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    // Until the peer closes or the time is up.
    void waitForClose(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_closed && Clock::now() < deadline)
            readSome(20);
    }

    static std::size_t contentLength(const std::string& head)
    {
        std::size_t pos = 0;
        while ((pos = head.find("\r\n", pos)) != std::string::npos) {
            pos += 2;
            if (strncasecmp(head.c_str() + pos, "Content-Length: ", 16) == 0)
                return static_cast<std::size_t>(std::stoull(head.substr(pos + 16)));
        }
        return 0;
    }

private:
    int m_fd;
    bool m_closed = false;
};

// Listens on address:port and runs a behaviour for each accepted
// connection, one after another, on a thread of its own.
class Server {
public:
    typedef std::function<void(Peer&, int index)> Behaviour;

    Server(const std::string& address, uint16_t port, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            m_error = std::string("bind ") + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
            return;
        }
        ::listen(m_fd, 8);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~Server()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Empty when listening; the reason otherwise.
    const std::string& error() const { return m_error; }
    uint16_t port() const { return m_port; }

    void start(Behaviour behaviour, int connections = 1)
    {
        m_thread = std::thread([this, behaviour, connections]() {
            for (int i = 0; i < connections && !m_stop; ++i) {
                pollfd p{m_fd, POLLIN, 0};
                while (!m_stop && ::poll(&p, 1, 20) <= 0) {
                }
                if (m_stop)
                    return;
                const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                ++m_accepted;
                Peer peer(fd);
                behaviour(peer, i);
            }
        });
    }
    // Asks the accept loop to end and waits for the running behaviour.
    void stop()
    {
        m_stop = true;
        join();
    }
    // Waits for the behaviours to end.
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int accepted() const { return m_accepted; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::string m_error;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
};

// An io_service run by a thread of its own until the object goes.
class IoThread {
public:
    IoThread() : m_work(new boost::asio::io_service::work(m_ios)), m_thread([this]() { m_ios.run(); }) {}
    ~IoThread()
    {
        m_work.reset();
        m_ios.stop();
        m_thread.join();
    }
    boost::asio::io_service& ios() { return m_ios; }
    // Runs f on the io_service thread and waits for it.
    void sync(const std::function<void()>& f)
    {
        std::promise<void> done;
        m_ios.post([&]() {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    boost::asio::io_service m_ios;
    std::unique_ptr<boost::asio::io_service::work> m_work;
    std::thread m_thread;
};

struct Event {
    int kind, a, b, c;
    bool operator==(const Event& o) const { return kind == o.kind && a == o.a && b == o.b && c == o.c; }
};

inline std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << "(" << e.kind << ", " << e.a << ", " << e.b << ", " << e.c << ")";
}

// Collects the events of one exchange; safe to fill from the io thread.
class Events {
public:
    void add(int kind, int a, int b, int c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(Event{kind, a, b, c});
        m_cond.notify_all();
    }
    std::vector<Event> all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Waits until an event of the kind (0: any final one, an error or the
    // response) has arrived; false after the time-out.
    bool waitFor(int kind, int timeoutMs = 3000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&]() {
            for (const Event& e : m_events) {
                if (e.kind == kind || (kind == 0 && e.kind != 2))
                    return true;
            }
            return false;
        });
    }
    std::vector<Event> ofKind(int kind) const
    {
        std::vector<Event> out;
        for (const Event& e : all()) {
            if (e.kind == kind)
                out.push_back(e);
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Event> m_events;
};

} // namespace loopback

#define SKIP_UNLESS_LISTENING(server)                                                                       \
    do {                                                                                                    \
        if (!(server).error().empty())                                                                      \
            GTEST_SKIP() << "cannot listen on loopback (" << (server).error()                               \
                         << "); the client always connects to port 80, run as root or lower "               \
                            "net.ipv4.ip_unprivileged_port_start";                                          \
    } while (0)

#endif
