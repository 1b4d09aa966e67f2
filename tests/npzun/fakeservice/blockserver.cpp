#include "blockserver.h"

#include "tests/support/hex.h"
#include "tests/support/sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace fakeservice {
namespace {

constexpr uint32_t kMagic = 0xABCD9876u;
// Without a blank line in this many bytes a request head is given up and the connection closed.
constexpr std::size_t kMaxHead = 64 * 1024;
// The longest block header: two 16-bit length fields of 65535 bytes each.
constexpr std::size_t kMaxBlockHeader = 2 * 0xFFFF + 32;
constexpr std::size_t kReadChunk = 1024 * 1024;

// Bytes are read as unsigned so that values from 0x80 up are not sign-extended into the higher
// bits. The caller must have checked that four bytes exist at this position.
uint32_t be32(const std::string& s, std::size_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t be16(const std::string& s, std::size_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return (uint32_t(p[0]) << 8) | p[1];
}

// The shifts are 24, 16, 8 and 0, so 0x00010203 becomes the bytes 00 01 02 03.
std::string putBE32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    // A blank value has no first character to cut from, so it is answered here.
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r") + 1 - b);
}

bool sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the client into an error return, where SIGPIPE would end the whole test
        // process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

std::string httpReply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Four words, 16 bytes in all; the last says how many payload bytes follow.
std::string replyBody(uint32_t result, uint32_t payload)
{
    return putBE32(kMagic) + putBE32(result) + putBE32(0) + putBE32(payload);
}

// The payload of 5 is the finish byte plus the four bytes of the next position, which makes a body
// of 21 bytes.
std::string positionReply(uint8_t finish, uint32_t next)
{
    return replyBody(0, 5) + std::string(1, char(finish)) + putBE32(next);
}

// Fills the block fields from the body's first bytes; the problem text says
// what does not hold together.
void parseBody(BlockRequest& r, const std::string& prefix, uint64_t bodyLength)
{
    // Four words and the 16-bit key length take 18 bytes, the least needed to go on.
    if (prefix.size() < 18) {
        r.problem = "body shorter than a block header";
        return;
    }
    r.magic = be32(prefix, 0);
    r.command = be32(prefix, 4);
    r.zero = be32(prefix, 8);
    r.restLength = be32(prefix, 12);
    const uint32_t k = be16(prefix, 16);
    if (prefix.size() < 18 + k + 2) {
        r.problem = "key runs past the body";
        return;
    }
    r.key = testsupport::hexOf(prefix.substr(18, k));
    const uint32_t s = be16(prefix, 18 + k);
    // The fixed 32 bytes are four words, two 16-bit lengths and three closing words. A 16-byte key
    // and a 20-byte digest give 68, with the file size at 56, the offset at 60 and the block
    // length at 64.
    const std::size_t headerLength = std::size_t(k) + s + 32;
    if (prefix.size() < headerLength) {
        r.problem = "digest or counts run past the body";
        return;
    }
    r.sha = testsupport::hexOf(prefix.substr(20 + k, s));
    r.fileSize = be32(prefix, 20 + k + s);
    r.offset = be32(prefix, 24 + k + s);
    r.length = be32(prefix, 28 + k + s);
    // The fields are already filled, so a test can look at them even when a problem is set; only
    // the first mismatch is named. The rest length leaves out the first 16 bytes: a 68-byte header
    // with a 1000-byte block has a body of 1068 and a rest length of 1052. Sums are made in 64
    // bits, as in 32 bits an offset of 0xFFFFFFFF plus 1 would wrap to 0 and pass.
    if (r.magic != kMagic)
        r.problem = "wrong magic";
    else if (r.command != 1000)
        r.problem = "wrong command";
    else if (r.zero != 0)
        r.problem = "third word not 0";
    else if (uint64_t(r.restLength) + 16 != bodyLength)
        r.problem = "rest length disagrees with Content-Length";
    else if (uint64_t(r.length) + headerLength != bodyLength)
        r.problem = "block length disagrees with Content-Length";
    else if (uint64_t(r.offset) + r.length > r.fileSize)
        r.problem = "block runs past the file size";
}

}  // namespace

