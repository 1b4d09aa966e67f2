/*
 * Turns the bytes of an HTTP response, arriving in pieces of any size, into a filled HTTPResponse.
 * parse works on the window from m_readPtr to m_readEnd: the header block goes byte by byte
 * through a state machine, then the headers decide whether the body is read by length, by chunks
 * or until the connection ends. The position within the message is kept in members, so a call may
 * stop at any byte and the next one goes on from there, given the same response object. Body bytes
 * beyond m_maxContentLength are consumed and counted but not stored.
 */
#include "http/httpparser.h"

#include "base/logger.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace http {

namespace {

inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline bool isHexDigit(unsigned char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool isSpaceOrTab(unsigned char c) { return c == ' ' || c == '\t'; }

// Printable text of a status line or header value: 32 and above except DEL.
inline bool isTextByte(unsigned char c) { return c >= 32 && c != 127; }

// Printable ASCII without blanks and separators. Header names consist of these bytes, and a value
// that follows its colon without a space must start with one.
inline bool isTokenByte(unsigned char c)
{
    if (c < 33 || c > 126)
        return false;
    switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=': case '{': case '}':
        return false;
    default:
        return true;
    }
}

inline bool equalsIgnoringCase(const std::string& a, const char* b)
{
    return CaseInsensitiveEqual()(a, std::string(b));
}

} // namespace

// maxContentLength limits what is stored, not what may arrive. The window starts out empty, so a
// parse before any bytes are supplied just returns NeedMore.
HTTPParser::HTTPParser(bool isRequest, std::size_t maxContentLength)
    : m_isRequest(isRequest), m_readPtr(nullptr), m_readEnd(nullptr), m_messageState(PARSE_START),
      m_headersParseState(HEADER_H), m_chunkedContentParseState(CHUNK_SIZE_START), m_statusCode(0),
      m_numberDigits(0), m_headerBytes(0), m_headerLines(0), m_sizeOfCurrentChunk(0), m_bytesReadInCurrentChunk(0), m_bytesContentRemaining(0),
      m_bytesContentRead(0), m_bytesLastRead(0), m_bytesTotalRead(0), m_maxContentLength(maxContentLength)
{
}

HTTPParser::~HTTPParser() = default;

// Consumed bytes are counted here and nowhere else, which keeps the read position and both
// counters in step. m_bytesLastRead starts again with each parse; m_bytesTotalRead runs on.
void HTTPParser::advance(std::size_t n)
{
    m_readPtr += n;
    m_bytesLastRead += n;
    m_bytesTotalRead += n;
}

// Consumes as much of the window as belongs to the message. After Complete, bytes behind the
// message are left unread, and m_bytesLastRead tells how many were taken by this call.
ParseResult HTTPParser::parse(HTTPResponse& response)
{
    m_bytesLastRead = 0;
    if (m_isRequest)
        return ParseResult::Invalid;

    ParseResult result = ParseResult::NeedMore;
    do {
        switch (m_messageState) {
        case PARSE_START:
            // The continue below jumps to the loop condition, not to the top of the loop: result
            // is still NeedMore, so header parsing starts at once if the window holds a byte.
            m_messageState = PARSE_HEADERS;
            continue;
        case PARSE_HEADERS:
            result = parseHeaders(response);
            if (result == ParseResult::Complete) {
                // After an interim response m_messageState is still PARSE_HEADERS, so NeedMore
                // sends the loop back to read the next status line from the same window.
                if (skipInterimResponse(response))
                    result = ParseResult::NeedMore;
                else
                    result = finishHeaderParsing(response);
            }
            break;
        case PARSE_CONTENT:
            result = consumeContent(response);
            break;
        // This state never completes by itself: the body ends with the connection, and
        // finishContentUntilClose has to be called then.
        case PARSE_CONTENT_NO_LENGTH:
            result = consumeContentAsNextChunk(response.chunkCache);
            break;
        case PARSE_CHUNKS:
            result = parseChunks(response.chunkCache);
            if (result == ParseResult::Complete)
                response.concatenateChunks();
            break;
        // A call after the end reports Complete again and consumes nothing.
        case PARSE_END:
            result = ParseResult::Complete;
            break;
        }
    } while (result == ParseResult::NeedMore && m_readPtr < m_readEnd);

    if (result == ParseResult::Complete) {
        m_messageState = PARSE_END;
        finish(response);
    }
    return result;
}

void HTTPParser::finish(HTTPMessage& message)
{
    message.isValid = true;
}

