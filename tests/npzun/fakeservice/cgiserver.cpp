/*
 * Runs a scripted HTTP endpoint on loopback with one accept thread and one worker thread per
 * connection. The accept thread picks the reply before any byte of the request is read, so replies
 * follow the order of accepting and have to be scripted before the client connects. The worker
 * reads the request, records it even when it was cut short, then answers, stalls or drops the
 * connection. One mutex guards scripts, records and counters. Stopping reaches the threads in two
 * ways: a flag with the condition variable for timed waits, and a byte in the wake pipe for polls.
 */
#include "cgiserver.h"

#include "tests/support/sockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace fakeservice {

namespace {

// A request head or body larger than this is not something the plug-in
// sends; the server stops reading and records what it has.
constexpr std::size_t kMaxHead = 1 << 20;
// Checked against the announced Content-Length, so an oversized body is given up as soon as the
// head is parsed; exactly 64 MiB still passes.
constexpr std::size_t kMaxBody = 64 << 20;
// How long the server waits for the next bytes of a request.
constexpr int kReadTimeoutMs = 20000;

// Chunk sizes on the wire are hexadecimal without a prefix: 16 bytes are announced as "10".
std::string hex(std::size_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%zx", v);
    return text;
}

std::string trimmed(const std::string& s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

}  // namespace

// ---------------------------------------------------------------- CgiReply

CgiReply CgiReply::retCode(int code, const Fields& more)
{
    CgiReply reply;
    reply.lines.emplace_back("X-RetCode", std::to_string(code));
    reply.lines.insert(reply.lines.end(), more.begin(), more.end());
    return reply;
}

// The reason doubles as the body, so 404 with "Not Found" sends "Not Found\n" and Content-Length
// 10, with no X-RetCode line.
CgiReply CgiReply::httpStatus(unsigned int status, const std::string& reason)
{
    CgiReply reply;
    reply.status = status;
    reply.reason = reason;
    reply.useRawBody = true;
    reply.rawBody = reason + "\n";
    return reply;
}

CgiReply CgiReply::closeBeforeReply()
{
    CgiReply reply;
    reply.action = Action::CloseAfterRequest;
    return reply;
}

CgiReply CgiReply::resetBeforeReply()
{
    CgiReply reply;
    reply.action = Action::ResetAfterRequest;
    return reply;
}

CgiReply CgiReply::silent()
{
    CgiReply reply;
    reply.action = Action::Silent;
    return reply;
}

// A raw reply bypasses status, headers and framing altogether. With Framing::None no length is
// announced, so the client finds the end of the body only by the close that serve() makes.
std::string CgiReply::wireBytes() const
{
    if (useRawReply)
        return rawReply;
    std::string body;
    if (useRawBody) {
        body = rawBody;
    } else {
        for (const auto& line : lines)
            body += line.first + ": " + line.second + lineEnd;
    }
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    out += "Content-Type: text/plain\r\n";
    if (framing == Framing::ContentLength)
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    else if (framing == Framing::Chunked)
        out += "Transfer-Encoding: chunked\r\n";
    for (const auto& header : extraHeaders)
        out += header + "\r\n";
    out += "\r\n";
    if (framing != Framing::Chunked) {
        out += body;
        return out;
    }
    // The step must not be zero or the loop would not advance. An empty body skips the loop and
    // sends just the closing "0" chunk, because a chunk of size zero ends the body.
    const std::size_t step = chunkSize ? chunkSize : std::max<std::size_t>(body.size(), 1);
    for (std::size_t at = 0; at < body.size(); at += step) {
        const std::string chunk = body.substr(at, step);
        out += hex(chunk.size()) + "\r\n" + chunk + "\r\n";
    }
    out += "0\r\n\r\n";
    return out;
}

// -------------------------------------------------------------- CgiRequest

std::string CgiRequest::header(const std::string& name) const
{
    for (const auto& h : headers) {
        if (h.first == name)
            return h.second;
    }
    return std::string();
}

bool CgiRequest::hasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return h.first == name; });
}

// Matches the prefix exactly, case included, and takes the rest of the value as it stands. An
// empty result means the request is not treated as multipart, and formFields() then yields
// nothing.
std::string CgiRequest::boundary() const
{
    const std::string type = header("Content-Type");
    const std::string key = "multipart/form-data; boundary=";
    if (type.compare(0, key.size(), key) != 0)
        return std::string();
    return type.substr(key.size());
}

