#include "vx_httpProtocol.h"

#include "vx_tools.h"

#include <prerror.h>

#include <cctype>
#include <cstring>

namespace vx {

const std::string CHTTPHeader::Accept = "Accept";
const std::string CHTTPHeader::Cookie = "Cookie";
const std::string CHTTPHeader::User_Agent = "User-Agent";
const std::string CHTTPHeader::Connection = "Connection";
const std::string CHTTPHeader::Content_Type = "Content-Type";
const std::string CHTTPHeader::Cache_Control = "Cache-Control";
const std::string CHTTPHeader::Content_Length = "Content-Length";
const std::string CHTTPHeader::Transfer_Encoding = "Transfer-Encoding";
const std::string CHTTPHeader::chunked = "chunked";
const std::string CHTTPHeader::sEmptyStr;

const std::string CHTTPResponse::sLineSep = "\r\n";
const std::string CHTTPResponse::sHeadSep = ": ";

const std::string CHTTPProtocol::HTTP_11_VERSION_STRING = "HTTP/1.1";

namespace {

constexpr std::size_t kNoLineEnd = static_cast<std::size_t>(-1);
constexpr int64_t kMaxLength = 0x7fffffff; // largest length a reply may announce
// Eight hexadecimal digits fill 32 bits exactly, so the cast at the end of parseChunkSize loses
// nothing.
constexpr int kMaxChunkSizeDigits = 8;

// Offset of the first CR LF, or kNoLineEnd.
std::size_t findLineEnd(const char* data, std::size_t len)
{
    const char* p = data;
    const char* end = data + len;
    while (p < end) {
        const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(end - p));
        if (!cr)
            return kNoLineEnd;
        p = static_cast<const char*>(cr);
        // A CR in the last position is no match, as its LF may come with the next push. A lone CR
        // inside the line is stepped over: "a\rb\r\n" answers 3.
        if (p + 1 < end && p[1] == '\n')
            return static_cast<std::size_t>(p - data);
        ++p;
    }
    return kNoLineEnd;
}

// Control characters count as blanks here, but NUL does not.
bool isLeadingSpace(unsigned char c) { return c >= 0x01 && c <= 0x20; }

int hexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<unsigned char>(std::tolower(c));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Content-Length: decimal digits after optional blanks, trailing text
// ignored; the value must not exceed kMaxLength.
bool parseLength(const std::string& text, int64_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && isLeadingSpace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Tested after each digit, so value cannot overflow 64 bits however long the text is:
        // 2147483647 passes, 2147483648 is refused at its last digit.
        if (value > kMaxLength)
            return false;
    }
    return true;
}

// Chunk size: hexadecimal digits (optionally after blanks and "0x") up to
// the first other byte; more than 8 significant digits is refused.
bool parseChunkSize(const char* data, std::size_t len, uint32_t& value)
{
    std::size_t i = 0;
    while (i < len && isLeadingSpace(static_cast<unsigned char>(data[i])))
        ++i;
    if (i + 1 < len && data[i] == '0' && (data[i + 1] == 'x' || data[i + 1] == 'X'))
        i += 2;
    // At least one digit must follow the prefix, so a bare "0x" is refused instead of being read
    // as size 0, which would end the body.
    if (i >= len || hexDigit(static_cast<unsigned char>(data[i])) < 0)
        return false;
    uint64_t sum = 0;
    int significant = 0;
    for (int d; i < len && (d = hexDigit(static_cast<unsigned char>(data[i]))) >= 0; ++i) {
        // Leading zeros are not counted: "000000001a" has two significant digits and gives 26,
        // while "100000000" is refused at its ninth.
        if (sum != 0 || d != 0)
            ++significant;
        if (significant > kMaxChunkSizeDigits)
            return false;
        sum = sum * 16 + static_cast<uint64_t>(d);
    }
    value = static_cast<uint32_t>(sum);
    return true;
}

bool hasLineBreakOrNul(const std::string& text)
{
    // The explicit length 3 keeps the NUL in the set; without it the string would end before that
    // character.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

} // namespace

