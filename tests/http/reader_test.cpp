// The response reader over a real loopback connection: pieces, reuse modes
// and the peer's close.
#include "http/httpresponsereader.h"
#include "http/tcpconnection.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

using http::TCPConnection;
using loopback::IoThread;
using loopback::Peer;
using loopback::Server;

namespace {

// Outcome of one readResponse run. One handler at most fills it, so after a completed run exactly
// one of the two flags is true and the other fields keep their defaults when the connection's
// handler won.
struct Delivery {
    bool delivered = false;      // the reader's finished handler ran
    bool connectionDone = false; // the connection's handler ran instead
    std::shared_ptr<http::HTTPResponse> response;
    TCPConnection::ReuseMode mode = TCPConnection::ReuseNone;
    std::string saved;
};

// Serves bytes (one at a time when slow) and closes when closeAfter, then
// reads one response with a reader.
Delivery readResponse(const std::string& bytes, bool closeAfter, bool slow = false)
{
    Server server("127.0.0.1", 0);
    EXPECT_TRUE(server.error().empty()) << server.error();
    server.start([&](Peer& peer, int) {
        // Without this option the kernel may merge the single-byte sends into larger segments, and
        // the slow mode would no longer split the response.
        const int one = 1;
        ::setsockopt(peer.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (slow) {
            for (char c : bytes) {
                peer.sendAll(std::string(1, c));
                // The pause gives the reader time to consume each byte in a read of its own.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        } else {
            peer.sendAll(bytes);
        }
        // Holding the socket open proves the reader ends the response from its headers and body
        // length, not from the peer's close.
        if (!closeAfter)
            peer.waitForClose(3000);
    });

    IoThread io;
    http::TCPConnectionPtr connection = TCPConnection::create(io.ios());
    connection->getSocket().connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));

    std::promise<Delivery> result;
    // Setting a promise twice throws, and both handlers may run, for example when the connection
    // ends after a delivery. The exchange lets only the first one set the result.
    std::atomic<bool> once{false};
    connection->setFinishedHandler([&](http::TCPConnectionPtr) {
        if (!once.exchange(true)) {
            Delivery d;
            d.connectionDone = true;
            result.set_value(d);
        }
    });
    http::HTTPResponseReaderPtr reader = http::HTTPResponseReader::create(
        connection, [&](std::shared_ptr<http::HTTPResponse> response, http::TCPConnectionPtr c) {
            if (once.exchange(true))
                return;
            Delivery d;
            d.delivered = true;
            d.response = response;
            d.mode = c->getReuseMode();
            // Only the pipelined mode has bytes left behind the response. They are copied here
            // because the range points into the connection's own buffer.
            if (d.mode == TCPConnection::ReusePipelined) {
                const auto range = c->loadReadPosition();
                d.saved.assign(range.first, range.second);
            }
            result.set_value(d);
        });
    io.sync([&]() { reader->receive(); });
    // The test gives up its reference while the read is pending, so delivery also shows that the
    // pending read keeps the reader alive.
    reader.reset();
    std::future<Delivery> future = result.get_future();
    // EXPECT is needed because ASSERT macros return without a value and this function returns a
    // Delivery.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    Delivery d = future.get();
    io.sync([&]() { connection->close(); });
    return d;
}

} // namespace

