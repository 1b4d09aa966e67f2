// Reads the response to a request and hands it to a finished handler.
#ifndef VORLA_HTTP_HTTPRESPONSEREADER_H
#define VORLA_HTTP_HTTPRESPONSEREADER_H

#include "http/httpmessage.h"
#include "http/httpreader.h"

#include <boost/function.hpp>

#include <memory>

namespace http {

class HTTPResponseReader : public HTTPReader<HTTPResponseReader>,
                           public std::enable_shared_from_this<HTTPResponseReader> {
public:
    typedef boost::function<void(std::shared_ptr<HTTPResponse>, TCPConnectionPtr)> FinishedHandler;
    // A read that failed (the peer's close too) or a response beyond the
    // reader's bounds: no response is handed over.
    typedef boost::function<void(const boost::system::error_code&)> FailedHandler;

    static std::shared_ptr<HTTPResponseReader> create(const TCPConnectionPtr& connection,
                                                      const FinishedHandler& handler)
    {
        return std::shared_ptr<HTTPResponseReader>(new HTTPResponseReader(connection, handler));
    }
    ~HTTPResponseReader() override;

    HTTPResponse& getMessage() { return *m_response; }
    const std::shared_ptr<HTTPResponse>& getResponse() const { return m_response; }

    // One receive of at most 8192 bytes; the pending operation keeps this
    // reader alive.
    void readBytes();
    void finishedReading();
    void failedReading(const boost::system::error_code& error);
    void setFailedHandler(const FailedHandler& handler) { m_failedHandler = handler; }

private:
    HTTPResponseReader(const TCPConnectionPtr& connection, const FinishedHandler& handler);

    std::shared_ptr<HTTPResponse> m_response;
    FinishedHandler m_finishedHandler;
    FailedHandler m_failedHandler;
};

typedef std::shared_ptr<HTTPResponseReader> HTTPResponseReaderPtr;

} // namespace http

#endif