const std::string& CHTTPHeader::GetHeader(const std::string& name) const
{
    // The answer is a reference into the map or to the shared empty string, so processHeaders can
    // test for an absent header with empty(). Clear ends the life of a reference into the map.
    const auto it = m_headers.find(name);
    return it == m_headers.end() ? sEmptyStr : it->second;
}

// ---------------------------------------------------------------------------

CHTTPResponse::CHTTPResponse(CHTTPProtocol& protocol)
    : m_protocol(protocol),
      m_inBuffer(*this, &CHTTPResponse::ProcessResponse),
      m_bodyBuffer(protocol, &CHTTPProtocol::OnGetBodyData)
{
}

void CHTTPResponse::Reset()
{
    m_inBuffer.Clear();
    m_bodyBuffer.Clear();
    m_header.Clear();
    m_status = 0;
    m_reason.clear();
    m_bGotState = false;
    m_bGotHeaders = false;
    m_bChuncked = false;
    m_bChunkEnd = false;
    // Lifts the stop left by a failure or by a client that answered false; the parser takes no
    // further input before this.
    m_bContinue = true;
    m_chunkRemain = 0;
    m_bodyRemain = -1;
    m_bodyLength = -1;
    m_headerBytes = 0;
}

IHTTPClient& CHTTPResponse::client() { return m_protocol.client(); }

unsigned int CHTTPResponse::fail(unsigned int len)
{
    // The stop is set before the client is told, so it holds even when the callback throws.
    // Readers pass their len to answer "all consumed" in one statement; callers without a byte
    // count to give pass 0.
    m_bContinue = false;
    client().OnHTTPError(-1);
    return len;
}

// The least length an unfinished line at data will have (a trailing CR may
// still be half of its line end); lineTooLong tells whether it can no longer
// fit the line bound, whatever follows.
std::size_t CHTTPResponse::knownLineLength(const char* data, std::size_t avail)
{
    return (avail > 0 && data[avail - 1] == '\r') ? avail - 1 : avail;
}

bool CHTTPResponse::lineTooLong(const char* data, std::size_t avail) const
{
    // A line of exactly kMaxLineLength is allowed: 65537 bytes ending in CR may still become a
    // line of 65536, so they are kept waiting.
    return knownLineLength(data, avail) > kMaxLineLength;
}

unsigned int CHTTPResponse::ProcessResponse(const char* data, unsigned int len)
{
    unsigned int pos = 0;
    // The head of the reply, after any interim replies before it.
    while (m_bContinue && !m_bGotHeaders) {
        if (!m_bGotState) {
            pos += readStatusLines(data + pos, len - pos);
            if (!m_bContinue)
                return len;
            if (!m_bGotState)
                break;
            if (!isInterim()) {
                m_bContinue = client().OnHTTPGetStatus();
                if (!m_bContinue)
                    return len;
            }
        }
        if (pos >= len)
            break;
        pos += readHeaderLines(data + pos, len - pos);
        if (!m_bContinue)
            return len;
        if (!m_bGotHeaders)
            break;
        if (isInterim()) {
            skipInterim();
            continue;
        }
        processHeaders();
        if (!m_bContinue)
            return len;
    }
    if (m_bContinue && pos < len && m_bGotState && m_bGotHeaders)
        pos += readBody(data + pos, len - pos);
    return m_bContinue ? pos : len;
}

// "100 Continue" and the other 1xx replies say nothing about the request's
// outcome; their headers are not the final reply's. Their heads count
// toward the header-block bound, so an endless run of them fails.
bool CHTTPResponse::isInterim() const { return m_status >= 100 && m_status <= 199; }

void CHTTPResponse::skipInterim()
{
    m_header.Clear();
    m_status = 0;
    m_reason.clear();
    m_bGotState = false;
    m_bGotHeaders = false;
}

// Skipped lines (blank or without a reason phrase) do not end the attempt:
// the next line of the same push is tried at once.
unsigned int CHTTPResponse::readStatusLines(const char* data, unsigned int len)
{
    unsigned int pos = 0;
    while (!m_bGotState && pos < len) {
        const std::size_t avail = len - pos;
        const std::size_t eol = findLineEnd(data + pos, avail);
        if (eol == kNoLineEnd) {
            if (lineTooLong(data + pos, avail))
                return fail(len);
            break;
        }
        if (eol > kMaxLineLength)
            return fail(len);
        parseStatusLine(std::string(data + pos, eol));
        if (!m_bContinue)
            return len;
        pos += static_cast<unsigned int>(eol) + 2;
        if (m_bGotState && isInterim()) {
            m_headerBytes += static_cast<uint32_t>(eol) + 2;
            if (m_headerBytes > kMaxHeaderBlock)
                return fail(len);
        }
    }
    return pos;
}

