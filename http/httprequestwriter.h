// Writes a request head and the body pieces queued by its owner.
#ifndef VORLA_HTTP_HTTPREQUESTWRITER_H
#define VORLA_HTTP_HTTPREQUESTWRITER_H

#include "http/httpmessage.h"
#include "http/httpwriter.h"

#include <memory>
#include <string>

namespace http {

// Supplies the head for HTTPWriter, which calls prepareBuffersForSend() through a static cast on
// the first write only. create() returns a shared pointer because sendMoreData() relies on
// shared_from_this().
class HTTPRequestWriter : public HTTPWriter<HTTPRequestWriter> {
public:
    static std::shared_ptr<HTTPRequestWriter> create(const TCPConnectionPtr& connection,
                                                     const std::shared_ptr<HTTPRequest>& request)
    {
        return std::shared_ptr<HTTPRequestWriter>(new HTTPRequestWriter(connection, request));
    }
    ~HTTPRequestWriter() override = default;

    const std::shared_ptr<HTTPRequest>& getRequest() const { return m_request; }

    // Appends the request head; called once, by prepareWriteBuffers.
    void prepareBuffersForSend(std::string& head)
    {
        // Zero counts as no length set on the writer, and the request then keeps the contentLength
        // it already had.
        if (getContentLength() != 0)
            m_request->contentLength = getContentLength();
        // Read while the head is being built, so the reuse mode has to be settled before the first
        // sendMoreData().
        const bool keepAlive = getConnection()->getReuseMode() != TCPConnection::ReuseNone;
        m_request->prepareBuffersForSend(head, keepAlive, false);
    }

private:
    HTTPRequestWriter(const TCPConnectionPtr& connection, const std::shared_ptr<HTTPRequest>& request)
        : HTTPWriter<HTTPRequestWriter>(connection), m_request(request)
    {
    }

    std::shared_ptr<HTTPRequest> m_request;
};

typedef std::shared_ptr<HTTPRequestWriter> HTTPRequestWriterPtr;

} // namespace http

#endif
