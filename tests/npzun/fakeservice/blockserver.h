// A fake upload server of the file-transfer service for tests and
// benchmarks: it listens on 127.0.0.1 at a free port, reads block requests
// (HTTP/1.1 POST, keep-alive, one thread per connection), records each one,
// answers it as the script says, and reassembles the uploaded bytes per
// server key.
#ifndef TESTS_NPZUN_FAKESERVICE_BLOCKSERVER_H
#define TESTS_NPZUN_FAKESERVICE_BLOCKSERVER_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fakeservice {

// One block request as the server read it.
struct BlockRequest {
    int connection = -1;                         // 0 for the first connection accepted, ...
    std::string requestLine;                     // without its line end
    std::map<std::string, std::string> headers;  // names as sent
    bool complete = false;  // the whole body announced by Content-Length arrived
    std::string problem;    // empty when the body is a well-formed block request
    uint32_t magic = 0, command = 0, zero = 0, restLength = 0;
    std::string key;  // the server key's bytes as lower-case hex
    std::string sha;  // the digest's bytes as lower-case hex
    uint32_t fileSize = 0, offset = 0, length = 0;
    std::string block;  // the block's bytes (kept only with keepData)

    std::string header(const std::string& name) const;
};

// How the server answers one request.
struct Behaviour {
    enum Kind {
        Accept,            // result 0, P 5, next offset = offset + length, finish when that
                           // reaches the file size
        Refuse,            // result = value, no payload
        SameOffset,        // P 5, finish 0, next offset = the request's offset
        Offset,            // P 5, finish 0, next offset = value
        FinishFlag,        // P 5, finish flag = value (2 is invalid), next = offset + length
        NoPayload,         // 16 bytes, result 0, P 0
        CloseBeforeReply,  // reads the request, then closes the connection
        ShortBody,         // a body of value bytes (under 16) with a matching Content-Length
        GarbageBody,       // 21 bytes of garbage: wrong magic
        Silent,            // never answers; keeps the connection until the client closes it
        Raw,               // sends `raw` as it stands (status line, headers and body)
        Trickle,           // Accept's reply, one byte every `value` ms
    };
    Kind kind = Accept;
    uint32_t value = 0;
    int delayMs = 0;  // waits this long before answering (slow reply)
    std::string raw;

    static Behaviour accept(int delayMs = 0) { return {Accept, 0, delayMs, {}}; }
    static Behaviour refuse(uint32_t code) { return {Refuse, code, 0, {}}; }
    static Behaviour of(Kind kind, uint32_t value = 0) { return {kind, value, 0, {}}; }
    static Behaviour rawReply(std::string bytes) { return {Raw, 0, 0, std::move(bytes)}; }
};

class BlockServer {
public:
    struct Options {
        // Keep each request's block and reassemble the file per key. The
        // benchmark turns it off: the server then only reads and answers.
        bool keepData = true;
        // Accept connections and never read a byte from them (a client's
        // sends fill the socket buffers and then wait), until stop().
        bool neverRead = false;
    };

    BlockServer();
    explicit BlockServer(Options options);
    ~BlockServer();
    BlockServer(const BlockServer&) = delete;
    BlockServer& operator=(const BlockServer&) = delete;

    const std::string& host() const { return m_host; }
    unsigned short port() const { return m_port; }

    // Behaviours for the next requests, in order; once they are used up the
    // decider (when set) or Accept answers.
    void script(std::vector<Behaviour> behaviours);
    void setDecider(std::function<Behaviour(const BlockRequest&)> decider);

    std::vector<BlockRequest> requests() const;
    std::size_t requestCount() const;
    // The bytes uploaded under a server key (hex of its bytes), by offset.
    std::string file(const std::string& key) const;
    int connectionCount() const;
    // Waits until at least n requests have been read (complete or not).
    bool waitForRequests(std::size_t n, int timeoutMs) const;
    // Waits until at least n connections have been accepted: a client's
    // connect can complete before the server's accept has counted it.
    bool waitForConnections(int n, int timeoutMs) const;
    // Waits until every connection has been closed by either side.
    bool waitForIdle(int timeoutMs) const;

    // Closes the listener and every connection and joins their threads.
    void stop();

private:
    struct Connection;
    void acceptLoop();
    void serve(int fd, int index);
    Behaviour nextBehaviour(const BlockRequest& request);
    void record(BlockRequest request);
    bool pause(int ms);

    Options m_options;
    std::string m_host = "127.0.0.1";
    unsigned short m_port = 0;
    int m_listenFd = -1;
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::vector<Behaviour> m_script;
    std::size_t m_scriptPos = 0;
    std::function<Behaviour(const BlockRequest&)> m_decider;
    std::vector<BlockRequest> m_requests;
    std::map<std::string, std::string> m_files;
    std::set<int> m_openFds;
    std::vector<std::thread> m_connectionThreads;
    int m_connections = 0;
};

}  // namespace fakeservice

#endif