void CHTTPResponse::parseStatusLine(const std::string& line)
{
    // For "HTTP/1.1 200 OK" rest is "200 OK", codeEnd is 3, the status becomes 200 and the reason
    // "OK". The text before the first blank is not examined.
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || blank + 1 >= line.size())
        return;
    std::string rest = line.substr(blank + 1);
    CTools::strip(rest);
    const std::size_t codeEnd = rest.find(' ');
    if (codeEnd == std::string::npos)
        return;
    unsigned int code = 0;
    // A code that is not a number ends the parse, whereas a line lacking a part is merely skipped.
    if (!CTools::str2ulong(rest.substr(0, codeEnd), code)) {
        fail(0);
        return;
    }
    m_status = code;
    m_reason = rest.substr(codeEnd);
    CTools::strip(m_reason);
    m_bGotState = true;
}

unsigned int CHTTPResponse::readHeaderLines(const char* data, unsigned int len)
{
    unsigned int pos = 0;
    while (pos < len) {
        const std::size_t avail = len - pos;
        const std::size_t eol = findLineEnd(data + pos, avail);
        if (eol == kNoLineEnd) {
            // The unfinished line counts towards the block bound as well, so a block cannot pass
            // it by withholding its last line end.
            if (lineTooLong(data + pos, avail) ||
                m_headerBytes + knownLineLength(data + pos, avail) > kMaxHeaderBlock)
                return fail(len);
            break;
        }
        if (eol > kMaxLineLength || m_headerBytes + eol + 2 > kMaxHeaderBlock)
            return fail(len);
        // The count lasts across pushes and grows by complete lines only, so bytes offered again
        // are not counted twice.
        m_headerBytes += static_cast<uint32_t>(eol) + 2;
        const char* line = data + pos;
        pos += static_cast<unsigned int>(eol) + 2;
        if (eol == 0) {
            m_bGotHeaders = true;
            break;
        }
        // The first colon splits the line, so a value may contain colons itself. In
        // "Content-Length: 5" nameLen is 14 and the value is the remaining 2 bytes, blank included
        // until stripped. A line without a colon is ignored but has been counted.
        const void* colon = std::memchr(line, ':', eol);
        if (!colon)
            continue;
        const std::size_t nameLen = static_cast<std::size_t>(static_cast<const char*>(colon) - line);
        std::string name(line, nameLen);
        std::string value(line + nameLen + 1, eol - nameLen - 1);
        CTools::strip(name);
        CTools::strip(value);
        m_header.AddHeader(name, value);
    }
    return pos;
}

void CHTTPResponse::processHeaders()
{
    // The client is asked before the length is judged, so it can stop on the headers alone without
    // an error being reported.
    m_bContinue = client().OnHTTPGetHeaders();
    if (!m_bContinue)
        return;

    const std::string& length = m_header.GetHeader(CHTTPHeader::Content_Length);
    m_bodyRemain = -1;
    // An empty value is treated like an absent header and leaves m_bodyRemain at -1.
    if (!length.empty() && !parseLength(length, m_bodyRemain)) {
        fail(0);
        return;
    }

    std::string encoding = m_header.GetHeader(CHTTPHeader::Transfer_Encoding);
    for (char& c : encoding)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (encoding == CHTTPHeader::chunked)
        m_bChuncked = true;

    if (m_bChuncked) {
        // The chunks delimit the body; a Content-Length beside them means
        // nothing (counting it against chunk framing would end the body at a
        // point that depends on how the bytes arrived).
        m_bodyRemain = -1;
        m_bodyLength = 0; // the chunk sizes add up from here
    } else if (m_bodyRemain != -1) {
        // m_bodyRemain is counted down as the body is consumed; m_bodyLength keeps the total.
        m_bodyLength = m_bodyRemain;
        m_bContinue = client().OnHTTPGetEntityLength(static_cast<unsigned int>(m_bodyLength));
    }
}

