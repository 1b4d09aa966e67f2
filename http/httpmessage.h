// One HTTP request or response: first line, version, headers and body.
#ifndef VORLA_HTTP_HTTPMESSAGE_H
#define VORLA_HTTP_HTTPMESSAGE_H

#include "http/httptypes.h"

#include <cstdint>
#include <string>

namespace http {

class HTTPMessage {
public:
    HTTPMessage();
    virtual ~HTTPMessage();

    // Back to the state after construction.
    virtual void clear();
    // True when the message never carries a body, whatever its headers say.
    virtual bool isContentLengthImplied() const = 0;
    virtual void updateFirstLine() = 0;

    std::string getVersionString() const;

    void addHeader(const std::string& name, const std::string& value);
    // The first entry of the name takes the value and the others go; with no
    // entry of that name, one is added.
    static void changeValue(HeaderTable& table, const std::string& name, const std::string& value);

    void prepareHeadersForSend(bool keepAlive, bool chunked);
    // Appends the first line and the header block to out.
    void prepareBuffersForSend(std::string& out, bool keepAlive, bool chunked);
    void appendHeaders(std::string& out) const;

    // Reads Content-Length (digits only, white space around them allowed);
    // throws std::invalid_argument when the value is not such a number.
    void updateContentLengthUsingHeader();
    // The chunk cache becomes the content.
    void concatenateChunks();
    // A content text of contentLength bytes (zeroed), logged.
    void createContentBuffer();
    // Content of zero bytes unless one was made already.
    void ensureContent();
    bool hasContent() const { return contentCreated; }

    std::string firstLine;
    bool isValid;
    bool isChunked;
    uint16_t versionMajor;
    uint16_t versionMinor;
    uint64_t contentLength;
    // The body; std::string keeps the terminating NUL after it.
    std::string content;
    std::string chunkCache;
    HeaderTable headers;

protected:
    bool contentCreated;
};

class HTTPRequest : public HTTPMessage {
public:
    HTTPRequest();
    ~HTTPRequest() override;

    void clear() override;
    bool isContentLengthImplied() const override { return false; }
    void updateFirstLine() override;

    std::string method;
    std::string resource;
};

class HTTPResponse : public HTTPMessage {
public:
    HTTPResponse();

    void clear() override;
    bool isContentLengthImplied() const override;
    void updateFirstLine() override;

    uint32_t statusCode;
    std::string statusMessage;
};

} // namespace http

#endif
