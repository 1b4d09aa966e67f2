// HTTP/1.1 for the upload steps: builds the head of one request at a time
// and parses the reply incrementally as the caller pushes received bytes,
// reporting to an IHTTPClient on the caller's thread. No I/O of its own
// except SendRequest, which hands the head to the caller's socket.
#ifndef VX_HTTPPROTOCOL_H
#define VX_HTTPPROTOCOL_H

#include "vx_smart_buffer.h"
#include "vx_url.h"


#include <cstdint>
#include <map>
#include <string>

namespace vx {

// Callbacks of the reply parser. A callback may throw; the exception leaves
// the push unchanged and the caller resets the protocol.
class IHTTPClient {
public:
    virtual ~IHTTPClient() = default;
    // The reply cannot be parsed; error is always -1. The result is ignored.
    virtual int OnHTTPError(int error)
    {
        (void)error;
        return 0;
    }
    // Status line read (code and reason are in the response); false stops.
    virtual bool OnHTTPGetStatus() { return true; }
    // Header block read; false stops.
    virtual bool OnHTTPGetHeaders() { return true; }
    // Body length known (Content-Length, or the chunk sum at the end); false stops.
    virtual bool OnHTTPGetEntityLength(unsigned int length)
    {
        (void)length;
        return true;
    }
    // Body bytes; answers how many were consumed from the front. The rest is
    // offered again in front of the next bytes.
    virtual unsigned int OnHTTPGetBodyData(const char* data, unsigned int len)
    {
        (void)data;
        return len;
    }
    // The body announced by Content-Length has been consumed completely.
    virtual void OnHTTPBodyEnd() {}
};

// Header names to values, ordered byte-wise; names are case-sensitive.
class CHTTPHeader {
public:
    using map_type = std::map<std::string, std::string>;

    static const std::string Accept;
    static const std::string Cookie;
    static const std::string User_Agent;
    static const std::string Connection;
    static const std::string Content_Type;
    static const std::string Cache_Control;
    static const std::string Content_Length;
    static const std::string Transfer_Encoding;
    static const std::string chunked;
    static const std::string sEmptyStr;

    // A later value for a name replaces the earlier one.
    void AddHeader(const std::string& name, const std::string& value) { m_headers[name] = value; }
    // The value, or sEmptyStr when the name is absent.
    const std::string& GetHeader(const std::string& name) const;
    void Clear() { m_headers.clear(); }
    bool empty() const { return m_headers.empty(); }
    const map_type& headers() const { return m_headers; }

private:
    map_type m_headers;
};

class CHTTPProtocol;

// The reply parser, owned by a CHTTPProtocol. Received bytes are pushed into
// m_inBuffer (its Eat). Interim replies (1xx) are skipped whole, headers
// and all; the client hears only of the final reply.
class CHTTPResponse {
public:
    static const std::string sLineSep;
    static const std::string sHeadSep;

    // Bounds that keep a broken or hostile reply from growing memory: a
    // longer line, a larger header block (the heads of interim replies
    // included) or more unconsumed body bytes make the reply unparsable
    // (OnHTTPError(-1)).
    static constexpr unsigned int kMaxLineLength = 64 * 1024;
    static constexpr unsigned int kMaxHeaderBlock = 64 * 1024;
    static constexpr unsigned int kMaxHeldBody = 1024 * 1024;

    explicit CHTTPResponse(CHTTPProtocol& protocol);
    CHTTPResponse(const CHTTPResponse&) = delete;
    CHTTPResponse& operator=(const CHTTPResponse&) = delete;

    void Reset();
    // The handler of m_inBuffer; answers the number of bytes consumed.
    unsigned int ProcessResponse(const char* data, unsigned int len);

