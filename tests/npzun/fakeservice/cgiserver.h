// The CGI half of a fake file-transfer service for the upload plug-in's
// tests. It listens on 127.0.0.1 at a free port, serves one request per
// connection, records every request byte for byte and answers each one as
// the test scripted it: a status, body lines "Name: value" (X-RetCode among
// them), Content-Length, chunked or unframed bodies, replies written in
// small pieces with pauses, slow replies, and connections closed before the
// reply or kept silent.
#ifndef VORLA_TESTS_NPZUN_FAKESERVICE_CGISERVER_H
#define VORLA_TESTS_NPZUN_FAKESERVICE_CGISERVER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakeservice {

using Fields = std::vector<std::pair<std::string, std::string>>;

// What the server does with one connection.
struct CgiReply {
    enum class Action {
        Reply,              // read the request, then answer as below
        CloseOnAccept,      // close at once, before reading anything
        CloseAfterRequest,  // read the whole request, then close without a byte
        ResetAfterRequest,  // read the whole request, then reset the connection
        Silent,             // read the request, then say nothing until released
    };
    enum class Framing { ContentLength, Chunked, None };

    Action action = Action::Reply;
    unsigned int status = 200;
    std::string reason = "OK";
    // The body: these lines, each "name: value" + lineEnd, unless rawBody
    // is set.
    Fields lines;
    std::string lineEnd = "\r\n";
    bool useRawBody = false;
    std::string rawBody;
    Framing framing = Framing::ContentLength;
    std::size_t chunkSize = 0;              // 0: the whole body in one chunk
    std::vector<std::string> extraHeaders;  // whole lines without CR LF
    // When set, these bytes are written instead of the reply built above.
    bool useRawReply = false;
    std::string rawReply;

    int delayMs = 0;            // pause before the first byte of the reply
    std::size_t pieceSize = 0;  // write in pieces of this many bytes (0: at once)
    int pieceDelayMs = 0;       // pause between pieces
    // Close after this many bytes of the reply (npos: write it all).
    std::size_t closeAfter = std::string::npos;
    // After a framed reply, wait this long for the client to close first.
    int holdOpenMs = 10000;

    // The service's usual answer: status 200 with X-RetCode first.
    static CgiReply retCode(int code, const Fields& more = {});
    static CgiReply httpStatus(unsigned int status, const std::string& reason);
    static CgiReply closeBeforeReply();
    static CgiReply resetBeforeReply();
    static CgiReply silent();

    // The reply's bytes as they go on the wire.
    std::string wireBytes() const;
};

// One request as the server received it.
struct CgiRequest {
    std::string raw;          // every byte received on the connection
    std::string requestLine;  // without its CR LF
    Fields headers;           // in the order sent
    std::string body;         // Content-Length bytes after the head
    bool complete = false;    // the head and the announced body arrived

    // The value of the first header of that name (exact), or "".
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // The boundary named by Content-Type "multipart/form-data; boundary=…".
    std::string boundary() const;
    // The text fields of a multipart body, in order.
    Fields formFields() const;
    // The value of a form field, or "".
    std::string field(const std::string& name) const;
};

// A multipart/form-data body of text fields as a browser-side form writes it.
std::string multipartBody(const std::string& boundary, const Fields& fields);

class CgiServer {
public:
    CgiServer();
    ~CgiServer();
    CgiServer(const CgiServer&) = delete;
    CgiServer& operator=(const CgiServer&) = delete;

    bool listening() const { return m_listenFd >= 0; }
    std::string host() const { return "127.0.0.1"; }
    unsigned short port() const { return m_port; }

    // Each new connection takes the next scripted reply; when none is left
    // it gets the default one (X-RetCode 0).
    void script(const CgiReply& reply);
    void setDefault(const CgiReply& reply);

    // Silent connections answer nothing until this is called (or the server
    // goes); then they close.
    void releaseSilent();

    std::vector<CgiRequest> requests() const;
    std::size_t connectionCount() const;
    // Waits until that many requests were recorded (complete or not).
    bool waitForRequests(std::size_t count, int timeoutMs) const;
    // Waits until every connection accepted so far has been closed.
    bool waitForIdle(int timeoutMs) const;

private:
    void acceptLoop();
    void serve(int fd, CgiReply reply);
    CgiReply nextReply();
    bool readRequest(int fd, CgiRequest& request);
    bool waitReadable(int fd, int timeoutMs);
    bool pause(int ms);
    bool writeAll(int fd, const char* data, std::size_t len);
    void holdUntilPeerCloses(int fd, int timeoutMs);
    void record(CgiRequest request);

    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    unsigned short m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_silentReleased = false;
    std::deque<CgiReply> m_scripts;
    CgiReply m_default;
    std::vector<CgiRequest> m_requests;
    std::size_t m_connections = 0;
    std::size_t m_open = 0;

    std::thread m_acceptThread;
    std::vector<std::thread> m_workers;  // touched by the accept thread only
};

}  // namespace fakeservice

#endif