// Only for a response in PARSE_CONTENT_NO_LENGTH. The state is not checked here, and for a body
// read by length the content would be replaced by chunkCache, which that path does not fill.
void HTTPParser::finishContentUntilClose(HTTPMessage& message)
{
    m_messageState = PARSE_END;
    message.concatenateChunks();
    finish(message);
}

// Called at the line break that ends a value, also when the value is empty. The count it raises is
// checked in parseHeaders after the same byte.
void HTTPParser::addHeaderEntry(HTTPResponse& response)
{
    response.addHeader(m_headerName, m_headerValue);
    ++m_headerLines;
}

bool HTTPParser::skipInterimResponse(HTTPResponse& response)
{
    if (m_statusCode < 100 || m_statusCode > 199)
        return false;
    // "100 Continue" and its kind say nothing about the request's outcome;
    // their headers are not the final response's.
    logger.Debug("HTTPParser: interim response %u skipped\n", static_cast<unsigned>(m_statusCode));
    // Headers were added to the response as they were read, so the interim ones must go before the
    // final block is parsed into the same table.
    response.headers.clear();
    m_statusMessage.clear();
    m_headersParseState = HEADER_H;
    // Counts the interim block as a line even if it had no headers. Neither m_headerLines nor
    // m_headerBytes is reset, so an endless run of 1xx answers ends in TooLarge.
    ++m_headerLines;
    return true;
}

// Accepts CR or LF as the start of a line end. The state it leaves remembers which one came, so
// the other one right after it is taken as the second half of the same line end.
bool HTTPParser::takeLineBreak(unsigned char c)
{
    if (c == '\n')
        m_headersParseState = HEADER_AFTER_LF;
    else if (c == '\r')
        m_headersParseState = HEADER_AFTER_CR;
    else
        return false;
    return true;
}

HTTPParser::Step HTTPParser::startNumber(unsigned char c, uint16_t& number, HeaderState next)
{
    if (!isDigit(c))
        return Step::Invalid;
    number = static_cast<uint16_t>(c - '0');
    m_numberDigits = 1;
    m_headersParseState = next;
    return Step::Continue;
}

// Takes a further digit or the end character. For the status "404 " the number goes 4, 40, 404,
// and the space is then accepted because three digits are there. "40 " fails on minDigits and
// "4040" on maxDigits, so the number stays in a known range.
HTTPParser::Step HTTPParser::continueNumber(unsigned char c, uint16_t& number, char end,
                                            HeaderState next, unsigned minDigits, unsigned maxDigits)
{
    if (c == static_cast<unsigned char>(end) && m_numberDigits >= minDigits) {
        m_headersParseState = next;
    } else if (isDigit(c) && m_numberDigits < maxDigits) {
        number = static_cast<uint16_t>(number * 10 + (c - '0'));
        ++m_numberDigits;
    } else {
        return Step::Invalid;
    }
    return Step::Continue;
}

