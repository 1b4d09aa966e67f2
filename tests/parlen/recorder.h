// A recording HTTP server on loopback for the uploader tests, and the
// uploader's "OnEvent" calls as plain records.
#ifndef VORLA_TESTS_PARLEN_RECORDER_H
#define VORLA_TESTS_PARLEN_RECORDER_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/http/loopback.h"
#include "tests/npapi/host.h"

namespace recorder {

// Requests as a server saw them, one per connection.
class Recorder {
public:
    Recorder(const std::string& address, uint16_t port = 80,
             std::string answer = "HTTP/1.1 201 Created\r\nContent-Length: 9\r\n\r\nstored ok")
        : server(address, port), m_answer(std::move(answer))
    {
    }
    // The behaviour uses the members below: end it before they go.
    ~Recorder() { server.stop(); }

    // The handler captures this, so the recorder must stay where it is while the server runs.
    void start(int connections = 1)
    {
        server.start(
            [this](loopback::Peer& peer, int) {
                const std::string request = peer.readRequest();
                {
                    // The lock covers the push alone, so sending the answer and waiting for the
                    // close never hold up requests().
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests.push_back(request);
                }
                // Recording comes before answering, so a client that has its answer can count on
                // finding its request in requests().
                peer.sendAll(m_answer);
                peer.waitForClose(300);
            },
            connections);
    }
    // Returns a copy made under the lock, which the caller can walk while later connections still
    // add to the list.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    loopback::Server server;

private:
    std::string m_answer;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// Keeps the line end of the last header but drops the blank line: "GET / HTTP/1.1\r\nA:
// b\r\n\r\nbody" gives "GET / HTTP/1.1\r\nA: b\r\n". hasHeaderLine needs that final line end to
// match the last header.
inline std::string headerBlock(const std::string& request)
{
    return request.substr(0, request.find("\r\n\r\n") + 2);
}

// Matches a whole line, case included: "Length: 9" is not found in "Content-Length: 9". The
// request line has no line end before it, so it never matches.
inline bool hasHeaderLine(const std::string& request, const std::string& line)
{
    return headerBlock(request).find("\r\n" + line + "\r\n") != std::string::npos;
}

struct Event {
    NPObject* uploader;
    int kind, a, b, c;
};

inline std::vector<Event> eventsOf(const nphost::PageCallback* cb)
{
    std::vector<Event> events;
    for (const auto& call : cb->calls) {
        // A call with the wrong number of values fails the test and is left out, so the result can
        // be shorter than cb->calls.
        if (call.size() != 5) {
            ADD_FAILURE() << "OnEvent called with " << call.size() << " values";
            continue;
        }
        events.push_back(Event{call[0].objectValue, call[1].intValue, call[2].intValue,
                               call[3].intValue, call[4].intValue});
        // Starts at 1 because value 0 is the object. A wrong type fails the test but keeps the
        // event in the list.
        for (size_t i = 1; i < 5; ++i)
            EXPECT_EQ(call[i].type, NPVariantType_Int32);
    }
    return events;
}

// Whether an event other than progress (kind 2) has come: the exchange's end.
inline bool finalEventCame(const nphost::PageCallback* cb)
{
    for (const Event& e : eventsOf(cb))
        if (e.kind != 2)
            return true;
    return false;
}

}  // namespace recorder

#endif