// Walks the body part by part and stops at the first thing that does not fit, returning the fields
// found so far. The closing "--BB--" ends the loop too, since a delimiter needs CR LF right after
// the boundary.
Fields CgiRequest::formFields() const
{
    Fields fields;
    const std::string b = boundary();
    if (b.empty())
        return fields;
    const std::string delimiter = "--" + b + "\r\n";
    const std::string nameKey = "Content-Disposition: form-data; name=\"";
    std::size_t at = 0;
    while (body.compare(at, delimiter.size(), delimiter) == 0) {
        at += delimiter.size();
        if (body.compare(at, nameKey.size(), nameKey) != 0)
            break;
        at += nameKey.size();
        const std::size_t nameEnd = body.find("\"\r\n\r\n", at);
        if (nameEnd == std::string::npos)
            break;
        const std::string name = body.substr(at, nameEnd - at);
        // Skips the quote and two line ends, five bytes. An empty value then has its closing CR LF
        // exactly here, so the search below finds it at once.
        at = nameEnd + 5;
        const std::size_t valueEnd = body.find("\r\n--" + b, at);
        if (valueEnd == std::string::npos)
            break;
        fields.emplace_back(name, body.substr(at, valueEnd - at));
        // Steps over only the CR LF that ends the value, leaving the position on the next "--" for
        // the loop's comparison.
        at = valueEnd + 2;
    }
    return fields;
}

std::string CgiRequest::field(const std::string& name) const
{
    for (const auto& f : formFields()) {
        if (f.first == name)
            return f.second;
    }
    return std::string();
}

// Nothing is escaped, so a value must not contain a line end followed by "--" and the boundary, or
// formFields() would cut it there. No fields give an empty body without a closing boundary.
std::string multipartBody(const std::string& boundary, const Fields& fields)
{
    std::string out;
    for (const auto& f : fields) {
        out += "--" + boundary + "\r\n";
        out += "Content-Disposition: form-data; name=\"" + f.first + "\"\r\n\r\n";
        out += f.second + "\r\n";
    }
    if (!fields.empty())
        out += "--" + boundary + "--\r\n";
    return out;
}

// --------------------------------------------------------------- CgiServer

CgiServer::CgiServer()
{
    m_default = CgiReply::retCode(0);
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0)
        return;
    m_listenFd = testsupport::listenOnLoopback(m_port, 16);
    if (m_listenFd < 0)
        return;
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

// The accept thread is joined first because it appends to m_workers; only then can the list be
// walked. The descriptors are closed last, since workers poll the wake pipe until they end.
CgiServer::~CgiServer()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_wakePipe[1] >= 0) {
        const char byte = 0;
        (void)!::write(m_wakePipe[1], &byte, 1);  // never read: every poll sees it
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    for (auto& worker : m_workers)
        worker.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    for (int fd : m_wakePipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void CgiServer::script(const CgiReply& reply)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_scripts.push_back(reply);
}

void CgiServer::setDefault(const CgiReply& reply)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_default = reply;
}

// The release is permanent: a silent connection served later closes as soon as its request has
// been read.
void CgiServer::releaseSilent()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_silentReleased = true;
    }
    m_changed.notify_all();
}

// Returns a copy in the order the reads finished, which can differ from the order of accepting
// when connections overlap.
std::vector<CgiRequest> CgiServer::requests() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_requests;
}

std::size_t CgiServer::connectionCount() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_connections;
}

// A request is recorded before its reply starts, so a client that has seen reply bytes finds its
// request here already. Connections closed on accept record nothing and never count.
bool CgiServer::waitForRequests(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

// Also true at once when nothing has been accepted yet, so a connect the accept thread has not
// picked up does not hold it back.
bool CgiServer::waitForIdle(int timeoutMs) const
{
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_open == 0; });
}

CgiReply CgiServer::nextReply()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_scripts.empty())
        return m_default;
    CgiReply reply = m_scripts.front();
    m_scripts.pop_front();
    return reply;
}

