// A reply-parser client that writes every callback into a trace, and helpers
// that feed one reply to a fresh protocol in pieces. Body bytes are traced as
// the bytes the client consumed, consecutive pieces merged, so a reply fed
// whole and one fed in any pieces give the same trace.
#ifndef VX_TESTS_REPLY_TRACE_H
#define VX_TESTS_REPLY_TRACE_H

#include "vx/vx_httpProtocol.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

class TraceClient : public vx::IHTTPClient {
public:
    TraceClient() : protocol(*this, "", vx::CHTTPProtocol::HTTP_PORT) {}

    int OnHTTPError(int error) override
    {
        add("error " + std::to_string(error));
        return 0;
    }
    bool OnHTTPGetStatus() override
    {
        add("status " + std::to_string(protocol.m_response.m_status) + " [" +
            protocol.m_response.m_reason + "]");
        return answerStatus;
    }
    bool OnHTTPGetHeaders() override
    {
        std::string line = "headers";
        for (const auto& h : protocol.m_response.m_header.headers())
            line += " [" + h.first + "=" + h.second + "]";
        add(line);
        return answerHeaders;
    }
    bool OnHTTPGetEntityLength(unsigned int length) override
    {
        add("length " + std::to_string(length));
        announced = length;
        hasLength = true;
        return answerLength;
    }
    // Consumes everything, but never past an announced length: bytes behind
    // the body stay unconsumed (they are offered again and again).
    unsigned int OnHTTPGetBodyData(const char* data, unsigned int len) override
    {
        ++bodyCalls;
        unsigned int take = len;
        if (hasLength)
            take = static_cast<unsigned int>(std::min<uint64_t>(len, announced - consumedBody));
        consumedBody += take;
        if (take > 0) {
            if (!trace.empty() && trace.back().compare(0, 5, "body ") == 0)
                trace.back().append(data, take);
            else
                add("body " + std::string(data, take));
        }
        return take;
    }
    void OnHTTPBodyEnd() override { add("end"); }

    void add(const std::string& event) { trace.push_back(event); }

    vx::CHTTPProtocol protocol;
    std::vector<std::string> trace;
    bool answerStatus = true;
    bool answerHeaders = true;
    bool answerLength = true;
    bool hasLength = false;
    uint64_t announced = 0;
    uint64_t consumedBody = 0;
    unsigned int bodyCalls = 0;
};

inline void feed(TraceClient& client, const std::string& bytes)
{
    client.protocol.m_response.m_inBuffer.Eat(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Feeds reply in pieces that end at the given offsets (ascending, each
// inside the reply), then the rest.
inline std::vector<std::string> traceOf(const std::string& reply, const std::vector<std::size_t>& cuts)
{
    TraceClient client;
    client.protocol.PutRequest("GET", "http://h/");
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        feed(client, reply.substr(from, cut - from));
        from = cut;
    }
    feed(client, reply.substr(from));
    return client.trace;
}

inline std::vector<std::string> traceWhole(const std::string& reply) { return traceOf(reply, {}); }

inline std::vector<std::string> traceByteByByte(const std::string& reply)
{
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < reply.size(); ++i)
        cuts.push_back(i);
    return traceOf(reply, cuts);
}

} // namespace vxtest

#endif