unsigned int CHTTPResponse::readBody(const char* data, unsigned int len)
{
    unsigned int consumed = 0;
    if (m_bChuncked) {
        consumed = readChunked(data, len);
        if (!m_bContinue)
            return len;
    } else {
        consumed = client().OnHTTPGetBodyData(data, len);
        // Without this cut a count above len would make the subtraction below wrap around to a
        // huge number and fail the reply.
        if (consumed > len)
            consumed = len;
        if (len - consumed > kMaxHeldBody)
            return fail(len);
    }
    // Skipped for chunked replies and those without a length, where the value is -1. With a length
    // of 10, consuming 4 leaves 6; consuming 6 more leaves 0 and makes the end call, which later
    // bytes cannot repeat.
    if (m_bodyRemain > 0) {
        if (consumed == m_bodyRemain) {
            m_bodyRemain = 0;
            client().OnHTTPBodyEnd();
        } else if (consumed < m_bodyRemain) {
            m_bodyRemain -= consumed;
        } else {
            m_bodyRemain = 0; // consumed past the announced length: no end call
        }
    }
    return consumed;
}

unsigned int CHTTPResponse::readChunked(const char* data, unsigned int len)
{
    unsigned int pos = 0;
    // Each round takes one size line or one whole chunk. For "5\r\nhello\r\n0\r\n\r\n" the rounds
    // use 3, 7 and 3 bytes, and the last CR LF is dropped by the m_bChunkEnd test. m_chunkRemain
    // keeps the size when the data comes in a later push.
    while (m_bContinue) {
        if (m_bChunkEnd)
            return len; // trailers and anything behind the last chunk are dropped
        if (m_chunkRemain == 0) {
            unsigned int lineBytes = 0;
            const SizeLine result = readChunkSize(data + pos, len - pos, lineBytes);
            if (result == SizeLine::Incomplete)
                return pos;
            if (result == SizeLine::Failed)
                return len;
            pos += lineBytes;
            continue;
        }
        // The chunk, its data and its line end, must be here in full.
        if (uint64_t(len - pos) < uint64_t(m_chunkRemain) + 2)
            return pos;
        if (!feedChunk(data + pos))
            return len;
        pos += m_chunkRemain + 2;
        m_chunkRemain = 0;
    }
    // Reached when the client stops at the final length: readChunkSize still answers Read and the
    // loop condition ends the loop.
    return len;
}

CHTTPResponse::SizeLine CHTTPResponse::readChunkSize(const char* data, unsigned int len,
                                                     unsigned int& lineBytes)
{
    const std::size_t eol = findLineEnd(data, len);
    if (eol == kNoLineEnd) {
        if (!lineTooLong(data, len))
            return SizeLine::Incomplete;
        fail(0);
        return SizeLine::Failed;
    }
    // Text from a semicolon on is an extension and is not parsed: "1a;x=y" gives sizeLen 2 and
    // size 26.
    const void* semicolon = std::memchr(data, ';', eol);
    const std::size_t sizeLen =
        semicolon ? static_cast<std::size_t>(static_cast<const char*>(semicolon) - data) : eol;
    // The bound includes the chunk's own line end, so the largest accepted size is 1048574.
    uint32_t size = 0;
    // A chunk larger than the held-body bound could never be held whole.
    if (eol > kMaxLineLength || !parseChunkSize(data, sizeLen, size) ||
        uint64_t(size) + 2 > kMaxHeldBody) {
        fail(0);
        return SizeLine::Failed;
    }
    lineBytes = static_cast<unsigned int>(eol) + 2;
    if (size != 0) {
        m_chunkRemain = size;
        return SizeLine::Read;
    }
    // The last chunk. The left-over body bytes are offered once more right
    // away, so they are not lost when the final line end (or a trailer)
    // arrives in a later push.
    m_bChunkEnd = true;
    m_bContinue = client().OnHTTPGetEntityLength(static_cast<unsigned int>(m_bodyLength));
    if (m_bContinue)
        m_bodyBuffer.Eat(nullptr, 0);
    return SizeLine::Read;
}