// One byte of the status line and header block. consumed is false only for
// the byte that follows a final empty line without belonging to it.
HTTPParser::Step HTTPParser::headerByte(HTTPResponse& response, unsigned char c, bool& consumed)
{
    consumed = true;
    switch (m_headersParseState) {
    case HEADER_H:
    case HEADER_T1:
    case HEADER_T2:
    case HEADER_P:
    case HEADER_SLASH: {
        static const char kPrefix[] = "HTTP/";
        // The state serves as index into the prefix, so HEADER_H to HEADER_SLASH must be numbered
        // consecutively in this order, with HEADER_MAJOR_START right after them. The comparison is
        // case-sensitive.
        if (c != static_cast<unsigned char>(kPrefix[m_headersParseState - HEADER_H]))
            return Step::Invalid;
        m_headersParseState = static_cast<HeaderState>(m_headersParseState + 1);
        return Step::Continue;
    }
    case HEADER_MAJOR_START:
        return startNumber(c, response.versionMajor, HEADER_MAJOR);
    case HEADER_MAJOR:
        return continueNumber(c, response.versionMajor, '.', HEADER_MINOR_START, 1, VERSION_DIGITS_MAX);
    case HEADER_MINOR_START:
        return startNumber(c, response.versionMinor, HEADER_MINOR);
    case HEADER_MINOR:
        return continueNumber(c, response.versionMinor, ' ', HEADER_STATUS_START, 1, VERSION_DIGITS_MAX);
    case HEADER_STATUS_START:
        // A status code is three digits, 100 to 599.
        if (c < '1' || c > '5')
            return Step::Invalid;
        return startNumber(c, m_statusCode, HEADER_STATUS);
    case HEADER_STATUS:
        // Empties the text before the first byte of the reason phrase is added. The space is
        // required even when the phrase is empty: "200", a space and a line break gives an empty
        // message.
        if (c == ' ')
            m_statusMessage.clear();
        return continueNumber(c, m_statusCode, ' ', HEADER_STATUS_TEXT, 3, 3);
    case HEADER_STATUS_TEXT:
        if (takeLineBreak(c))
            return Step::Continue;
        if (!isTextByte(c) || m_statusMessage.size() >= STATUS_MESSAGE_MAX)
            return Step::Invalid;
        m_statusMessage.push_back(static_cast<char>(c));
        return Step::Continue;
    case HEADER_AFTER_CR:
        if (c == '\n') {
            m_headersParseState = HEADER_LINE_START;
            return Step::Continue;
        }
        if (c == '\r')
            return Step::Complete;
        break;
    case HEADER_AFTER_LF:
        if (c == '\n')
            return Step::Complete;
        if (c == '\r') {
            m_headersParseState = HEADER_LINE_START;
            return Step::Continue;
        }
        break;
    case HEADER_FOLD:
        // A line of blanks alone counts as one more line end, not as the empty line that closes
        // the block.
        if (takeLineBreak(c))
            return Step::Continue;
        break;
    case HEADER_LINE_START:
        if (c == '\n') {
            m_headersParseState = HEADER_FINAL_CR;
            return Step::Continue;
        }
        if (c == '\r') {
            m_headersParseState = HEADER_FINAL_LF;
            return Step::Continue;
        }
        break;
    case HEADER_NAME:
        if (c == ':') {
            // Cleared here because a line break directly after the colon adds the entry at once;
            // otherwise it would get the previous header's value.
            m_headerValue.clear();
            m_headersParseState = HEADER_BEFORE_VALUE;
        } else if (isTokenByte(c) && m_headerName.size() < HEADER_NAME_MAX) {
            m_headerName.push_back(static_cast<char>(c));
        } else {
            return Step::Invalid;
        }
        return Step::Continue;
    case HEADER_BEFORE_VALUE:
        if (takeLineBreak(c)) {
            addHeaderEntry(response);
        } else if (c == ' ') {
            // One space after the colon is dropped. Further spaces, and those at the end of the
            // line, become part of the value; updateContentLengthUsingHeader trims them itself.
            m_headersParseState = HEADER_VALUE;
        } else if (isTokenByte(c)) {
            m_headerValue.assign(1, static_cast<char>(c));
            m_headersParseState = HEADER_VALUE;
        } else {
            return Step::Invalid;
        }
        return Step::Continue;
    case HEADER_VALUE:
        if (takeLineBreak(c)) {
            addHeaderEntry(response);
        } else if (isTextByte(c) && m_headerValue.size() < HEADER_VALUE_MAX) {
            m_headerValue.push_back(static_cast<char>(c));
        } else {
            return Step::Invalid;
        }
        return Step::Continue;
    case HEADER_FINAL_LF:
        // The block is over whichever byte comes. If it is not the second half of the line end it
        // is the first body byte, and it must stay in the window for the body parser.
        consumed = (c == '\n');
        return Step::Complete;
    case HEADER_FINAL_CR:
        consumed = (c == '\r');
        return Step::Complete;
    }

    // Shared by the states between lines: a blank starts a "fold" (which
    // only skips blanks), a token byte starts the next header name.
    if (m_headersParseState == HEADER_AFTER_CR || m_headersParseState == HEADER_AFTER_LF
        || m_headersParseState == HEADER_FOLD || m_headersParseState == HEADER_LINE_START) {
        if (isSpaceOrTab(c)) {
            m_headersParseState = HEADER_FOLD;
            return Step::Continue;
        }
        if (isTokenByte(c)) {
            m_headerName.assign(1, static_cast<char>(c));
            m_headersParseState = HEADER_NAME;
            return Step::Continue;
        }
    }
    return Step::Invalid;
}