std::string BlockRequest::header(const std::string& name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

BlockServer::BlockServer() : BlockServer(Options{}) {}

BlockServer::BlockServer(Options options) : m_options(options)
{
    m_listenFd = testsupport::listenOnLoopback(m_port, 16);
    if (m_listenFd < 0) {
        throw std::runtime_error(std::string("block server: cannot listen: ") +
                                 std::strerror(errno));
    }
    // Started last, because the loop uses the listening socket from its first step.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

BlockServer::~BlockServer()
{
    stop();
}

void BlockServer::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second call, such as the destructor's after an explicit stop, ends here.
        if (m_stopping && !m_acceptThread.joinable())
            return;
        m_stopping = true;
        ::shutdown(m_listenFd, SHUT_RDWR);
        // The sockets are only shut down, which ends a blocked recv; closing each one is left to
        // its own connection thread.
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    // Once the accept thread is gone no connection thread can be added, so the list taken below is
    // complete. The joins run without the mutex because each connection thread needs it to finish.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_connectionThreads);
    }
    for (auto& t : threads)
        t.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
}

void BlockServer::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (fd < 0) {
            if (m_stopping)
                return;
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // A connection accepted while stop was running was not yet in the open set and so was not
        // shut down; it is closed here without being served.
        if (m_stopping) {
            ::close(fd);
            return;
        }
        // Sends small replies at once instead of holding them back to be merged with later data.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int index = m_connections++;
        // Entered before the thread starts, so that stop can wake the thread and the thread finds
        // its own entry to remove.
        m_openFds.insert(fd);
        m_connectionThreads.emplace_back([this, fd, index] { serve(fd, index); });
        m_changed.notify_all();
    }
}

void BlockServer::script(std::vector<Behaviour> behaviours)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A new script replaces the old one, including any entries not yet used.
    m_script = std::move(behaviours);
    m_scriptPos = 0;
}

void BlockServer::setDecider(std::function<Behaviour(const BlockRequest&)> decider)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_decider = std::move(decider);
}

Behaviour BlockServer::nextBehaviour(const BlockRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_scriptPos < m_script.size())
        return m_script[m_scriptPos++];
    // The decider runs on the connection's thread with the mutex held, so it must not call methods
    // of this server that lock it, such as requestCount.
    if (m_decider)
        return m_decider(request);
    return Behaviour::accept();
}

void BlockServer::record(BlockRequest request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_options.keepData && request.complete && request.problem.empty()) {
        std::string& file = m_files[request.key];
        const std::size_t end = std::size_t(request.offset) + request.length;
        // Blocks may arrive in any order. The file grows to the end of the block and gaps are
        // zero-filled: offset 4 with length 4 on an empty file gives 8 bytes, the first four of
        // them 0.
        if (file.size() < end)
            file.resize(end, '\0');
        std::memcpy(&file[request.offset], request.block.data(), request.length);
    }
    m_requests.push_back(std::move(request));
    m_changed.notify_all();
}

