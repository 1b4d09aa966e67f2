// The block header and reply framing, and the fake block server that the
// upload tests run against: headers built here are read back by the server,
// and each scripted answer of the server decodes as the upload step will
// see it.
#include "npzun/zunBlockProtocol.h"

#include "blockserver.h"
#include "tests/support/sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

using fakeservice::Behaviour;
using fakeservice::BlockServer;
using zunblock::Reply;

namespace {

// The SHA-1 of "abc": 40 hex digits, which become 20 bytes in a header.
const std::string kAbcSha = "a9993e364706816aba3e25717850c26c9cd0d89d";

// Builds a header in a buffer of exactly the size HeaderLength asks for. An empty result means
// that the texts were turned down, and `ok` tells the same to callers that want it apart.
std::vector<unsigned char> header(unsigned blockLength, unsigned offset, unsigned fileSize,
                                  const std::string& key, const std::string& sha,
                                  bool* ok = nullptr)
{
    const unsigned length = zunblock::HeaderLength(key, sha);
    std::vector<unsigned char> out(length);
    // A length of 0 means no header is possible. The test for it comes first, so WriteHeader is
    // not handed the data pointer of an empty vector.
    const bool written =
        length > 0 && zunblock::WriteHeader(out.data(), blockLength, offset, fileSize, key, sha);
    if (ok)
        *ok = written;
    return written ? out : std::vector<unsigned char>();
}

TEST(ZunBlockHeader, WorkedExampleByteForByte)
{
    // Key "0a0b", the file "abc" sent whole as one block.
    const std::vector<unsigned char> expected = {
        0xAB, 0xCD, 0x98, 0x76,  // magic
        0x00, 0x00, 0x03, 0xE8,  // command 1000
        0x00, 0x00, 0x00, 0x00,  // 0
        0x00, 0x00, 0x00, 0x29,  // 2 + 20 + 16 + 3 bytes follow
        0x00, 0x02, 0x0A, 0x0B,  // key
        0x00, 0x14,              // digest length 20, then the SHA-1 of "abc"
        0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E, 0x25, 0x71,
        0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D, 0x00, 0x00, 0x00, 0x03,  // file size
        0x00, 0x00, 0x00, 0x00,                                                  // offset
        0x00, 0x00, 0x00, 0x03,                                                  // block length
    };
    // 16 bytes for the first four words, 2 + 2 for the key, 2 + 20 for the digest and 12 for the
    // last three words make 54. The fourth word counts what follows it, block included: 54 - 16 +
    // 3 = 41, or 0x29.
    EXPECT_EQ(zunblock::HeaderLength("0a0b", kAbcSha), 54u);
    EXPECT_EQ(header(3, 0, 3, "0a0b", kAbcSha), expected);
    // Upper-case hex gives the same bytes.
    EXPECT_EQ(header(3, 0, 3, "0A0B", "A9993E364706816ABA3E25717850C26C9CD0D89D"), expected);
}

TEST(ZunBlockHeader, TextsThatCannotFormAHeader)
{
    // Two hex digits make one byte, so this is 65535 bytes, the most a two-byte length field can
    // say. `tooLong` is one byte more.
    const std::string longest(2 * 0xFFFF, 'a');
    const std::string tooLong(2 * 0x10000, 'a');
    struct Case {
        const char* what;
        std::string key, sha;
        unsigned length;  // HeaderLength
        bool written;
    };
    // HeaderLength looks at the number of digits and not at what they are, so texts that are not
    // hex still get 54 and are turned down by WriteHeader. The key with a NUL is built with its
    // length given, or it would end after "0a". An empty key is allowed and saves its two bytes:
    // 52.
    const Case cases[] = {
        {"odd key", "0a0", kAbcSha, 0, false},
        {"odd digest", "0a0b", kAbcSha + "0", 0, false},
        {"key not hex", "0g0b", kAbcSha, 54, false},
        {"digest not hex", "0a0b", kAbcSha.substr(0, 38) + "x9", 54, false},
        {"NUL in key", std::string("0a\0b", 4), kAbcSha, 54, false},
        {"empty key", "", kAbcSha, 52, true},
        {"longest key", longest, kAbcSha, 0xFFFF + 52, true},
        {"key too long for its field", tooLong, kAbcSha, 0, false},
        {"digest too long for its field", "0a0b", tooLong, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zunblock::HeaderLength(c.key, c.sha), c.length);
        bool ok = false;
        const auto bytes = header(10, 0, 10, c.key, c.sha, &ok);
        EXPECT_EQ(ok, c.written);
        if (c.written) {
            EXPECT_EQ(bytes.size(), c.length);
        }
    }
    // A block too long for the length word and Content-Length.
    std::vector<unsigned char> out(54);
    // Header and block together have to fit 32 bits. UINT_MAX - 53 plus 54 is one too many, while
    // UINT_MAX - 54 plus 54 is exactly UINT_MAX. WriteHeader writes just the header, so 54 bytes
    // of room are enough.
    EXPECT_FALSE(zunblock::WriteHeader(out.data(), UINT_MAX - 53, 0, UINT_MAX, "0a0b", kAbcSha));
    EXPECT_TRUE(zunblock::WriteHeader(out.data(), UINT_MAX - 54, 0, UINT_MAX, "0a0b", kAbcSha));
}

std::string be32(uint32_t v)
{
    const uint32_t n = htonl(v);
    // The length is given because the bytes may be zero, which would end a C string.
    return std::string(reinterpret_cast<const char*>(&n), 4);
}

// The 16 fixed bytes of a reply, then `tail`. The payload length is written as given and not taken
// from the tail, so a case can make the two disagree.
std::string replyBytes(uint32_t magic, uint32_t result, uint32_t payload,
                       const std::string& tail = "")
{
    return be32(magic) + be32(result) + be32(0x5A5A5A5A) + be32(payload) + tail;
}

TEST(ZunBlockReply, ChecksInOrder)
{
    const uint32_t m = zunblock::kMagic;
    struct Case {
        const char* what;
        std::string body;
        Reply::Kind kind;
        uint32_t value;  // result or next offset
    };
    // The cases follow the order of the checks: at least 16 bytes, magic, result, payload length,
    // then the payload. A refusal with a false length of 99 is therefore still a refusal. Fewer
    // than 5 payload bytes give no position; 5 are a finish flag of 0 or 1 and the next offset.
    // With 0xFFFFFFFF, a 32-bit sum of 16 plus the length would wrap to 15.
    const Case cases[] = {
        {"15 bytes", replyBytes(m, 0, 0).substr(0, 15), Reply::Malformed, 0},
        {"wrong magic", replyBytes(0xABCD9877, 0, 0), Reply::Malformed, 0},
        {"refused, checked before the length", replyBytes(m, 7, 99), Reply::Refused, 7},
        {"taken without position", replyBytes(m, 0, 0), Reply::NoPosition, 0},
        {"3-byte payload", replyBytes(m, 0, 3, "xyz"), Reply::NoPosition, 0},
        {"payload longer than said", replyBytes(m, 0, 0, "x"), Reply::Malformed, 0},
        {"payload shorter than said", replyBytes(m, 0, 5, std::string("\0\0\0\0", 4)),
         Reply::Malformed, 0},
        {"payload length wraps", replyBytes(m, 0, 0xFFFFFFFF), Reply::Malformed, 0},
        {"more, next offset", replyBytes(m, 0, 5, std::string(1, '\0') + be32(1048576)),
         Reply::More, 1048576},
        {"finished", replyBytes(m, 0, 5, std::string(1, '\1') + be32(3)), Reply::Finished, 3},
        {"finish flag 2", replyBytes(m, 0, 5, std::string(1, '\2') + be32(3)), Reply::Malformed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = zunblock::DecodeReply(reinterpret_cast<const unsigned char*>(c.body.data()),
                                              unsigned(c.body.size()));
        EXPECT_EQ(r.kind, c.kind);
        // `result` is looked at for a refusal and `nextOffset` for an accepted block; for the
        // other kinds the table's value is just a filler.
        if (c.kind == Reply::Refused) {
            EXPECT_EQ(r.result, c.value);
        }
        if (c.kind == Reply::More || c.kind == Reply::Finished) {
            EXPECT_EQ(r.nextOffset, c.value);
        }
    }
}

// A raw client for the fake server: one connection, requests one at a time.
class RawClient {
public:
    // ADD_FAILURE is used because a fatal assertion cannot stand in a constructor. The test goes
    // on with a descriptor of -1, and the destructor then has nothing to close.
    explicit RawClient(unsigned short port) : m_fd(testsupport::connectToLoopback(port))
    {
        if (m_fd < 0)
            ADD_FAILURE() << "connect failed";
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void post(const std::string& body)
    {
        const std::string request =
            "POST /zun_handler HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nHost: 127.0.0.1\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a connection closed by the server into a failed send instead of a
        // SIGPIPE that would end the test program.
        ASSERT_EQ(::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL),
                  ssize_t(request.size()));
    }
    // The reply's body; false when the connection closed or nothing came in time.
    bool reply(std::string& body, int timeoutMs = 2000)
    {
        // Starts empty on each call, so bytes read past the end of one reply are lost. Requests
        // therefore go out one at a time, each after the answer to the last.
        std::string in;
        for (;;) {
            const std::size_t headEnd = in.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::size_t cl = in.find("Content-Length: ");
                // 16 is the length of "Content-Length: "; stoul stops at the line's end.
                const std::size_t length = std::stoul(in.substr(cl + 16));
                // The 4 skips the blank line after the head. While the body is incomplete, the
                // loop reads on.
                if (in.size() >= headEnd + 4 + length) {
                    body = in.substr(headEnd + 4, length);
                    return true;
                }
            }
            pollfd p{m_fd, POLLIN, 0};
            // The timeout applies to each wait, not to the whole reply, so a server that keeps
            // sending small pieces can take longer.
            if (::poll(&p, 1, timeoutMs) <= 0)
                return false;
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            in.append(buf, std::size_t(n));
        }
    }

private:
    int m_fd = -1;
};

std::string blockRequest(const std::string& block, unsigned offset, unsigned fileSize,
                         const std::string& key = "0a0b")
{
    // The digest is that of "abc" whatever the block holds, as the whole file in these tests is
    // "abc".
    const auto h = header(unsigned(block.size()), offset, fileSize, key, kAbcSha);
    return std::string(h.begin(), h.end()) + block;
}

Reply decode(const std::string& body)
{
    return zunblock::DecodeReply(reinterpret_cast<const unsigned char*>(body.data()),
                                 unsigned(body.size()));
}

TEST(ZunBlockServer, ReadsHeadersReassemblesAndAnswersAsScripted)
{
    BlockServer server;
    // One entry is used up per request, in this order, so the nine entries line up with the nine
    // steps below.
    server.script({Behaviour::accept(), Behaviour::refuse(5), Behaviour::of(Behaviour::SameOffset),
                   Behaviour::of(Behaviour::Offset, 1), Behaviour::of(Behaviour::FinishFlag, 2),
                   Behaviour::of(Behaviour::NoPayload), Behaviour::of(Behaviour::ShortBody, 10),
                   Behaviour::of(Behaviour::GarbageBody), Behaviour::accept(150)});
    RawClient client(server.port());
    struct Step {
        const char* what;
        std::string block;
        unsigned offset;
        Reply::Kind kind;
        uint32_t value;
        unsigned bodySize;
    };
    // A body of 21 bytes is the 16 fixed ones plus flag and offset; 16 is a reply without payload,
    // and 10 is cut short. "c" is sent again at offset 2 until the last answer takes it: 2 + 1
    // reaches the file size of 3, so the reply says finished.
    const Step steps[] = {
        {"accept", "ab", 0, Reply::More, 2, 21},
        {"refuse", "c", 2, Reply::Refused, 5, 16},
        {"same offset", "c", 2, Reply::More, 2, 21},
        {"offset", "c", 2, Reply::More, 1, 21},
        {"finish flag 2", "c", 2, Reply::Malformed, 0, 21},
        {"no payload", "c", 2, Reply::NoPosition, 0, 16},
        {"short body", "c", 2, Reply::Malformed, 0, 10},
        {"garbage", "c", 2, Reply::Malformed, 0, 21},
        {"slow accept, last block", "c", 2, Reply::Finished, 3, 21},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Taken before the request goes out, so the scripted delay of 150 ms lies wholly inside
        // the measured time.
        const auto start = std::chrono::steady_clock::now();
        client.post(blockRequest(s.block, s.offset, 3));
        std::string body;
        ASSERT_TRUE(client.reply(body));
        EXPECT_EQ(body.size(), s.bodySize);
        const Reply r = decode(body);
        EXPECT_EQ(r.kind, s.kind);
        if (s.kind == Reply::Refused) {
            EXPECT_EQ(r.result, s.value);
        }
        if (s.kind == Reply::More || s.kind == Reply::Finished) {
            EXPECT_EQ(r.nextOffset, s.value);
        }
        // rfind from position 0 matches at the start alone, so this picks the steps whose name
        // begins with "slow".
        if (std::string(s.what).rfind("slow", 0) == 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
        }
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 9u);
    const auto& first = requests[0];
    EXPECT_EQ(first.requestLine, "POST /zun_handler HTTP/1.1");
    EXPECT_EQ(first.header("Host"), "127.0.0.1");
    EXPECT_TRUE(first.complete);
    EXPECT_EQ(first.problem, "");
    EXPECT_EQ(first.key, "0a0b");
    EXPECT_EQ(first.sha, kAbcSha);
    EXPECT_EQ(first.fileSize, 3u);
    EXPECT_EQ(first.offset, 0u);
    EXPECT_EQ(first.length, 2u);
    EXPECT_EQ(first.block, "ab");
    // Connections are counted from 0: the ninth request still came over the first one, so neither
    // refusals nor broken replies made the server close it.
    EXPECT_EQ(requests[8].connection, 0);
    // The block sent eight times at offset 2 was stored in the same place each time and not
    // appended.
    EXPECT_EQ(server.file("0a0b"), "abc");
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(ZunBlockServer, ClosesSilencesAndFlagsBadRequests)
{
    BlockServer server;
    // The script covers the first two requests. The two bad ones further down come after its end
    // and are still answered.
    server.script({Behaviour::of(Behaviour::CloseBeforeReply), Behaviour::of(Behaviour::Silent)});
    std::string body;
    {
        RawClient client(server.port());
        client.post(blockRequest("abc", 0, 3));
        EXPECT_FALSE(client.reply(body));  // closed
    }
    {
        RawClient client(server.port());
        client.post(blockRequest("abc", 0, 3));
        // A short wait, since running out of time is the expected result here.
        EXPECT_FALSE(client.reply(body, 200));  // nothing comes
    }
    EXPECT_TRUE(server.waitForIdle(2000));  // the silent connection ended with the client's close
    {
        RawClient client(server.port());
        std::string bad = blockRequest("abc", 0, 3);
        // Byte 15 is the lowest byte of the fourth word, which goes from 41 to 42 while 41 bytes
        // still follow it.
        bad[15] = char(bad[15] + 1);  // rest length off by one
        client.post(bad);
        ASSERT_TRUE(client.reply(body));
        // Four bytes from offset 0 against a file size of 3; the header itself agrees with the
        // body's length.
        client.post(blockRequest("abcd", 0, 3));  // runs past the file size
        ASSERT_TRUE(client.reply(body));
    }
    const auto requests = server.requests();
    // Requests that got no answer are recorded as well, so the bad ones are at 2 and 3.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].problem, "rest length disagrees with Content-Length");
    EXPECT_EQ(requests[3].problem, "block runs past the file size");
    // One for each client; the last one sent both of its requests over the same connection.
    EXPECT_EQ(server.connectionCount(), 3);
    // The "d" of the block that ran past the end did not get into the file.
    EXPECT_EQ(server.file("0a0b"), "abc");  // what was received whole, answered or not
}

}  // namespace
