// Incremental parser of HTTP responses: fed whatever each read delivers, it
// examines every byte once and keeps its place between calls.
#ifndef VORLA_HTTP_HTTPPARSER_H
#define VORLA_HTTP_HTTPPARSER_H

#include "http/httpmessage.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace http {

// TooLarge: the header blocks of one response went beyond their bounds; the
// exchange cannot go on, and no response is handed over.
enum class ParseResult { Complete, Invalid, NeedMore, TooLarge };

class HTTPParser {
public:
    static constexpr std::size_t STATUS_MESSAGE_MAX = 1024;
    static constexpr std::size_t HEADER_NAME_MAX = 1024;
    static constexpr std::size_t HEADER_VALUE_MAX = 1048576;
    // More hex digits than fit in 64 bits make a chunk size invalid.
    static constexpr std::size_t CHUNK_SIZE_DIGITS_MAX = 16;
    // Bounds of all header blocks of one response, interim ones included:
    // far above what any server sends, low enough that a hostile one cannot
    // make the browser hold more than a few megabytes.
    static constexpr std::size_t HEADER_BLOCK_BYTES_MAX = 2 * 1048576;
    static constexpr std::size_t HEADER_LINES_MAX = 1000;
    // A version number has at most this many digits (no 16-bit wrap).
    static constexpr unsigned VERSION_DIGITS_MAX = 3;

    enum MessageState {
        PARSE_START,
        PARSE_HEADERS,
        PARSE_CONTENT,
        PARSE_CONTENT_NO_LENGTH,
        PARSE_CHUNKS,
        PARSE_END
    };

    // Only responses are parsed; a parser made for requests rejects its input.
    HTTPParser(bool isRequest, std::size_t maxContentLength);
    virtual ~HTTPParser();
    HTTPParser(const HTTPParser&) = delete;
    HTTPParser& operator=(const HTTPParser&) = delete;

    // The bytes the next parse() consumes; they stay owned by the caller.
    void setReadBuffer(const char* data, std::size_t length)
    {
        m_readPtr = data;
        m_readEnd = data + length;
    }
    const char* readPosition() const { return m_readPtr; }
    std::size_t bytesAvailable() const { return static_cast<std::size_t>(m_readEnd - m_readPtr); }

    ParseResult parse(HTTPResponse& response);
    void finish(HTTPMessage& message);
    // The connection closed while the body runs until close: that ends it.
    bool isParsingContentUntilClose() const { return m_messageState == PARSE_CONTENT_NO_LENGTH; }
    void finishContentUntilClose(HTTPMessage& message);

    MessageState messageState() const { return m_messageState; }
    std::size_t bytesLastRead() const { return m_bytesLastRead; }
    uint64_t bytesTotalRead() const { return m_bytesTotalRead; }
    uint64_t bytesContentRead() const { return m_bytesContentRead; }
    std::size_t maxContentLength() const { return m_maxContentLength; }

protected:
    ParseResult parseHeaders(HTTPResponse& response);
    ParseResult finishHeaderParsing(HTTPResponse& response);
    void updateMessageWithHeaderData(HTTPResponse& response) const;
    ParseResult consumeContent(HTTPMessage& message);
    ParseResult consumeContentAsNextChunk(std::string& chunkCache);
    ParseResult parseChunks(std::string& chunkCache);

private:
    enum HeaderState {
        HEADER_H,
        HEADER_T1,
        HEADER_T2,
        HEADER_P,
        HEADER_SLASH,
        HEADER_MAJOR_START,
        HEADER_MAJOR,
        HEADER_MINOR_START,
        HEADER_MINOR,
        HEADER_STATUS_START,
        HEADER_STATUS,
        HEADER_STATUS_TEXT,
        HEADER_AFTER_CR,
        HEADER_AFTER_LF,
        HEADER_FOLD,
        HEADER_LINE_START,
        HEADER_NAME,
        HEADER_BEFORE_VALUE,
        HEADER_VALUE,
        HEADER_FINAL_LF,
        HEADER_FINAL_CR
    };
    enum ChunkState {
        CHUNK_SIZE_START,
        CHUNK_SIZE,
        CHUNK_SIZE_END,
        CHUNK_SIZE_LF,
        CHUNK_DATA,
        CHUNK_DATA_CR,
        CHUNK_DATA_LF,
        CHUNK_LAST_CR,
        CHUNK_LAST_LF
    };
    enum class Step { Continue, Complete, Invalid };

    Step headerByte(HTTPResponse& response, unsigned char c, bool& consumed);
    void addHeaderEntry(HTTPResponse& response);
    // An interim (1xx) response is skipped: the next status line follows.
    bool skipInterimResponse(HTTPResponse& response);
    // Moves on past a line break (CR or LF); false for any other byte.
    bool takeLineBreak(unsigned char c);
    // The status line's numbers: a digit starts one, more digits join it (at
    // most `maxDigits`), `end` closes it after at least `minDigits`.
    Step startNumber(unsigned char c, uint16_t& number, HeaderState next);
    Step continueNumber(unsigned char c, uint16_t& number, char end, HeaderState next, unsigned minDigits,
                        unsigned maxDigits);
    void advance(std::size_t n);

    const bool m_isRequest;
    const char* m_readPtr;
    const char* m_readEnd;
    MessageState m_messageState;
    HeaderState m_headersParseState;
    ChunkState m_chunkedContentParseState;
    uint16_t m_statusCode;
    unsigned m_numberDigits;
    std::size_t m_headerBytes;
    std::size_t m_headerLines;
    std::string m_statusMessage;
    std::string m_headerName;
    std::string m_headerValue;
    std::string m_chunkSizeStr;
    uint64_t m_sizeOfCurrentChunk;
    uint64_t m_bytesReadInCurrentChunk;
    uint64_t m_bytesContentRemaining;
    uint64_t m_bytesContentRead;
    std::size_t m_bytesLastRead;
    uint64_t m_bytesTotalRead;
    const std::size_t m_maxContentLength;
};

} // namespace http

#endif