    bool gotStatus() const { return m_bGotState; }
    bool gotHeaders() const { return m_bGotHeaders; }
    bool parsing() const { return m_bContinue; }
    bool chunked() const { return m_bChuncked; }
    bool chunkEnd() const { return m_bChunkEnd; }
    // Bytes kept by both buffers, and the storage they use.
    std::size_t heldBytes() const { return std::size_t(m_inBuffer.size()) + m_bodyBuffer.size(); }
    std::size_t bufferCapacity() const { return m_inBuffer.capacity() + m_bodyBuffer.capacity(); }

private:
    IHTTPClient& client();
    unsigned int fail(unsigned int len);
    enum class SizeLine { Incomplete, Failed, Read };

    static std::size_t knownLineLength(const char* data, std::size_t avail);
    bool lineTooLong(const char* data, std::size_t avail) const;
    unsigned int readStatusLines(const char* data, unsigned int len);
    void parseStatusLine(const std::string& line);
    unsigned int readHeaderLines(const char* data, unsigned int len);
    void processHeaders();
    bool isInterim() const;
    void skipInterim();
    unsigned int readBody(const char* data, unsigned int len);
    unsigned int readChunked(const char* data, unsigned int len);
    SizeLine readChunkSize(const char* data, unsigned int len, unsigned int& lineBytes);
    bool feedChunk(const char* data);

    CHTTPProtocol& m_protocol;

public:
    CHTTPHeader m_header;
    unsigned int m_status = 0;
    std::string m_reason;

private:
    bool m_bGotState = false;
    bool m_bGotHeaders = false;
    bool m_bContinue = true;
    int64_t m_bodyRemain = -1; // -1: no Content-Length
    int64_t m_bodyLength = -1;
    bool m_bChuncked = false;
    bool m_bChunkEnd = false;
    uint32_t m_chunkRemain = 0;    // size of the chunk being read, 0 between chunks
    uint32_t m_headerBytes = 0;    // bytes of the header block read so far

public:
    smart_buffer<CHTTPResponse, char, true> m_inBuffer;

private:
    smart_buffer<CHTTPProtocol, char, true> m_bodyBuffer;
};

class CHTTPProtocol {
public:
    static const std::string HTTP_11_VERSION_STRING;
    static constexpr uint32_t HTTP_PORT = 80;

    CHTTPProtocol(IHTTPClient& client, const std::string& host, unsigned int port);
    CHTTPProtocol(const CHTTPProtocol&) = delete;
    CHTTPProtocol& operator=(const CHTTPProtocol&) = delete;

    // Clears the request headers, the request and the response.
    void Reset();
    // Prepares the request line and the Host header; resets the response.
    void PutRequest(const std::string& method, const std::string& url);
    // Appends the request head; Content-Length joins the request headers.
    void GetHttpRequestHead(std::string& out, unsigned int bodyLength);
    // Sends the head with one Send of the socket; true unless it answered -1.
    // A method, URL, header name or value with CR, LF or NUL would let the
    // caller's text forge protocol lines: nothing is sent, the answer is
    // false and the NSPR error is PR_INVALID_ARGUMENT_ERROR.
    template <class Socket>
    bool SendRequest(Socket& socket, unsigned int bodyLength)
    {
        std::string head;
        if (!BuildCheckedHead(head, bodyLength))
            return false;
        return socket.Send(head.data(), static_cast<unsigned int>(head.size())) != -1;
    }
    // The handler of the response's body buffer.
    unsigned int OnGetBodyData(const char* data, unsigned int len);

    IHTTPClient& client() { return m_client; }
    const std::string& requestLine() const { return m_requestLine; }
    const Url& url() const { return m_url; }
    // Given at construction and kept for the owner; the request itself takes
    // its host from the URL.
    const std::string& host() const { return m_host; }
    unsigned int port() const { return m_port; }

private:
    bool BuildCheckedHead(std::string& head, unsigned int bodyLength);
    bool RequestIsSafe() const;

    IHTTPClient& m_client;

public:
    CHTTPHeader m_header;
    CHTTPResponse m_response;

private:
    std::string m_requestLine;
    std::string m_host;
    unsigned int m_port;
    Url m_url;
    bool m_bUnsafeRequest = false; // method or URL holds CR, LF or NUL
};

} // namespace vx

#endif
