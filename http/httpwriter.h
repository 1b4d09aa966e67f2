// Writes one HTTP message: its head once, then the body pieces its owner
// queues before each write.
#ifndef VORLA_HTTP_HTTPWRITER_H
#define VORLA_HTTP_HTTPWRITER_H

#include "base/logger.h"
#include "http/tcpconnection.h"

#include <boost/asio.hpp>
#include <boost/function.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace http {

typedef std::vector<boost::asio::const_buffer> WriteBuffers;
typedef boost::function<void(const boost::system::error_code&, std::size_t)> WriteHandler;

// Storage of the text the writer builds itself (the message head); the
// write list points into it.
class BinaryCache {
public:
    ~BinaryCache() { logger.Debug("~BinaryCache\n"); }
    std::string& text() { return m_text; }

private:
    std::string m_text;
};

template <typename Derived>
class HTTPWriter : public std::enable_shared_from_this<HTTPWriter<Derived>> {
public:
    virtual ~HTTPWriter() { logger.Debug("HTTPWriter::~HTTPWriter\n"); }
    HTTPWriter(const HTTPWriter&) = delete;
    HTTPWriter& operator=(const HTTPWriter&) = delete;

    // Queues a range for the next write; its owner keeps it alive until the
    // write has completed.
    void writeNoCopy(const void* data, std::size_t length)
    {
        if (length != 0)
            m_contentList.push_back(boost::asio::const_buffer(data, length));
    }
    void writeNoCopy(const std::string& text) { writeNoCopy(text.data(), text.size()); }
    void clear() { m_contentList.clear(); }

    void setContentLength(uint64_t length) { m_contentLength = length; }
    uint64_t getContentLength() const { return m_contentLength; }
    bool headersSent() const { return m_headersSent; }
    const TCPConnectionPtr& getConnection() const { return m_connection; }

    // One composed write of the whole list; the writer stays alive until the
    // handler has run.
    void sendMoreData(WriteHandler handler)
    {
        logger.Debug("SendMoreData\n");
        WriteBuffers buffers;
        prepareWriteBuffers(buffers);
        logger.Debug("TCPConnection::async_write\n");
        std::shared_ptr<HTTPWriter<Derived>> self = this->shared_from_this();
        boost::asio::async_write(m_connection->getSocket(), buffers,
                                 [self, handler](const boost::system::error_code& error, std::size_t bytes) {
                                     handler(error, bytes);
                                 });
    }

    void prepareWriteBuffers(WriteBuffers& buffers)
    {
        logger.Debug("prepareWriteBuffers\n");
        if (!m_headersSent) {
            std::string& head = m_headCache.text();
            head.clear();
            static_cast<Derived*>(this)->prepareBuffersForSend(head);
            buffers.push_back(boost::asio::buffer(head));
            m_headersSent = true;
        }
        if (m_contentLength != 0)
            buffers.insert(buffers.end(), m_contentList.begin(), m_contentList.end());
    }

protected:
    explicit HTTPWriter(const TCPConnectionPtr& connection)
        : m_connection(connection), m_contentLength(0), m_headersSent(false)
    {
    }

private:
    TCPConnectionPtr m_connection;
    WriteBuffers m_contentList;
    uint64_t m_contentLength;
    bool m_headersSent;
    BinaryCache m_headCache;
};

} // namespace http

#endif
