// The fake CGI service itself, driven by a plain socket client: the step
// tests rely on it recording exactly what arrived and sending exactly what
// was scripted.
#include "cgiserver.h"
#include "tests/support/sockets.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

using fakeservice::CgiReply;
using fakeservice::CgiServer;

namespace {

// Blocking client that tells a quiet server from a closed one: after a timeout read() returns what
// it has and closedByPeer stays false, while an end of stream or a receive error sets it.
class Client {
public:
    explicit Client(unsigned short port) : m_fd(testsupport::connectToLoopback(port))
    {
        connected = m_fd >= 0;
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void send(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Reads until `want` bytes came or the server closed; counts the reads.
    std::string read(std::size_t want, int timeoutMs = 5000)
    {
        std::string got;
        char buffer[4096];
        pollfd poll{m_fd, POLLIN, 0};
        // The timeout applies to each wait, not to the whole read. The result can be longer than
        // wanted, since one recv() takes whatever is there up to the buffer size.
        while (got.size() < want && ::poll(&poll, 1, timeoutMs) > 0) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closedByPeer = true;
                break;
            }
            ++reads;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    bool connected = false;
    bool closedByPeer = false;
    int reads = 0;

private:
    int m_fd = -1;
};

// Only the head; tests append the four body bytes that Content-Length announces, or fewer to leave
// the request unfinished.
const std::string kRequest = "POST /cgi-bin/zunCreatefile HTTP/1.1\r\n"
                             "Content-Length: 4\r\n"
                             "Content-Type: multipart/form-data; boundary=BB\r\n"
                             "Host: 127.0.0.1\r\n"
                             "\r\n";

}  // namespace

TEST(FakeCgiServer, RecordsTheRequestByteForByteAndAnswersTheScriptedLines)
{
    CgiServer server;
    ASSERT_TRUE(server.listening());
    server.script(CgiReply::retCode(0, {{"Key", "0a0b"}, {"Port", "8080"}}));

    // Declared after the server and so destroyed first, which closes the socket and lets the
    // server's worker finish before it is joined.
    Client client(server.port());
    ASSERT_TRUE(client.connected);
    // The first cut falls inside the request line and the second inside the body, so the server
    // has to assemble both from several reads.
    client.send(kRequest.substr(0, 20));
    client.send(kRequest.substr(20) + "ab");
    client.send("cd");
    // The lines are 14, 11 and 12 bytes long with their line ends, so Content-Length is 37.
    const std::string body = "X-RetCode: 0\r\nKey: 0a0b\r\nPort: 8080\r\n";
    const std::string expected = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(client.read(expected.size()), expected);
    // A framed reply leaves closing to the client.
    EXPECT_EQ(client.read(1, 200), "");
    EXPECT_FALSE(client.closedByPeer);

    // Returns at once here, as the request was recorded before the reply was written.
    ASSERT_TRUE(server.waitForRequests(1, 1000));
    const auto request = server.requests().at(0);
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(request.raw, kRequest + "abcd");
    EXPECT_EQ(request.requestLine, "POST /cgi-bin/zunCreatefile HTTP/1.1");
    EXPECT_EQ(request.headers.size(), 3u);
    EXPECT_EQ(request.header("Host"), "127.0.0.1");
    EXPECT_EQ(request.boundary(), "BB");
    EXPECT_EQ(request.body, "abcd");
}

// The four replies are queued up front and handed out by order of connecting, so the client blocks
// below must keep the order of the script() calls.
TEST(FakeCgiServer, ChunkedPiecesSlowAndClosedReplies)
{
    CgiServer server;
    CgiReply chunked = CgiReply::retCode(-3);
    chunked.framing = CgiReply::Framing::Chunked;
    // The body "X-RetCode: -3\r\n" has 15 bytes and splits into three chunks of five, the last one
    // holding the line end. Pieces of one byte cut across chunk borders, which a client must
    // tolerate.
    chunked.chunkSize = 5;
    chunked.pieceSize = 1;
    chunked.pieceDelayMs = 2;
    server.script(chunked);
    CgiReply unframed = CgiReply::retCode(0);
    unframed.framing = CgiReply::Framing::None;
    unframed.delayMs = 150;
    server.script(unframed);
    server.script(CgiReply::closeBeforeReply());
    CgiReply half = CgiReply::retCode(0);
    half.closeAfter = 10;
    server.script(half);

    {
        Client client(server.port());
        client.send(kRequest + "abcd");
        const std::string expected = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n"
                                     "5\r\nX-Ret\r\n5\r\nCode:\r\n5\r\n -3\r\n\r\n0\r\n\r\n";
        EXPECT_EQ(chunked.wireBytes(), expected);
        EXPECT_EQ(client.read(expected.size()), expected);
        EXPECT_GT(client.reads, 1);
    }
    {
        Client client(server.port());
        client.send(kRequest + "abcd");
        const auto start = std::chrono::steady_clock::now();
        // Asks for more than the reply holds, so the read ends only when the server closes.
        const std::string got = client.read(100000);
        // The clock starts after the send, when the server's 150 ms delay may already be running;
        // the bound of 140 leaves room for that.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
        EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nX-RetCode: 0\r\n");
        EXPECT_TRUE(client.closedByPeer);  // an unframed body ends at the close
    }
    {
        Client client(server.port());
        client.send(kRequest + "abcd");
        EXPECT_EQ(client.read(1), "");
        EXPECT_TRUE(client.closedByPeer);
    }
    {
        Client client(server.port());
        client.send(kRequest + "abcd");
        // The first ten bytes of the status line, after which the server closes without waiting
        // for the client.
        EXPECT_EQ(client.read(100), "HTTP/1.1 2");
        EXPECT_TRUE(client.closedByPeer);
    }
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_TRUE(server.waitForIdle(2000));
}

// Separates two kinds of silence: first the request is unfinished and the server is still reading,
// then it is whole and the worker waits for the release.
TEST(FakeCgiServer, SilentConnectionsWaitForTheirRelease)
{
    CgiServer server;
    server.script(CgiReply::silent());
    Client client(server.port());
    client.send(kRequest + "ab");  // incomplete: the body has 4 bytes
    EXPECT_EQ(client.read(1, 200), "");
    client.send("cd");
    // Makes sure the worker has read the whole request, so the quiet checked next comes from the
    // script and not from a pending read.
    ASSERT_TRUE(server.waitForRequests(1, 1000));
    EXPECT_EQ(client.read(1, 200), "");
    EXPECT_FALSE(client.closedByPeer);
    server.releaseSilent();
    // The release sends no bytes; the client sees just the close.
    EXPECT_EQ(client.read(1), "");
    EXPECT_TRUE(client.closedByPeer);
    EXPECT_EQ(server.requests().at(0).body, "abcd");
}
