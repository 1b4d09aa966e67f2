// One TCP connection: the socket and the buffer every read lands in.
#ifndef VORLA_HTTP_TCPCONNECTION_H
#define VORLA_HTTP_TCPCONNECTION_H

#include <boost/asio.hpp>
#include <boost/function.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

namespace http {

class TCPConnection : public std::enable_shared_from_this<TCPConnection> {
public:
    enum ReuseMode { ReuseNone = 0, ReuseKeepAlive = 1, ReusePipelined = 2 };
    static constexpr std::size_t READ_BUFFER_SIZE = 8192;
    typedef std::array<char, READ_BUFFER_SIZE> ReadBuffer;
    typedef boost::function<void(std::shared_ptr<TCPConnection>)> ConnectionHandler;

    static std::shared_ptr<TCPConnection> create(boost::asio::io_service& ioService)
    {
        return std::shared_ptr<TCPConnection>(new TCPConnection(ioService));
    }
    virtual ~TCPConnection();
    TCPConnection(const TCPConnection&) = delete;
    TCPConnection& operator=(const TCPConnection&) = delete;

    boost::asio::ip::tcp::socket& getSocket() { return m_socket; }
    bool isOpen() const { return m_socket.is_open(); }
    // Cancels every pending operation; they complete with operation_aborted.
    void close();

    ReadBuffer& getReadBuffer() { return m_readBuffer; }

    void setReuseMode(ReuseMode mode) { m_reuseMode = mode; }
    ReuseMode getReuseMode() const { return m_reuseMode; }

    // Bytes that followed a finished response, for the next reader.
    void saveReadPosition(const char* begin, const char* end) { m_savedRange = std::make_pair(begin, end); }
    std::pair<const char*, const char*> loadReadPosition() const { return m_savedRange; }

    void setFinishedHandler(const ConnectionHandler& handler) { m_finishedHandler = handler; }
    // Runs the finished handler, when there is one; answers whether it ran.
    bool finish();

    template <typename Handler>
    void asyncConnect(const boost::asio::ip::tcp::endpoint& endpoint, Handler handler)
    {
        m_socket.async_connect(endpoint, handler);
    }

private:
    explicit TCPConnection(boost::asio::io_service& ioService);

    boost::asio::ip::tcp::socket m_socket;
    ReadBuffer m_readBuffer;
    std::pair<const char*, const char*> m_savedRange;
    ReuseMode m_reuseMode;
    ConnectionHandler m_finishedHandler;
};

typedef std::shared_ptr<TCPConnection> TCPConnectionPtr;

} // namespace http

#endif
