// libFuzzer target for the reply parser. The first input byte picks a split
// point; the rest is a reply fed whole, at that split and byte by byte. The
// callback traces must agree, and a client that consumes at random must not
// break the parser's memory bounds.
#include "reply_trace.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class GreedyClient : public vxtest::TraceClient {
public:
    explicit GreedyClient(uint8_t seed) : m_seed(seed) {}
    unsigned int OnHTTPGetBodyData(const char*, unsigned int len) override
    {
        m_seed = static_cast<uint8_t>(m_seed * 37 + 11);
        return len == 0 ? 0 : m_seed % (len + 1);
    }

private:
    uint8_t m_seed;
};

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "reply fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto whole = vxtest::traceWhole(reply);
    if (!reply.empty()) {
        const std::size_t cut = 1 + data[0] % reply.size();
        if (cut < reply.size())
            check(vxtest::traceOf(reply, {cut}) == whole, "split trace differs");
        check(vxtest::traceByteByByte(reply) == whole, "byte-by-byte trace differs");
    }

    GreedyClient greedy(data[0]);
    std::size_t from = 0;
    while (from < reply.size()) {
        const std::size_t piece = 1 + (from * 7 + data[0]) % 64;
        vxtest::feed(greedy, reply.substr(from, piece));
        from += piece;
        check(greedy.protocol.m_response.heldBytes() <= reply.size(), "held more than was fed");
    }
    return 0;
}