// Feeds the window to headerByte until the block ends, the bytes run out or a limit is passed.
// Exactly HEADER_LINES_MAX lines and HEADER_BLOCK_BYTES_MAX bytes are still accepted; one more
// gives TooLarge.
ParseResult HTTPParser::parseHeaders(HTTPResponse& response)
{
    while (m_readPtr < m_readEnd) {
        bool consumed = true;
        const Step step = headerByte(response, static_cast<unsigned char>(*m_readPtr), consumed);
        if (step == Step::Invalid)
            return ParseResult::Invalid;
        if (m_headerLines > HEADER_LINES_MAX)
            return ParseResult::TooLarge;
        if (consumed) {
            if (++m_headerBytes > HEADER_BLOCK_BYTES_MAX)
                return ParseResult::TooLarge;
            advance(1);
        }
        // Tested only after the byte has been consumed, so the body starts at the right position.
        if (step == Step::Complete)
            return ParseResult::Complete;
    }
    return ParseResult::NeedMore;
}

void HTTPParser::updateMessageWithHeaderData(HTTPResponse& response) const
{
    response.statusCode = m_statusCode;
    response.statusMessage = m_statusMessage;
    // An empty first line makes prepareBuffersForSend build a new one from the status just stored.
    response.firstLine.clear();
}

// Decides how the body is delimited. The order matters: chunked wins over a Content-Length in the
// same response, then come the statuses that carry no body, then Content-Length, and with none of
// these the body runs until the connection closes. Complete means that the message ended with its
// headers.
ParseResult HTTPParser::finishHeaderParsing(HTTPResponse& response)
{
    ParseResult result = ParseResult::NeedMore;
    m_bytesContentRemaining = 0;
    m_bytesContentRead = 0;
    response.contentLength = 0;
    HeaderTable::const_iterator te = response.headers.find(HTTPTypes::HEADER_TRANSFER_ENCODING);
    response.isChunked = te != response.headers.end() && equalsIgnoringCase(te->second, "chunked");

    updateMessageWithHeaderData(response);

    if (response.isChunked) {
        m_messageState = PARSE_CHUNKS;
    } else if (response.isContentLengthImplied()) {
        m_messageState = PARSE_END;
        result = ParseResult::Complete;
    } else if (response.headers.count(HTTPTypes::HEADER_CONTENT_LENGTH) != 0) {
        try {
            response.updateContentLengthUsingHeader();
        } catch (const std::invalid_argument&) {
            return ParseResult::Invalid;
        }
        if (response.contentLength > 0) {
            m_messageState = PARSE_CONTENT;
            // Must be taken before the next line lowers contentLength. With "Content-Length: 1000"
            // and a maximum of 400, the buffer gets 400 bytes while all 1000 are still read off
            // the connection, so the end is found in the right place.
            m_bytesContentRemaining = response.contentLength;
            response.contentLength = std::min<uint64_t>(response.contentLength, m_maxContentLength);
        } else {
            m_messageState = PARSE_END;
            result = ParseResult::Complete;
        }
    } else {
        response.chunkCache.clear();
        m_messageState = PARSE_CONTENT_NO_LENGTH;
    }

    // For chunked and until-close bodies this makes an empty content that concatenateChunks
    // replaces later. hasContent is therefore true before the body has arrived; isValid is what
    // marks a complete message.
    response.createContentBuffer();
    return result;
}

// Copies into the buffer made from the headers. With length 10, maximum 6 and windows of 4 bytes,
// the calls copy 4, 2 and 0 bytes and consume 4, 4 and 2; the last two bytes of the third window
// stay unread.
ParseResult HTTPParser::consumeContent(HTTPMessage& message)
{
    const uint64_t available = bytesAvailable();
    const uint64_t n = std::min(available, m_bytesContentRemaining);
    if (m_bytesContentRead < m_maxContentLength) {
        const uint64_t room = m_maxContentLength - m_bytesContentRead;
        const std::size_t copied = static_cast<std::size_t>(std::min(n, room));
        std::copy(m_readPtr, m_readPtr + copied, &message.content[static_cast<std::size_t>(m_bytesContentRead)]);
    }
    advance(static_cast<std::size_t>(n));
    m_bytesContentRead += n;
    m_bytesContentRemaining -= n;
    return m_bytesContentRemaining == 0 ? ParseResult::Complete : ParseResult::NeedMore;
}

// Takes the whole window, since nothing in the data marks the end, and so can only answer
// NeedMore. What no longer fits under the maximum is counted and dropped.
ParseResult HTTPParser::consumeContentAsNextChunk(std::string& chunkCache)
{
    const std::size_t available = bytesAvailable();
    if (chunkCache.size() < m_maxContentLength) {
        const std::size_t kept = std::min(available, m_maxContentLength - chunkCache.size());
        chunkCache.append(m_readPtr, kept);
    }
    m_bytesContentRead += available;
    advance(available);
    return ParseResult::NeedMore;
}

