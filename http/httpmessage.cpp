/*
 * Holds the state of a message that the response parser fills in and that the sending side turns
 * into header text. On the way out, prepareBuffersForSend settles the Connection and
 * Content-Length headers, makes a first line if none is there, and appends both to the caller's
 * string; the body stays in content. On the way in, the body either lands in a buffer made by
 * createContentBuffer or gathers in chunkCache until concatenateChunks turns it into content.
 */
#include "http/httpmessage.h"

#include "base/logger.h"

#include <stdexcept>

namespace http {

HTTPMessage::HTTPMessage()
    : isValid(false), isChunked(false), versionMajor(1), versionMinor(1), contentLength(0),
      contentCreated(false)
{
}

HTTPMessage::~HTTPMessage() = default;

void HTTPMessage::clear()
{
    firstLine.clear();
    isValid = false;
    isChunked = false;
    versionMajor = 1;
    versionMinor = 1;
    contentLength = 0;
    content.clear();
    contentCreated = false;
    chunkCache.clear();
    headers.clear();
}

std::string HTTPMessage::getVersionString() const
{
    return HTTPTypes::STRING_HTTP_VERSION + std::to_string(versionMajor) + "." + std::to_string(versionMinor);
}

void HTTPMessage::addHeader(const std::string& name, const std::string& value)
{
    headers.insert(name, value);
}

void HTTPMessage::changeValue(HeaderTable& table, const std::string& name, const std::string& value)
{
    HeaderTable::iterator first = table.find(name);
    if (first == table.end()) {
        table.insert(name, value);
        return;
    }
    // The first entry keeps its own spelling of the name. With "Content-Length: 5" and
    // "content-length: 7" in the table, changing content-length to 9 leaves the single entry
    // "Content-Length: 9".
    first->second = value;
    // The group is contiguous: the entries after the first one up to the next
    // name belong to it.
    HeaderTable::iterator it = std::next(first);
    CaseInsensitiveEqual equal;
    while (it != table.end() && equal(it->first, name))
        it = table.erase(it);
}

void HTTPMessage::prepareHeadersForSend(bool keepAlive, bool chunked)
{
    changeValue(headers, HTTPTypes::HEADER_CONNECTION, keepAlive ? "Keep-Alive" : "close");
    // contentLength is written as it stands, so it must hold the size of the body before the
    // headers are prepared.
    if (!chunked)
        changeValue(headers, HTTPTypes::HEADER_CONTENT_LENGTH, std::to_string(contentLength));
}

void HTTPMessage::prepareBuffersForSend(std::string& out, bool keepAlive, bool chunked)
{
    prepareHeadersForSend(keepAlive, chunked);
    // A first line made earlier is used again, so a later change of method, resource or status
    // shows up only once firstLine has been emptied.
    if (firstLine.empty())
        updateFirstLine();
    out += firstLine;
    out += HTTPTypes::STRING_CRLF;
    appendHeaders(out);
}

void HTTPMessage::appendHeaders(std::string& out) const
{
    for (const HeaderTable::Entry& entry : headers) {
        out += entry.first;
        out += HTTPTypes::HEADER_NAME_VALUE_DELIMITER;
        out += entry.second;
        out += HTTPTypes::STRING_CRLF;
    }
    out += HTTPTypes::STRING_CRLF;
}

// Without a Content-Length entry the length is 0. A sign or a blank between digits throws, and
// after a throw contentLength still has its old value.
void HTTPMessage::updateContentLengthUsingHeader()
{
    HeaderTable::const_iterator it = headers.find(HTTPTypes::HEADER_CONTENT_LENGTH);
    if (it == headers.end()) {
        contentLength = 0;
        return;
    }
    static const char* const kSpace = " \t\r\n\v\f";
    const std::string& text = it->second;
    const std::size_t begin = text.find_first_not_of(kSpace);
    if (begin == std::string::npos)
        throw std::invalid_argument("empty Content-Length");
    const std::size_t end = text.find_last_not_of(kSpace) + 1;
    uint64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            throw std::invalid_argument("Content-Length is not a number");
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, because the product itself could wrap. With value
        // 1844674407370955161 a digit 5 gives exactly UINT64_MAX and passes, while a digit 6
        // lowers the limit to 1844674407370955160 and throws.
        if (value > (UINT64_MAX - digit) / 10)
            throw std::invalid_argument("Content-Length is too large");
        value = value * 10 + digit;
    }
    contentLength = value;
}

// Takes the whole size at once, so contentLength must be bounded first; the parser lowers it to
// its own maximum before it calls this.
void HTTPMessage::createContentBuffer()
{
    logger.Debug("HTTPMessage::createContentBuffer[%llu]\n", static_cast<unsigned long long>(contentLength));
    content.assign(static_cast<std::size_t>(contentLength), '\0');
    contentCreated = true;
}

void HTTPMessage::concatenateChunks()
{
    contentLength = chunkCache.size();
    logger.Debug("HTTPMessage::createContentBuffer[%llu]\n", static_cast<unsigned long long>(contentLength));
    content = chunkCache;
    contentCreated = true;
}

void HTTPMessage::ensureContent()
{
    if (contentCreated)
        return;
    contentLength = 0;
    content.clear();
    contentCreated = true;
}

HTTPRequest::HTTPRequest() : method(HTTPTypes::REQUEST_METHOD_GET) {}

HTTPRequest::~HTTPRequest()
{
    logger.Debug("~HTTPRequest\n");
}

void HTTPRequest::clear()
{
    logger.Debug("HTTPRequest::clear\n");
    HTTPMessage::clear();
    method.clear();
    resource.clear();
}

void HTTPRequest::updateFirstLine()
{
    firstLine = method + " " + resource + " " + getVersionString();
}

HTTPResponse::HTTPResponse()
    : statusCode(HTTPTypes::RESPONSE_CODE_OK), statusMessage(HTTPTypes::RESPONSE_MESSAGE_OK)
{
}

void HTTPResponse::clear()
{
    HTTPMessage::clear();
    statusCode = HTTPTypes::RESPONSE_CODE_OK;
    statusMessage = HTTPTypes::RESPONSE_MESSAGE_OK;
}

bool HTTPResponse::isContentLengthImplied() const
{
    // Unless the response is chunked, the parser ends it at the empty line on this answer, so a
    // 304 that states "Content-Length: 500" does not make it wait for 500 bytes.
    return (statusCode >= 100 && statusCode <= 199) || statusCode == 204 || statusCode == 205
        || statusCode == 304;
}

void HTTPResponse::updateFirstLine()
{
    firstLine = getVersionString() + " " + std::to_string(statusCode) + " " + statusMessage;
}

} // namespace http
