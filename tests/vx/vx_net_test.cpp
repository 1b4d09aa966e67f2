// CTCPSocket and the HTTP layer over real loopback sockets.
#include "reply_trace.h"

#include "tests/support/sockets.h"
#include "vx/vx_httpProtocol.h"
#include "vx/vx_pr_socket.h"

#include <gtest/gtest.h>
#include <prerror.h>
#include <prinrval.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using vx::nspr::CTCPSocket;

namespace {

// A listening socket on 127.0.0.1 with a free port; the handler runs on a
// thread of its own for each of the given number of connections.
class LoopbackServer {
public:
    // Not listening, it is only bound: a connection there is refused.
    explicit LoopbackServer(bool listen = true)
    {
        m_fd = testsupport::listenOnLoopback(m_port, listen ? 4 : 0);
        if (m_fd < 0)
            ADD_FAILURE() << "bind failed";
    }
    // The thread is joined before the listening descriptor is closed, because its accept calls
    // still use m_fd. After an explicit join() the thread is no longer joinable and only the close
    // is left.
    ~LoopbackServer()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Connections are served one after another: the next accept happens only when the handler has
    // returned. The handler is copied into the thread, but whatever it captures by reference must
    // outlive that thread. Call this once per server, since assigning to a std::thread that is
    // still joinable ends the process.
    void serve(int connections, std::function<void(int fd, int index)> handler)
    {
        m_thread = std::thread([this, connections, handler] {
            for (int i = 0; i < connections; ++i) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                if (client < 0)
                    return;
                // The loop closes the client descriptor after the handler, so a handler must not
                // close it; returning is how it ends the connection.
                handler(client, i);
                ::close(client);
            }
        });
    }
    void join() { m_thread.join(); }
    unsigned short port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
};

// Reads one byte at a time so that nothing after the blank line is taken from the socket. On end
// of stream or a read error it returns the part of the head it has so far.
std::string readHead(int fd)
{
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1)
        head += c;
    return head;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error result; otherwise SIGPIPE would
// end the whole test process.
void writeAll(int fd, const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

PRIntervalTime ms(unsigned int value) { return PR_MillisecondsToInterval(value); }

TEST(TcpSocket, ServerGetsTheExactHeadAndTheChunkedReplyIsParsed)
{
    LoopbackServer server;
    std::string received;
    server.serve(1, [&](int fd, int) {
        received = readHead(fd);
        // The pauses make it likely that the reply arrives in three reads, cut right after chunk
        // data and before the last blank line. The first chunk has size 4 with an extension and
        // holds "Ret:", the second has size 2 and holds " 0", which gives the six body bytes
        // expected below.
        writeAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=1\r\nRet:");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        writeAll(fd, "\r\n2\r\n 0\r\n0\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        writeAll(fd, "\r\n");
    });

    CTCPSocket socket("127.0.0.1", server.port(), ms(2000));
    ASSERT_EQ(socket.Connect(), 0);
    ASSERT_TRUE(socket.IsConnected());

    vxtest::TraceClient client;
    vx::CHTTPProtocol& http = client.protocol;
    http.m_header.AddHeader(vx::CHTTPHeader::User_Agent, "HVZUNPlugin");
    http.m_header.AddHeader(vx::CHTTPHeader::Accept, "*/*");
    const std::string port = std::to_string(server.port());
    http.PutRequest("POST", "http://127.0.0.1:" + port + "/cgi-bin/zunUpFileSize?x=1#frag");
    ASSERT_TRUE(http.SendRequest(socket, 0));

    char buffer[2048];
    int n = 0;
    while ((n = socket.Recv(buffer, sizeof buffer)) > 0)
        http.m_response.m_inBuffer.Eat(buffer, static_cast<unsigned int>(n));
    // Zero means that the server closed the connection; a timeout or another error would have left
    // -1 here.
    EXPECT_EQ(n, 0);
    // The join must come before received is read, as the server thread writes that string.
    server.join();

    // The test added neither Host nor Content-Length. The fragment is not sent, the port is absent
    // from Host, and Accept comes before User-Agent although it was added later.
    EXPECT_EQ(received,
              "POST /cgi-bin/zunUpFileSize?x=1 HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "Content-Length: 0\r\n"
              "Host: 127.0.0.1\r\n"
              "User-Agent: HVZUNPlugin\r\n"
              "\r\n");
    EXPECT_EQ(client.trace, (std::vector<std::string>{"status 200 [OK]",
                                                       "headers [Transfer-Encoding=chunked]",
                                                       "body Ret: 0", "length 6"}));
    EXPECT_EQ(socket.Shutdown(), 0);
    EXPECT_FALSE(socket.IsConnected());
}

TEST(TcpSocket, RefusedPort)
{
    unsigned short port = 0;
    {
        // The inner scope destroys the server before Connect runs, so only the port number is
        // left.
        LoopbackServer unused(false); // bound, never listening
        port = unused.port();
    }
    CTCPSocket socket("127.0.0.1", port, ms(2000));
    EXPECT_EQ(socket.Connect(), -1);
    EXPECT_EQ(PR_GetError(), PR_CONNECT_REFUSED_ERROR);
    EXPECT_EQ(PR_GetError(), -5981);
    EXPECT_FALSE(socket.IsConnected());
}

TEST(TcpSocket, UnknownHost)
{
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails without
    // depending on a real host.
    CTCPSocket socket("no-such-host.invalid", 80, ms(2000));
    EXPECT_EQ(socket.Connect(), -1);
    EXPECT_EQ(PR_GetError(), -5973); // PR_DIRECTORY_LOOKUP_ERROR
    EXPECT_FALSE(socket.IsConnected());
}

TEST(TcpSocket, SilentServerTimesOut)
{
    LoopbackServer server;
    server.serve(1, [](int fd, int) {
        char c;
        ::read(fd, &c, 1); // returns when the client closes
    });
    CTCPSocket socket("127.0.0.1", server.port(), ms(200));
    ASSERT_EQ(socket.Connect(), 0);
    char buffer[16];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), -1);
    EXPECT_EQ(PR_GetError(), -5990); // PR_IO_TIMEOUT_ERROR
    // The bound lies below the 200 ms timeout to allow for coarse timers, yet still rules out an
    // immediate failure.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    // Closing the client side ends the handler's blocking read, which lets the server's destructor
    // join its thread.
    socket.Shutdown();
}