void CgiServer::acceptLoop()
{
    for (;;) {
        pollfd polls[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(polls, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (polls[1].revents)
            return;
        if (!(polls[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Without this, small pieces could be held back and merged, and a reply scripted in pieces
        // would arrive in fewer reads.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            // Counted before the worker exists, because the worker decrements m_open and the
            // unsigned counter would otherwise wrap below zero.
            std::lock_guard<std::mutex> hold(m_mutex);
            ++m_connections;
            ++m_open;
        }
        CgiReply reply = nextReply();
        m_workers.emplace_back([this, fd, reply] { serve(fd, reply); });
    }
}

// Incomplete requests match no branch and go straight to the close, as does CloseAfterRequest.
void CgiServer::serve(int fd, CgiReply reply)
{
    if (reply.action != CgiReply::Action::CloseOnAccept) {
        CgiRequest request;
        const bool whole = readRequest(fd, request);
        record(request);
        if (whole && reply.action == CgiReply::Action::ResetAfterRequest) {
            const linger abort = {1, 0};  // close with RST instead of FIN
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        } else if (whole && reply.action == CgiReply::Action::Silent) {
            // Waits on the two flags alone, so the client closing its side does not end the wait.
            std::unique_lock<std::mutex> hold(m_mutex);
            m_changed.wait(hold, [&] { return m_stopping || m_silentReleased; });
        } else if (whole && reply.action == CgiReply::Action::Reply && pause(reply.delayMs)) {
            const std::string bytes = reply.wireBytes();
            // Sending 100 bytes with pieceSize 40 gives writes of 40, 40 and 20 with two pauses
            // between. A closeAfter of 50 cuts that to 40 and 10.
            const std::size_t total = std::min(bytes.size(), reply.closeAfter);
            const std::size_t piece =
                reply.pieceSize ? reply.pieceSize : std::max<std::size_t>(total, 1);
            bool ok = true;
            for (std::size_t at = 0; ok && at < total; at += piece) {
                if (at > 0)
                    ok = pause(reply.pieceDelayMs);
                ok = ok && writeAll(fd, bytes.data() + at, std::min(piece, total - at));
            }
            // Only a reply sent in full with a known end waits for the client to close. An
            // unframed or truncated one closes at once, since the close is what the client is
            // meant to see.
            const bool framed = reply.useRawReply || reply.framing != CgiReply::Framing::None;
            if (ok && framed && total == bytes.size())
                holdUntilPeerCloses(fd, reply.holdOpenMs);
        }
    }
    ::close(fd);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        --m_open;
    }
    m_changed.notify_all();
}

void CgiServer::record(CgiRequest request)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_requests.push_back(std::move(request));
    }
    m_changed.notify_all();
}

// False on timeout, poll failure or stopping. A hang-up counts as readable, so the caller's recv()
// is what reports the close.
bool CgiServer::waitReadable(int fd, int timeoutMs)
{
    pollfd polls[2] = {{fd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(polls, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && !polls[1].revents && polls[0].revents;
    }
}

// Reads the head and the announced body. False when the peer closed, went
// quiet or the server is stopping before the request was whole.
bool CgiServer::readRequest(int fd, CgiRequest& request)
{
    std::size_t headEnd = std::string::npos;
    std::size_t bodyLength = 0;
    char buffer[8192];
    for (;;) {
        // Tested before waiting, so a body that came in the same packet as the head needs no
        // further bytes.
        if (headEnd != std::string::npos && request.raw.size() >= headEnd + bodyLength)
            break;
        if (headEnd == std::string::npos && request.raw.size() > kMaxHead)
            return false;
        if (!waitReadable(fd, kReadTimeoutMs))
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        request.raw.append(buffer, static_cast<std::size_t>(n));
        if (headEnd != std::string::npos)
            continue;
        // Searches from the start each time, which catches a blank line split between two reads.
        const std::size_t blank = request.raw.find("\r\n\r\n");
        if (blank == std::string::npos)
            continue;
        headEnd = blank + 4;
        // Keeps the last header's CR LF, so every search for a line end in the loop below
        // succeeds.
        const std::string head = request.raw.substr(0, blank + 2);
        std::size_t at = head.find("\r\n");
        request.requestLine = head.substr(0, at);
        at += 2;
        while (at < head.size()) {
            const std::size_t end = head.find("\r\n", at);
            const std::string line = head.substr(at, end - at);
            at = end + 2;
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
        }
        const std::string length = request.header("Content-Length");
        // A missing or non-numeric length counts as zero, and the request is whole once its head
        // is.
        bodyLength = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
        if (bodyLength > kMaxBody)
            return false;
    }
    // Bytes beyond the announced length stay in raw only. On the failing returns body stays empty
    // and the partial data is found in raw.
    request.body = request.raw.substr(headEnd, bodyLength);
    request.complete = true;
    return true;
}

// The predicate keeps notifications meant for others from cutting the pause short. False means the
// server is stopping, even for a pause of zero.
bool CgiServer::pause(int ms)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    if (ms > 0)
        m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_stopping; });
    return !m_stopping;
}

bool CgiServer::writeAll(int fd, const char* data, std::size_t len)
{
    while (len > 0) {
        // The flag turns a write to a closed peer into an error instead of a SIGPIPE that would
        // end the test process.
        const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

void CgiServer::holdUntilPeerCloses(int fd, int timeoutMs)
{
    // A fixed deadline, so a client that keeps sending cannot prolong the wait; what it sends is
    // discarded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[1024];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(fd, static_cast<int>(left.count())))
            return;
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

}  // namespace fakeservice