TEST(HTTPResponseReader, ReuseModesAndDelivery)
{
    // Each row gives the served bytes and the expected outcome. In the pipelined row,
    // Content-Length 2 takes "ok" and the 18 bytes from "HTTP/1.1 204" on must remain as saved.
    // The until-close row has no length, so the peer's close ends the body. The last two rows
    // close too early, with 3 of 10 and 2 of 5 body bytes sent, so no response may be delivered.
    const struct {
        const char* name;
        std::string bytes;
        bool closeAfter;
        bool delivered;
        bool valid;
        uint32_t status;
        std::string content;
        TCPConnection::ReuseMode mode;
        std::string saved;
    } table[] = {
        {"keep-alive", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true, true, 200, "ok",
         TCPConnection::ReuseKeepAlive, ""},
        {"pipelined", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 204 N\r\n\r\n", false, true, true,
         200, "ok", TCPConnection::ReusePipelined, "HTTP/1.1 204 N\r\n\r\n"},
        {"close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false, true, true, 200,
         "ok", TCPConnection::ReuseNone, ""},
        {"Close in other case", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok", false, true,
         true, 200, "ok", TCPConnection::ReuseKeepAlive, ""},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true, true, 200, "ok",
         TCPConnection::ReuseNone, ""},
        {"HTTP/2.0", "HTTP/2.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true, true, 200, "ok",
         TCPConnection::ReuseKeepAlive, ""},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nall of it", true, true, true, 200, "all of it",
         TCPConnection::ReuseNone, ""},
        {"invalid", "HTTP/1.1 200\r\n\r\n", false, true, false, 200, "", TCPConnection::ReuseNone, ""},
        {"close inside a length body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, false, false, 0,
         "", TCPConnection::ReuseNone, ""},
        {"close inside a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true, false,
         false, 0, "", TCPConnection::ReuseNone, ""},
    };
    for (const auto& k : table) {
        // Both speeds must give the same result, which checks that the parser resumes correctly at
        // every byte boundary.
        for (bool slow : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (slow ? " one byte at a time" : " in one piece"));
            const Delivery d = readResponse(k.bytes, k.closeAfter, slow);
            EXPECT_EQ(d.delivered, k.delivered);
            EXPECT_EQ(d.connectionDone, !k.delivered);
            // Rows ending in the connection's handler carry no response, so the checks below would
            // dereference null.
            if (!d.delivered || !d.response)
                continue;
            EXPECT_EQ(d.response->isValid, k.valid);
            EXPECT_EQ(d.response->statusCode, k.status);
            EXPECT_EQ(d.response->content, k.content);
            EXPECT_TRUE(d.response->hasContent());
            // Bytes after a response split across reads arrive in a later
            // read, so only the one-piece send shows them as pipelined.
            if (!slow || k.mode != TCPConnection::ReusePipelined) {
                EXPECT_EQ(d.mode, k.mode);
                EXPECT_EQ(d.saved, k.saved);
            }
        }
    }
}

// Two responses go out in one send. The first reader takes the body "a" and leaves the second
// response saved on the connection, and a second reader must then parse it without new bytes from
// the server.
TEST(HTTPResponseReader, SecondReaderParsesTheSavedBytes)
{
    Server server("127.0.0.1", 0);
    ASSERT_TRUE(server.error().empty()) << server.error();
    server.start([](Peer& peer, int) {
        peer.sendAll("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nb");
        peer.waitForClose(3000);
    });
    IoThread io;
    http::TCPConnectionPtr connection = TCPConnection::create(io.ios());
    connection->getSocket().connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
    std::promise<std::string> second;
    auto secondHandler = [&](std::shared_ptr<http::HTTPResponse> r, http::TCPConnectionPtr) {
        second.set_value(std::to_string(r->statusCode) + r->content);
    };
    auto firstHandler = [&](std::shared_ptr<http::HTTPResponse>, http::TCPConnectionPtr c) {
        // A failure here leaves only this lambda, so the second promise stays unset and the wait
        // below reports the timeout.
        ASSERT_EQ(c->getReuseMode(), TCPConnection::ReusePipelined);
        // No variable holds the second reader, so it too must stay alive by itself until it
        // delivers.
        http::HTTPResponseReader::create(c, secondHandler)->receive();
    };
    io.sync([&]() { http::HTTPResponseReader::create(connection, firstHandler)->receive(); });
    std::future<std::string> future = second.get_future();
    // ASSERT stops the test on a timeout, because get would block on a promise nobody sets.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(future.get(), "201b");
    io.sync([&]() { connection->close(); });
}