bool CHTTPResponse::feedChunk(const char* data)
{
    // Checked before the data is handed on, so the client never gets a chunk that would take the
    // sum past the bound and the later cast to unsigned int keeps its value.
    if (m_bodyLength + m_chunkRemain > kMaxLength) {
        fail(0);
        return false;
    }
    m_bodyBuffer.Eat(data, m_chunkRemain);
    m_bodyLength += m_chunkRemain;
    // What remains after Eat is what the client left, from this chunk and earlier ones; small
    // chunks can add up to the bound if it consumes nothing.
    if (m_bodyBuffer.size() > kMaxHeldBody) {
        fail(0);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

CHTTPProtocol::CHTTPProtocol(IHTTPClient& client, const std::string& host, unsigned int port)
    : m_client(client), m_response(*this), m_host(host), m_port(port)
{
}

void CHTTPProtocol::Reset()
{
    m_header.Clear();
    m_response.Reset();
    m_requestLine.clear();
    m_url = Url();
    m_bUnsafeRequest = false;
}

void CHTTPProtocol::PutRequest(const std::string& method, const std::string& url)
{
    // Request headers are kept from one request to the next; Reset is what clears them.
    m_response.Reset();
    // Tested on the text as given, before the URL is taken apart. The finding is only stored here
    // and takes effect in BuildCheckedHead.
    m_bUnsafeRequest = hasLineBreakOrNul(method) || hasLineBreakOrNul(url);

    std::string target = url;
    if (url.size() >= 4) {
        std::string scheme = url.substr(0, 4);
        for (char& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Other text is used as the target as it stands and sets neither m_url nor the Host
        // header.
        if (scheme == Url::PROTOCOL_HTTP) {
            m_url = Url(url);
            target = m_url.path();
            if (!m_url.query().empty())
                target += "?" + m_url.query();
            if (!m_url.host().empty())
                m_header.AddHeader("Host", m_url.host());
        }
    }
    m_requestLine = method + " " + (target.empty() ? std::string("/") : target) + " " +
                    HTTP_11_VERSION_STRING;
}

void CHTTPProtocol::GetHttpRequestHead(std::string& out, unsigned int bodyLength)
{
    // Added before the size is computed and the lines are written, so both include it. It stays in
    // m_header, and the next call replaces its value.
    m_header.AddHeader(CHTTPHeader::Content_Length, CTools::ulong2str(bodyLength));

    const std::string& sep = CHTTPResponse::sLineSep;
    const std::string& headSep = CHTTPResponse::sHeadSep;
    // Two separators: one ends the request line, the other is the empty line that closes the head.
    std::size_t size = m_requestLine.size() + sep.size() * 2;
    for (const auto& header : m_header.headers())
        size += header.first.size() + headSep.size() + header.second.size() + sep.size();
    out.reserve(out.size() + size);

    out += m_requestLine;
    out += sep;
    for (const auto& header : m_header.headers()) {
        out += header.first;
        out += headSep;
        out += header.second;
        out += sep;
    }
    out += sep;
}

bool CHTTPProtocol::RequestIsSafe() const
{
    if (m_bUnsafeRequest)
        return false;
    // m_header is public and can change until the head is built, so its entries are checked at
    // this point and not when they are added.
    for (const auto& header : m_header.headers()) {
        if (hasLineBreakOrNul(header.first) || hasLineBreakOrNul(header.second))
            return false;
    }
    return true;
}

bool CHTTPProtocol::BuildCheckedHead(std::string& head, unsigned int bodyLength)
{
    // The check comes first, so a refused request leaves head untouched and adds no
    // Content-Length.
    if (!RequestIsSafe()) {
        PR_SetError(PR_INVALID_ARGUMENT_ERROR, 0);
        return false;
    }
    GetHttpRequestHead(head, bodyLength);
    return true;
}

unsigned int CHTTPProtocol::OnGetBodyData(const char* data, unsigned int len)
{
    // Only chunk data comes this way, called from m_bodyBuffer; bytes the client does not count as
    // consumed stay there for the next chunk.
    return m_client.OnHTTPGetBodyData(data, len);
}

} // namespace vx