// Each pass handles one byte, or one run of data bytes. "4", CR LF, "Wiki", CR LF, "0", CR LF, CR
// LF goes from size to data, back to CHUNK_SIZE_START, and then by the zero size to CHUNK_LAST_CR
// and Complete with "Wiki" in the cache.
ParseResult HTTPParser::parseChunks(std::string& chunkCache)
{
    while (m_readPtr < m_readEnd) {
        const unsigned char c = static_cast<unsigned char>(*m_readPtr);
        switch (m_chunkedContentParseState) {
        case CHUNK_SIZE_START:
            if (isHexDigit(c)) {
                m_chunkSizeStr.assign(1, static_cast<char>(c));
                m_chunkedContentParseState = CHUNK_SIZE;
            } else if (!(isSpaceOrTab(c) || c == '\r' || c == '\n')) {
                return ParseResult::Invalid;
            }
            break;
        case CHUNK_SIZE:
            if (isHexDigit(c)) {
                // Leading zeros count towards this limit too.
                if (m_chunkSizeStr.size() >= CHUNK_SIZE_DIGITS_MAX)
                    return ParseResult::Invalid;
                m_chunkSizeStr.push_back(static_cast<char>(c));
            } else if (isSpaceOrTab(c)) {
                m_chunkedContentParseState = CHUNK_SIZE_END;
            } else if (c == '\r') {
                m_chunkedContentParseState = CHUNK_SIZE_LF;
            } else {
                return ParseResult::Invalid;
            }
            break;
        case CHUNK_SIZE_END:
            if (c == '\r')
                m_chunkedContentParseState = CHUNK_SIZE_LF;
            else if (!isSpaceOrTab(c))
                return ParseResult::Invalid;
            break;
        case CHUNK_SIZE_LF:
            if (c != '\n')
                return ParseResult::Invalid;
            // Converted only at the end of the line, because the digits may have come in separate
            // windows. "1A" gives 26.
            m_sizeOfCurrentChunk = std::strtoull(m_chunkSizeStr.c_str(), nullptr, 16);
            m_bytesReadInCurrentChunk = 0;
            m_chunkedContentParseState = m_sizeOfCurrentChunk != 0 ? CHUNK_DATA : CHUNK_LAST_CR;
            break;
        case CHUNK_DATA: {
            // The whole run of data bytes at once; none of them is examined.
            const uint64_t n = std::min<uint64_t>(bytesAvailable(), m_sizeOfCurrentChunk - m_bytesReadInCurrentChunk);
            if (chunkCache.size() < m_maxContentLength) {
                const std::size_t kept = static_cast<std::size_t>(
                    std::min<uint64_t>(n, m_maxContentLength - chunkCache.size()));
                chunkCache.append(m_readPtr, kept);
            }
            // Counts the bytes that arrived, not those kept, or a body over the maximum would
            // never reach the end of its chunk. A chunk of 10 with 4 bytes in the window stays in
            // CHUNK_DATA with 6 to go.
            m_bytesReadInCurrentChunk += n;
            m_bytesContentRead += n;
            advance(static_cast<std::size_t>(n));
            if (m_bytesReadInCurrentChunk == m_sizeOfCurrentChunk)
                m_chunkedContentParseState = CHUNK_DATA_CR;
            // Skips the single advance at the foot of the loop: the run has already been consumed,
            // and one more step would lose the CR after the data.
            continue;
        }
        case CHUNK_DATA_CR:
            if (c != '\r')
                return ParseResult::Invalid;
            m_chunkedContentParseState = CHUNK_DATA_LF;
            break;
        case CHUNK_DATA_LF:
            if (c != '\n')
                return ParseResult::Invalid;
            m_chunkedContentParseState = CHUNK_SIZE_START;
            break;
        case CHUNK_LAST_CR:
            if (c != '\r')
                return ParseResult::Invalid;
            m_chunkedContentParseState = CHUNK_LAST_LF;
            break;
        case CHUNK_LAST_LF:
            if (c != '\n')
                return ParseResult::Invalid;
            // The return bypasses the advance below, so the last LF is consumed here; otherwise it
            // would be left over as the first byte after the message.
            advance(1);
            return ParseResult::Complete;
        }
        advance(1);
    }
    return ParseResult::NeedMore;
}

} // namespace http