bool BlockServer::pause(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // True means the full time has passed, false that the server is stopping. Other notifications
    // only make the condition be checked again.
    return !m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

// Reads requests from one connection until it closes or the script closes it.
void BlockServer::serve(int fd, int index)
{
    if (m_options.neverRead) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopping; });
        m_openFds.erase(fd);
        ::close(fd);
        return;
    }
    std::string pending;
    std::vector<char> chunk(kReadChunk);
    // Reads more bytes into pending; false at the end of the stream.
    auto readMore = [&]() {
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0)
            return false;
        pending.append(chunk.data(), std::size_t(n));
        return true;
    };

    for (;;) {
        std::size_t headEnd;
        bool open = true;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos &&
               pending.size() < kMaxHead)
            if (!(open = readMore()))
                break;
        if (!open || headEnd == std::string::npos)
            break;

        BlockRequest request;
        request.connection = index;
        const std::string head = pending.substr(0, headEnd);
        pending.erase(0, headEnd + 4);
        std::size_t lineEnd = head.find("\r\n");
        request.requestLine = head.substr(0, lineEnd);
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(
                start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos)
                request.headers[line.substr(0, colon)] = trim(line.substr(colon + 1));
        }
        const uint64_t bodyLength =
            std::strtoull(request.header("Content-Length").c_str(), nullptr, 10);

        // The body: its first bytes (the block header) always, the block too
        // with keepData; the rest is read and dropped.
        std::string prefix;
        uint64_t received = 0;
        auto take = [&](const char* bytes, std::size_t n) {
            if (prefix.size() < kMaxBlockHeader)
                prefix.append(bytes, std::min(n, kMaxBlockHeader - prefix.size()));
            if (m_options.keepData)
                request.block.append(bytes, n);
            received += n;
        };
        const std::size_t buffered = std::size_t(std::min<uint64_t>(pending.size(), bodyLength));
        take(pending.data(), buffered);
        pending.erase(0, buffered);
        while (received < bodyLength) {
            const ssize_t n =
                ::recv(fd, chunk.data(),
                       std::size_t(std::min<uint64_t>(chunk.size(), bodyLength - received)), 0);
            if (n <= 0) {
                open = false;
                break;
            }
            take(chunk.data(), std::size_t(n));
        }
        request.complete = received == bodyLength;
        parseBody(request, prefix, bodyLength);
        if (m_options.keepData && request.problem.empty())
            request.block.erase(0, request.block.size() - request.length);
        else
            request.block.clear();
        const uint32_t offset = request.offset, length = request.length,
                       fileSize = request.fileSize;
        const bool complete = request.complete;
        Behaviour behaviour = nextBehaviour(request);
        record(std::move(request));
        if (!complete)
            break;

        if (behaviour.delayMs > 0 && !pause(behaviour.delayMs))
            break;
        std::string reply;
        switch (behaviour.kind) {
        case Behaviour::Trickle:
        case Behaviour::Accept: {
            const uint32_t next = offset + length;
            reply = httpReply(positionReply(next >= fileSize ? 1 : 0, next));
            break;
        }
        case Behaviour::Refuse:
            reply = httpReply(replyBody(behaviour.value, 0));
            break;
        case Behaviour::SameOffset:
            reply = httpReply(positionReply(0, offset));
            break;
        case Behaviour::Offset:
            reply = httpReply(positionReply(0, behaviour.value));
            break;
        case Behaviour::FinishFlag:
            reply = httpReply(positionReply(uint8_t(behaviour.value), offset + length));
            break;
        case Behaviour::NoPayload:
            reply = httpReply(replyBody(0, 0));
            break;
        case Behaviour::ShortBody:
            reply = httpReply(replyBody(0, 0).substr(0, std::min<uint32_t>(behaviour.value, 16)));
            break;
        case Behaviour::GarbageBody:
            reply = httpReply(std::string("garbage, not a reply!", 21));
            break;
        case Behaviour::Raw:
            reply = behaviour.raw;
            break;
        case Behaviour::CloseBeforeReply:
        case Behaviour::Silent:
            break;
        }
        if (behaviour.kind == Behaviour::CloseBeforeReply)
            break;
        if (behaviour.kind == Behaviour::Silent) {
            while (readMore())
                pending.clear();
            break;
        }
        if (behaviour.kind == Behaviour::Trickle) {
            bool sent = true;
            for (std::size_t i = 0; sent && i < reply.size(); ++i)
                sent = pause(int(behaviour.value)) && sendAll(fd, reply.substr(i, 1));
            if (!sent)
                break;
            continue;
        }
        if (!sendAll(fd, reply))
            break;
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFds.erase(fd);
    ::close(fd);
    m_changed.notify_all();
}

std::vector<BlockRequest> BlockServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::size_t BlockServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

// The key is the hex text that parseBody stores in the request. An unknown key gives an empty
// string, just as a file without bytes does.
std::string BlockServer::file(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_files.find(key);
    return it == m_files.end() ? std::string() : it->second;
}

int BlockServer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

// Returns false if the time runs out first. Requests that were cut off or had a problem count as
// well.
bool BlockServer::waitForRequests(std::size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= n; });
}

// Counts connections accepted since the start, including those already closed.
bool BlockServer::waitForConnections(int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_connections >= n; });
}

// Also true at once when no client has connected yet, so a test that expects a connection should
// wait for that first.
bool BlockServer::waitForIdle(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_openFds.empty(); });
}

}  // namespace fakeservice
