/*
 * Ends a connection: closes its socket and hands the connection to its finished handler.
 */
#include "http/tcpconnection.h"

namespace http {

TCPConnection::TCPConnection(boost::asio::io_service& ioService)
    : m_socket(ioService), m_readBuffer(), m_savedRange(nullptr, nullptr), m_reuseMode(ReuseNone)
{
}

TCPConnection::~TCPConnection()
{
    close();
}

void TCPConnection::close()
{
    if (!m_socket.is_open())
        return;
    boost::system::error_code ignored;
    m_socket.close(ignored);
}

bool TCPConnection::finish()
{
    if (!m_finishedHandler)
        return false;
    // The shared_ptr argument keeps the connection alive until the handler returns.
    m_finishedHandler(shared_from_this());
    return true;
}

} // namespace http
