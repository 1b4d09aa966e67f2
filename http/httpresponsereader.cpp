/*
 * Ties the reading loop to the socket: a completed read goes into consumeBytes(), which either
 * asks for another or ends in one of the two handlers.
 */
#include "http/httpresponsereader.h"

namespace http {

HTTPResponseReader::HTTPResponseReader(const TCPConnectionPtr& connection, const FinishedHandler& handler)
    : HTTPReader<HTTPResponseReader>(connection), m_response(std::make_shared<HTTPResponse>()),
      m_finishedHandler(handler)
{
}

HTTPResponseReader::~HTTPResponseReader()
{
    logger.Debug("HTTPResponseReader::~HTTPResponseReader\n");
}

// Each read fills the buffer from its start again, over the bytes of the read before.
void HTTPResponseReader::readBytes()
{
    std::shared_ptr<HTTPResponseReader> self = shared_from_this();
    TCPConnection::ReadBuffer& buffer = getConnection()->getReadBuffer();
    getConnection()->getSocket().async_read_some(
        boost::asio::buffer(buffer),
        [self](const boost::system::error_code& error, std::size_t bytesRead) {
            self->consumeBytes(error, bytesRead);
        });
}

// Also reached with a response that failed to parse, so the handler has to look at isValid.
void HTTPResponseReader::finishedReading()
{
    if (m_finishedHandler)
        m_finishedHandler(m_response, getConnection());
}

void HTTPResponseReader::failedReading(const boost::system::error_code& error)
{
    if (m_failedHandler)
        m_failedHandler(error);
}

} // namespace http
