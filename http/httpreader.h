// Reads one HTTP message from a connection in pieces and parses each piece
// as it arrives.
#ifndef VORLA_HTTP_HTTPREADER_H
#define VORLA_HTTP_HTTPREADER_H

#include "base/logger.h"
#include "http/httpparser.h"
#include "http/tcpconnection.h"

#include <boost/system/error_code.hpp>

#include <cstddef>

namespace http {

// Drives the parser over a connection, with Derived supplying getMessage(), readBytes(),
// finishedReading() and failedReading() through derived(). receive() starts the loop; NeedMore
// leads to readBytes(), whose completion enters consumeBytes() again, until finishedReading() or
// failedReading() ends it.
template <typename Derived>
class HTTPReader : public HTTPParser {
public:
    static constexpr std::size_t MAX_CONTENT_LENGTH = 1048576;

    ~HTTPReader() override { logger.Debug("HTTPReader::~HTTPReader\n"); }

    const TCPConnectionPtr& getConnection() const { return m_connection; }

    void receive()
    {
        // The mode is taken out and reset to ReuseNone first, so a message that breaks off midway
        // leaves the connection marked as not reusable; decideReuseMode() sets it again once a
        // message is complete.
        const TCPConnection::ReuseMode mode = m_connection->getReuseMode();
        m_connection->setReuseMode(TCPConnection::ReuseNone);
        if (mode == TCPConnection::ReusePipelined) {
            // These bytes arrived behind the previous message, so they are parsed before any new
            // read is started.
            const std::pair<const char*, const char*> saved = m_connection->loadReadPosition();
            setReadBuffer(saved.first, static_cast<std::size_t>(saved.second - saved.first));
            consumeBytes();
        } else {
            derived().readBytes();
        }
    }

    void consumeBytes(const boost::system::error_code& error, std::size_t bytesRead)
    {
        if (error) {
            handleReadError(error);
            return;
        }
        setReadBuffer(m_connection->getReadBuffer().data(), bytesRead);
        consumeBytes();
    }

    void consumeBytes()
    {
        HTTPResponse& message = derived().getMessage();
        const ParseResult result = parse(message);
        if (result == ParseResult::NeedMore) {
            derived().readBytes();
            return;
        }
        // Ends in failedReading(), unlike Invalid below, which still hands the message over with
        // isValid set to false.
        if (result == ParseResult::TooLarge) {
            m_connection->setReuseMode(TCPConnection::ReuseNone);
            derived().failedReading(boost::system::errc::make_error_code(boost::system::errc::message_size));
            return;
        }
        if (result == ParseResult::Invalid) {
            m_connection->setReuseMode(TCPConnection::ReuseNone);
            message.isValid = false;
            message.ensureContent();
        } else {
            decideReuseMode(message);
        }
        derived().finishedReading();
    }

protected:
    explicit HTTPReader(const TCPConnectionPtr& connection)
        : HTTPParser(false, MAX_CONTENT_LENGTH), m_connection(connection)
    {
    }

    void handleReadError(const boost::system::error_code& error)
    {
        m_connection->setReuseMode(TCPConnection::ReuseNone);
        // With no length given, the end of the connection is what ends the body, so the error
        // completes the message instead of failing it.
        if (isParsingContentUntilClose()) {
            finishContentUntilClose(derived().getMessage());
            derived().finishedReading();
            return;
        }
        m_connection->finish();
        derived().failedReading(error);
    }

private:
    Derived& derived() { return static_cast<Derived&>(*this); }

    // A Connection value of close and a version of 1.0 or 0.x rule out reuse first, even when
    // bytes are left over. For 1.1 with 40 bytes unparsed the result is ReusePipelined, with none
    // it is ReuseKeepAlive.
    void decideReuseMode(const HTTPMessage& message)
    {
        HeaderTable::const_iterator connection = message.headers.find(HTTPTypes::HEADER_CONNECTION);
        if (connection != message.headers.end() && connection->second == "close") {
            m_connection->setReuseMode(TCPConnection::ReuseNone);
        } else if (message.versionMajor == 0 || (message.versionMajor == 1 && message.versionMinor == 0)) {
            m_connection->setReuseMode(TCPConnection::ReuseNone);
        } else if (bytesAvailable() > 0) {
            m_connection->setReuseMode(TCPConnection::ReusePipelined);
            m_connection->saveReadPosition(readPosition(), readPosition() + bytesAvailable());
        } else {
            m_connection->setReuseMode(TCPConnection::ReuseKeepAlive);
        }
    }

    TCPConnectionPtr m_connection;
};

} // namespace http

#endif