TEST(TcpSocket, PeerCloseGivesZeroAndReconnectClosesTheFirstConnection)
{
    LoopbackServer server;
    // The start value tells a handler that never ran apart from one that saw end of stream or
    // data.
    std::string firstSaw = "nothing";
    server.serve(2, [&](int fd, int index) {
        if (index == 0) {
            // The first connection is closed by the client's second Connect.
            char c;
            firstSaw = ::read(fd, &c, 1) == 0 ? "eof" : "data";
        }
        // The second one is closed by the server at once.
    });
    CTCPSocket socket("127.0.0.1", server.port(), ms(2000));
    ASSERT_EQ(socket.Connect(), 0);
    // The kernel can complete this connection while the server is still inside the first handler.
    // That handler returns only once the first connection is closed, and only then is the second
    // one accepted and closed. If Connect kept the first one open, the Recv below would run into
    // its timeout.
    ASSERT_EQ(socket.Connect(), 0);
    char buffer[16];
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), 0);
    EXPECT_TRUE(socket.IsConnected()); // until Shutdown
    server.join();
    EXPECT_EQ(firstSaw, "eof");
    EXPECT_EQ(socket.Shutdown(), 0);
    EXPECT_FALSE(socket.IsConnected());
}

// With a 30 s time-out, a stop flag raised from another thread ends a
// receive from a silent server, a send to a server that never reads and a
// connect to a listener whose queue is full, each within moments.
TEST(TcpSocket, AStopFlagEndsEveryWaitWithinMoments)
{
    // Reads nothing and says nothing; lets go when the client closes (a
    // close with unsent bytes never reaches it: then at the test's end).
    std::atomic<bool> released{false};
    LoopbackServer silent;
    silent.serve(2, [&](int fd, int) {
        pollfd peer = {fd, POLLRDHUP, 0};
        while (!released &&
               (::poll(&peer, 1, 20) == 0 || !(peer.revents & (POLLRDHUP | POLLHUP | POLLERR))))
            ;
    });
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; } // also when an assertion ends the test early
    } release{released};
    // Never accepts: once its queue (backlog 4) is full, a connect hangs.
    LoopbackServer full(true);
    std::vector<std::unique_ptr<CTCPSocket>> fillers;
    for (int i = 0; i < 6; ++i) {
        fillers.push_back(std::make_unique<CTCPSocket>("127.0.0.1", full.port(), ms(300)));
        fillers.back()->Connect();
    }

    const std::vector<std::string> cases = {"receive", "send", "connect"};
    for (const std::string& what : cases) {
        SCOPED_TRACE(what);
        std::atomic<int32_t> stop{0};
        CTCPSocket socket("127.0.0.1", what == "connect" ? full.port() : silent.port(), ms(30000));
        socket.SetStopFlag(&stop);
        if (what != "connect") {
            ASSERT_EQ(socket.Connect(), 0);
        }
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            stop = 1;
        });
        const auto start = std::chrono::steady_clock::now();
        int result = 0;
        if (what == "receive") {
            char buffer[16];
            result = socket.Recv(buffer, sizeof buffer);
        } else if (what == "send") {
            const std::string block(64 << 20, 'x'); // more than the socket buffers hold
            result = 0;
            while (result >= 0)
                result = socket.Send(block.data(), static_cast<unsigned int>(block.size()));
        } else {
            result = socket.Connect();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        stopper.join();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(PR_GetError(), PR_PENDING_INTERRUPT_ERROR);
        EXPECT_GE(took, std::chrono::milliseconds(100));
        EXPECT_LT(took, std::chrono::seconds(2));
        socket.Shutdown();
    }
}

// A deadline ends a receive from a server that sends a byte every 50 ms,
// although each single receive gets its byte well within its time-out.
TEST(TcpSocket, ADeadlineEndsATrickle)
{
    std::atomic<bool> done{false}; // outlives the server's thread
    LoopbackServer server;
    server.serve(1, [&](int fd, int) {
        while (!done && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    CTCPSocket socket("127.0.0.1", server.port(), ms(2000));
    ASSERT_EQ(socket.Connect(), 0);
    socket.SetDeadline(PR_IntervalNow(), ms(400));
    const auto start = std::chrono::steady_clock::now();
    char c;
    int received = 0, result = 0;
    while ((result = socket.Recv(&c, 1)) == 1)
        ++received;
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(PR_GetError(), PR_IO_TIMEOUT_ERROR);
    EXPECT_GE(received, 2);
    EXPECT_LT(took, std::chrono::seconds(2));
    socket.ClearDeadline();
    socket.Shutdown();
}

} // namespace
