#include "reply_trace.h"

#include "vx/vx_httpProtocol.h"

#include <gtest/gtest.h>
#include <prerror.h>

#include <stdexcept>
#include <string>
#include <vector>

using vxtest::TraceClient;
using vxtest::traceByteByByte;
using vxtest::traceOf;
using vxtest::traceWhole;
using Trace = std::vector<std::string>;

namespace {

// A socket that records what it was asked to send.
struct RecordingSocket {
    // Answering the full length tells the caller that everything went out. SendRequest takes this
    // type and the unrelated FailingSocket below alike, so a Send of this shape is all that a
    // socket needs here.
    int Send(const char* buf, unsigned int len)
    {
        ++sends;
        sent.append(buf, len);
        return static_cast<int>(len);
    }
    // Counted apart from the bytes, so a test can tell one send of the whole head from several,
    // and a refused request from an empty one.
    int sends = 0;
    std::string sent;
};

// --- request head ----------------------------------------------------------

TEST(HttpRequest, RegistrationHeadIsSortedWithHostAndLength)
{
    TraceClient client;
    vx::CHTTPProtocol& http = client.protocol;
    http.Reset();
    // Added in the order the registration step adds them, not sorted.
    http.m_header.AddHeader(vx::CHTTPHeader::Content_Type, "multipart/form-data; boundary=b1");
    http.m_header.AddHeader(vx::CHTTPHeader::Accept, "*/*");
    http.m_header.AddHeader(vx::CHTTPHeader::Cookie, "uin=1; sid=2");
    http.m_header.AddHeader(vx::CHTTPHeader::Connection, "Keep-Alive");
    http.m_header.AddHeader(vx::CHTTPHeader::Cache_Control, "no-cache");
    http.m_header.AddHeader(vx::CHTTPHeader::User_Agent, "HVZUNPlugin");
    // The URL carries three things to be sorted out: the port, which does not reach the Host line,
    // the query, which stays in the request line, and the anchor "#top", which is dropped.
    http.PutRequest("POST", "http://10.0.0.1:8080/cgi-bin/zunCreatefile?a=1#top");

    RecordingSocket socket;
    ASSERT_TRUE(http.SendRequest(socket, 0));
    EXPECT_EQ(socket.sends, 1);
    // Content-Length and Host were not added above: the first comes from SendRequest's second
    // argument, the second from the URL. Both must land in their sorted places, so
    // "Content-Length" stands between "Connection" and "Content-Type".
    EXPECT_EQ(socket.sent,
              "POST /cgi-bin/zunCreatefile?a=1 HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "Cache-Control: no-cache\r\n"
              "Connection: Keep-Alive\r\n"
              "Content-Length: 0\r\n"
              "Content-Type: multipart/form-data; boundary=b1\r\n"
              "Cookie: uin=1; sid=2\r\n"
              "Host: 10.0.0.1\r\n"
              "User-Agent: HVZUNPlugin\r\n"
              "\r\n");

    // The next request through the same object after Reset.
    http.Reset();
    // A bare path names no host, so the head has no Host line. The missing Accept, Cookie and
    // other lines show that Reset dropped the headers of the request before.
    http.PutRequest("GET", "/plain/path");
    std::string head;
    http.GetHttpRequestHead(head, 1234);
    EXPECT_EQ(head, "GET /plain/path HTTP/1.1\r\nContent-Length: 1234\r\n\r\n");

    http.Reset();
    // An empty URL still needs a target in the request line and becomes "/".
    http.PutRequest("GET", "");
    head.clear();
    http.GetHttpRequestHead(head, 0);
    EXPECT_EQ(head, "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");

    http.Reset();
    // The scheme is recognised in upper case, the host keeps its spelling, and a URL that ends
    // after the host asks for "/".
    http.PutRequest("GET", "HTTP://Example.org");
    head.clear();
    http.GetHttpRequestHead(head, 0);
    EXPECT_EQ(head, "GET / HTTP/1.1\r\nContent-Length: 0\r\nHost: Example.org\r\n\r\n");
}

TEST(HttpRequest, LineBreaksAndNulAreRefusedWithNothingSent)
{
    // The explicit length of 3 keeps the NUL and the "b" behind it; built from the literal alone,
    // the string would end after "a".
    const std::string nul("a\0b", 3);
    struct Case {
        const char* what;
        std::string method, url, name, value;
    } cases[] = {
        {"CR LF in method", "GET\r\nX-Evil: 1", "http://h/", "Accept", "*/*"},
        {"LF in url", "GET", "http://h/a\nHost: evil", "Accept", "*/*"},
        {"CR in url anchor", "GET", "http://h/a#x\ry", "Accept", "*/*"},
        {"NUL in url", "GET", "http://h/" + nul, "Accept", "*/*"},
        {"CR LF in value", "GET", "http://h/", "Cookie", "a=1\r\nX-Evil: 1"},
        {"NUL in value", "GET", "http://h/", "Cookie", nul},
        {"LF in name", "GET", "http://h/", "X\nY", "1"},
    };
    // The bad text goes in through AddHeader or PutRequest, but the refusal is looked for at
    // SendRequest, the last point before bytes leave.
    for (const Case& c : cases) {
        TraceClient client;
        client.protocol.m_header.AddHeader(c.name, c.value);
        client.protocol.PutRequest(c.method, c.url);
        RecordingSocket socket;
        // NSPR keeps the last error per thread, so it is cleared here; otherwise the code left by
        // the previous case would satisfy the check below.
        PR_SetError(0, 0);
        EXPECT_FALSE(client.protocol.SendRequest(socket, 10)) << c.what;
        EXPECT_EQ(socket.sends, 0) << c.what;
        EXPECT_EQ(PR_GetError(), PR_INVALID_ARGUMENT_ERROR) << c.what;

        // A clean request through the same object is sent again.
        client.protocol.Reset();
        // This passes only if Reset forgot the refused method, URL and header alike. The socket is
        // the one from the refused attempt, so its count goes from 0 to 1.
        client.protocol.PutRequest("GET", "http://h/");
        EXPECT_TRUE(client.protocol.SendRequest(socket, 0)) << c.what;
        EXPECT_EQ(socket.sends, 1) << c.what;
    }
}

TEST(HttpRequest, FailedSendAnswersFalse)
{
    struct FailingSocket {
        // Fails like a broken connection: -1 and no bytes taken.
        int Send(const char*, unsigned int) { return -1; }
    } socket;
    TraceClient client;
    client.protocol.PutRequest("GET", "http://h/");
    EXPECT_FALSE(client.protocol.SendRequest(socket, 0));
}

// --- reply parser: split invariance ------------------------------------------

struct ReplyCase {
    // Printed when a case fails, since the loop over the table gives no other hint which reply it
    // was.
    const char* name;
    std::string reply;
    // Events in TraceClient's wording. Neighbouring body pieces are merged there, so one "body"
    // entry stands for the whole run however it was cut.
    Trace expected;
};

// The traces differ by how the body is delimited. With a Content-Length, "length" comes before the
// body and "end" after its last byte; a length of 0 gives no "end". A chunked reply has its
// "length" after the body, as the sum of the chunks (5 + 3 = 8), and no "end". Headers are listed
// in sorted order, not in the order received.
std::vector<ReplyCase> replyTable()
{
    // On chunk sizes, leading zeros do not count towards the eight digits: "00000000A" has nine
    // characters and is read as 10, while "100000000" is refused; it is 2^32 and would be 0 in 32
    // bits. A length of 2147483647 is accepted, but "end" stays out because only 2 of those bytes
    // came.
    return {
        {"length-delimited",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
         {"status 200 [OK]", "headers [Content-Length=5] [Content-Type=text/plain]", "length 5",
          "body hello", "end"}},
        {"length zero",
         "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n",
         {"status 204 [No Content]", "headers [Content-Length=0]", "length 0"}},
        {"bytes behind the body are not consumed",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef",
         {"status 200 [OK]", "headers [Content-Length=3]", "length 3", "body abc", "end"}},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
         "5;name=value\r\nhello\r\n3\r\nabc\r\n0\r\nX-Trailer: t\r\n\r\n",
         {"status 200 [OK]", "headers [Transfer-Encoding=Chunked]", "body helloabc", "length 8"}},
        {"chunked, leading zeros and upper-case digits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000000A\r\n0123456789\r\n0\r\n\r\n",
         {"status 200 [OK]", "headers [Transfer-Encoding=chunked]", "body 0123456789",
          "length 10"}},
        {"leading blank line",
         "\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
         {"status 200 [OK]", "headers [Content-Length=2]", "length 2", "body hi", "end"}},
        {"lines without a reason phrase are skipped",
         "HTTP/1.1 200\r\nnoblank\r\n\r\nHTTP/1.0 404 Not  Found \r\n\r\n",
         {"status 404 [Not  Found]", "headers"}},
        {"bad code",
         "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nhi",
         {"error -1"}},
        // 4294967496 is 200 once wrapped to 32 bits.
        {"code out of range",
         "HTTP/1.1 4294967496 OK\r\nContent-Length: 2\r\n\r\nhi",
         {"error -1"}},
        {"bad chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\nxy\r\n0\r\n\r\n",
         {"status 200 [OK]", "headers [Transfer-Encoding=chunked]", "body abc", "error -1"}},
        {"chunk size over eight digits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nabc\r\n",
         {"status 200 [OK]", "headers [Transfer-Encoding=chunked]", "error -1"}},
        {"bad content length",
         "HTTP/1.1 200 OK\r\nContent-Length: x1\r\n\r\nhi",
         {"status 200 [OK]", "headers [Content-Length=x1]", "error -1"}},
        {"content length over INT32_MAX",
         "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nhi",
         {"status 200 [OK]", "headers [Content-Length=2147483648]", "error -1"}},
        {"content length of INT32_MAX",
         "HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\nhi",
         {"status 200 [OK]", "headers [Content-Length=2147483647]", "length 2147483647",
          "body hi"}},
        {"no length: body without length or end",
         "HTTP/1.1 200 OK\r\ncontent-length: 2\r\nX: a:b\r\nnocolon\r\n\r\nhi",
         {"status 200 [OK]", "headers [X=a:b] [content-length=2]", "body hi"}},
        {"a list of codings is not chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, x\r\n\r\n2\r\nhi\r\n",
         {"status 200 [OK]", "headers [Transfer-Encoding=chunked, x]", "body 2\r\nhi\r\n"}},
        {"chunked wins over a content length",
         "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
         {"status 200 [OK]", "headers [Content-Length=4] [Transfer-Encoding=chunked]", "body hi",
          "length 2"}},
        // Interim replies say nothing about the request's outcome: skipped
        // with their headers, the final reply is the answer.
        {"100 Continue, then the reply",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
         {"status 200 [OK]", "headers [Content-Length=2]", "length 2", "body hi", "end"}},
        {"interim replies with headers, then a chunked reply",
         "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
         "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\nContent-Length: 9\r\n\r\n"
         "HTTP/1.1 199 Whatever\r\n\r\n"
         "HTTP/1.1 201 Made\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
         {"status 201 [Made]", "headers [Transfer-Encoding=chunked]", "body hi", "length 2"}},
        {"an interim reply alone is no answer",
         "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n",
         {}},
        {"interim, then a failure",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         {"status 404 [Not Found]", "headers [Content-Length=0]", "length 0"}},
        {"interim, then a bad code",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 x20 OK\r\n\r\n",
         {"error -1"}},
        {"repeated header keeps the last value",
         "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length:  1 \r\n\r\nx",
         {"status 200 [OK]", "headers [Content-Length=1]", "length 1", "body x", "end"}},
    };
}

TEST(HttpReply, SameTraceWholeByteByByteAndAtEverySplit)
{
    for (const ReplyCase& c : replyTable()) {
        // The whole reply is checked against the table first; the split runs are then compared
        // with this trace, so a wrong expectation and a dependence on splitting show up as
        // different failures.
        const Trace whole = traceWhole(c.reply);
        EXPECT_EQ(whole, c.expected) << c.name;
        EXPECT_EQ(traceByteByByte(c.reply), whole) << c.name;
        // Cuts run from 1 to size - 1, so both pieces hold at least one byte and each inner
        // position is tried once, also between CR and LF and inside numbers. The ASSERT ends the
        // test at the first bad split instead of reporting hundreds.
        for (std::size_t cut = 1; cut < c.reply.size(); ++cut)
            ASSERT_EQ(traceOf(c.reply, {cut}), whole) << c.name << ", split at " << cut;
    }
}

TEST(HttpReply, StatusLineSplitOverPushesIsReportedOnce)
{
    TraceClient client;
    // The cut falls inside the code: "20" must not be reported as a status of its own.
    vxtest::feed(client, "HTTP/1.1 20");
    EXPECT_TRUE(client.trace.empty());
    // The line now ends in CR, but it is complete only with the LF, so there is still no callback.
    vxtest::feed(client, "0 OK\r");
    EXPECT_TRUE(client.trace.empty());
    vxtest::feed(client, "\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client.trace, (Trace{"status 200 [OK]", "headers [Content-Length=0]", "length 0"}));
    // Code and reason stay readable after the reply has ended, not just during the callback.
    EXPECT_EQ(client.protocol.m_response.m_status, 200u);
    EXPECT_EQ(client.protocol.m_response.m_reason, "OK");
}

TEST(HttpReply, FalseAnswerFreezesTheReply)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
    TraceClient status;
    // Each of the three clients answers false at a different callback; the trace must stop with
    // that very event although the rest of the reply is already in the same push.
    status.answerStatus = false;
    vxtest::feed(status, reply);
    EXPECT_EQ(status.trace, (Trace{"status 200 [OK]"}));

    TraceClient headers;
    headers.answerHeaders = false;
    vxtest::feed(headers, reply);
    // Bytes pushed after the refusal are dropped: they cause no callback and, as the check of
    // heldBytes shows, are not stored either.
    vxtest::feed(headers, "more");
    EXPECT_EQ(headers.trace, (Trace{"status 200 [OK]", "headers [Content-Length=2]"}));
    EXPECT_EQ(headers.protocol.m_response.heldBytes(), 0u);

    TraceClient length;
    length.answerLength = false;
    vxtest::feed(length, reply);
    EXPECT_EQ(length.trace, (Trace{"status 200 [OK]", "headers [Content-Length=2]", "length 2"}));
}

TEST(HttpReply, ResetStartsAFreshReply)
{
    TraceClient client;
    vxtest::feed(client, "HTTP/1.1 200 OK\r\nX-First: 1\r\nContent-Length: 1\r\n\r\na");
    // Reset renews the protocol only. The trace and the body counters belong to the TraceClient
    // and are cleared by hand: with consumedBody still 1, the second reply's length of 1 would
    // leave 1 - 1 = 0 bytes to take and "b" would never be consumed.
    client.protocol.Reset();
    client.trace.clear();
    client.hasLength = false;
    client.consumedBody = 0;
    vxtest::feed(client, "HTTP/1.1 201 Made\r\nContent-Length: 1\r\n\r\nb");
    // X-First is absent, so the headers of the first reply did not leak into the second.
    EXPECT_EQ(client.trace, (Trace{"status 201 [Made]", "headers [Content-Length=1]", "length 1",
                                   "body b", "end"}));
}

// A client that leaves body bytes unconsumed until it has the whole body
// sees them again, growing, and the end follows the call that took them all.
TEST(HttpReply, UnconsumedBodyIsOfferedAgain)
{
    struct Patient : TraceClient {
        unsigned int OnHTTPGetBodyData(const char* data, unsigned int len) override
        {
            offers.emplace_back(data, len);
            // Answering 0 consumes nothing, so the parser has to keep the bytes and put the next
            // push behind them. Only the full six bytes go on to the tracing base class.
            return len < 6 ? 0 : TraceClient::OnHTTPGetBodyData(data, len);
        }
        std::vector<std::string> offers;
    } client;
    vxtest::feed(client, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab");
    vxtest::feed(client, "cd");
    vxtest::feed(client, "ef");
    EXPECT_EQ(client.offers, (std::vector<std::string>{"ab", "abcd", "abcdef"}));
    EXPECT_EQ(client.trace.back(), "end");
    // Once the client took all six bytes nothing may stay behind in the buffer.
    EXPECT_EQ(client.protocol.m_response.heldBytes(), 0u);
}

// Body bytes a chunked client left for later are offered once more at the
// last chunk, also when the final line end comes in a push of its own.
TEST(HttpReply, ChunkedLeftoverSurvivesFinalLineEndInLaterPush)
{
    struct EverySecondCall : TraceClient {
        unsigned int OnHTTPGetBodyData(const char* data, unsigned int len) override
        {
            offers.emplace_back(data, len);
            // The offer was recorded just before, so the size is 1 on the first call: odd calls
            // refuse, even calls take everything.
            return (offers.size() % 2 == 1) ? 0 : TraceClient::OnHTTPGetBodyData(data, len);
        }
        std::vector<std::string> offers;
    } client;
    vxtest::feed(client, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
    vxtest::feed(client, "0\r\n");
    vxtest::feed(client, "\r\n");
    // The first offer is refused and the second taken; a third would mean that bytes already
    // consumed were offered again.
    EXPECT_EQ(client.offers, (std::vector<std::string>{"hello", "hello"}));
    // Here "length" stands before "body", the reverse of the chunked cases in the table, because
    // the refused first offer left no trace and the total was announced before the second one.
    EXPECT_EQ(client.trace, (Trace{"status 200 [OK]", "headers [Transfer-Encoding=chunked]",
                                   "length 5", "body hello"}));
    EXPECT_TRUE(client.protocol.m_response.chunkEnd());
}

TEST(HttpReply, ThrowingCallbackLeavesTheBufferConsistent)
{
    struct Thrower : TraceClient {
        bool OnHTTPGetStatus() override
        {
            // Throws before the base class runs, so a failed callback leaves no event in the
            // trace.
            if (throwOnStatus)
                throw std::runtime_error("status");
            return TraceClient::OnHTTPGetStatus();
        }
        unsigned int OnHTTPGetBodyData(const char* data, unsigned int len) override
        {
            if (throwOnBody)
                throw std::runtime_error("body");
            return TraceClient::OnHTTPGetBodyData(data, len);
        }
        bool throwOnStatus = false;
        // Set from the start because the first half throws from the body callback; the status
        // callback has its turn after the reset.
        bool throwOnBody = true;
    } client;

    // Thrown while the caller's bytes were parsed in place: nothing is held.
    vxtest::feed(client, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
    // The exception must pass through the parser to the caller of feed.
    EXPECT_THROW(vxtest::feed(client, "ab"), std::runtime_error);
    EXPECT_EQ(client.protocol.m_response.heldBytes(), 0u);
    client.throwOnBody = false;
    vxtest::feed(client, "cd");
    // The last event is the body and not "end": the "ab" that was thrown away does not count
    // towards the length of 4, so two more bytes are still due.
    EXPECT_EQ(client.trace.back(), "body cd");

    // Thrown while held bytes were offered: the held bytes stay as they were.
    client.protocol.Reset();
    client.trace.clear();
    client.throwOnStatus = true;
    vxtest::feed(client, "HTTP/1.1 2");
    // "HTTP/1.1 2" is ten characters, held because the line is not complete.
    EXPECT_EQ(client.protocol.m_response.heldBytes(), 10u);
    EXPECT_THROW(vxtest::feed(client, "00 OK\r\n"), std::runtime_error);
    // Still 10 and not 17: the seven bytes of the failed push were not kept, while those held
    // before it survived.
    EXPECT_EQ(client.protocol.m_response.heldBytes(), 10u);

    // A reset from inside a callback does not leave the buffer dangling.
    struct Resetter : TraceClient {
        bool OnHTTPGetHeaders() override
        {
            // Clears the response while the parser is in the middle of it, with the "x" still
            // waiting behind the head.
            protocol.Reset();
            return false;
        }
    } resetter;
    vxtest::feed(resetter, "HTTP/1.1 200 OK\r\n");
    vxtest::feed(resetter, "Content-Length: 1\r\n\r\nx");
    EXPECT_EQ(resetter.protocol.m_response.heldBytes(), 0u);
}

// --- reply parser: bounds ----------------------------------------------------

// Pushes filler in pieces until the parser gives up; answers the largest
// buffer capacity seen.
std::size_t pushUntilError(TraceClient& client, char filler, std::size_t total, std::size_t piece)
{
    // The loop does not look at the trace: it pushes on to the total even after the error, so a
    // buffer that grew again afterwards would be seen too. A total of 100 KiB in pieces of 4096
    // makes 25 pushes.
    const std::string block(piece, filler);
    std::size_t largest = 0;
    for (std::size_t sent = 0; sent < total; sent += piece) {
        vxtest::feed(client, block);
        largest = std::max(largest, client.protocol.m_response.bufferCapacity());
    }
    return largest;
}

TEST(HttpReply, LongLinesFailWithBoundedMemory)
{
    const std::size_t piece = 4096;
    // The limit on a line can only be tested once a piece has arrived, so the capacity may exceed
    // it, but by no more than two pieces.
    const std::size_t bound = vx::CHTTPResponse::kMaxLineLength + 2 * piece;
    struct Case {
        const char* name;
        // Brings the parser to the line under test and leaves that line open. The filler 'a' is
        // also a hex digit, so in the chunk size line it is no bad character that ends the reply.
        std::string prefix;
    } cases[] = {
        {"status line", ""},
        {"header line", "HTTP/1.1 200 OK\r\nX-Long: "},
        {"chunk size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1"},
    };
    for (const Case& c : cases) {
        TraceClient client;
        vxtest::feed(client, c.prefix);
        const std::size_t largest = pushUntilError(client, 'a', 100 * 1024, piece);
        ASSERT_FALSE(client.trace.empty()) << c.name;
        EXPECT_EQ(client.trace.back(), "error -1") << c.name;
        EXPECT_LE(largest, bound) << c.name;
        // Pieces kept coming after the error, so these two checks also say that a failed response
        // stores nothing more and does not start parsing again.
        EXPECT_EQ(client.protocol.m_response.heldBytes(), 0u) << c.name;
        EXPECT_FALSE(client.protocol.m_response.parsing()) << c.name;
    }

    // A 100 KiB line that does end with CR LF, fed whole, fails the same way.
    TraceClient whole;
    vxtest::feed(whole, "HTTP/1.1 200 OK\r\nX-Long: " + std::string(100 * 1024, 'a') + "\r\n\r\n");
    // The status line was complete and had been reported before the long line was refused, so the
    // error follows it and does not replace it.
    EXPECT_EQ(whole.trace, (Trace{"status 200 [OK]", "error -1"}));
}

TEST(HttpReply, HeaderBlockIsBounded)
{
    TraceClient client;
    std::string reply = "HTTP/1.1 200 OK\r\n";
    // Lines of 107 to 109 bytes, so it is their sum that passes the bound. The numbered names keep
    // them distinct, because a repeated header would replace the earlier value.
    for (int i = 0; reply.size() < 70 * 1024; ++i)
        reply += "X-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
    reply += "\r\n";
    vxtest::feed(client, reply);
    EXPECT_EQ(client.trace, (Trace{"status 200 [OK]", "error -1"}));
    // The limit must strike with the same events when no push is longer than one byte.
    EXPECT_EQ(traceByteByByte(reply), client.trace);
}

// A server that sends interim replies without end is refused once their
// heads pass the header-block bound, however they arrive.
TEST(HttpReply, InterimRepliesWithoutEndAreBounded)
{
    // 25 bytes, so the loop below repeats it until the flood is at least one whole interim reply
    // above the bound.
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string flood;
    while (flood.size() < vx::CHTTPResponse::kMaxHeaderBlock + interim.size())
        flood += interim;
    flood += "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    // The good reply at the end of the flood must not be reached: no status, just the error.
    EXPECT_EQ(traceWhole(flood), (Trace{"error -1"}));
    EXPECT_EQ(traceByteByByte(flood), (Trace{"error -1"}));

    // Fewer of them are still skipped.
    const std::string some = interim + interim + interim + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(traceWhole(some), (Trace{"status 200 [OK]", "headers [Content-Length=0]", "length 0"}));
}

TEST(HttpReply, HugeChunkSizeFailsWithBoundedMemory)
{
    // The first two sizes have more than eight digits. FFFFFFFF and FFFFFFFE fit 32 bits, but with
    // the two bytes of the chunk's line end added they would wrap to 1 and 0. 100001 is 1048577,
    // one byte more than 1 MiB.
    for (const char* size : {"FFFFFFFFF", "FFFFFFFFFFFFFFFFFFFF", "FFFFFFFF", "FFFFFFFE", "100001"}) {
        TraceClient client;
        vxtest::feed(client, std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") +
                                 size + "\r\n");
        // The size line alone has to fail, before any chunk data is there.
        EXPECT_EQ(client.trace.back(), "error -1") << size;
        // The 2 MiB that follow must go nowhere: the capacity may not pass 128 KiB, which is two
        // of these pieces.
        const std::size_t largest = pushUntilError(client, 'x', 2 * 1024 * 1024, 65536);
        EXPECT_EQ(client.trace.back(), "error -1") << size;
        EXPECT_LE(largest, 128u * 1024) << size;
    }
    // The largest chunk that can be held whole is still read.
    const std::size_t big = vx::CHTTPResponse::kMaxHeldBody - 2;
    // Room enough for 16 hex digits, CR LF and the closing NUL.
    char sizeLine[32];
    // Chunk sizes are written in hex, hence %zx. The 2 taken off the limit above leave room for
    // the CR LF behind the data, which is held together with it.
    std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", big);
    const std::string reply = std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") +
                              sizeLine + std::string(big, 'z') + "\r\n0\r\n\r\n";
    TraceClient client;
    for (std::size_t at = 0; at < reply.size(); at += 65536)
        vxtest::feed(client, reply.substr(at, 65536));
    // The sum of the chunks is announced last, so this event shows that the big chunk was read to
    // its end without an error.
    EXPECT_EQ(client.trace.back(), "length " + std::to_string(big));
}

TEST(HttpReply, HeldBodyIsBounded)
{
    struct Hoarder : TraceClient {
        // Never takes a byte, so all body data stays in the parser's buffer and only the parser's
        // own limit can stop it growing.
        unsigned int OnHTTPGetBodyData(const char*, unsigned int) override { return 0; }
    };
    const std::size_t piece = 65536;
    const std::size_t bound = vx::CHTTPResponse::kMaxHeldBody + 2 * piece;

    Hoarder plain;
    // Neither a length nor chunks: nothing in the head says how long the body is, so it can be
    // refused only by what is held.
    vxtest::feed(plain, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_LE(pushUntilError(plain, 'b', 3 * 1024 * 1024, piece), bound);
    EXPECT_EQ(plain.trace.back(), "error -1");

    Hoarder chunked;
    vxtest::feed(chunked, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Hex 8000 is 32768 bytes, a chunk that is acceptable alone; the limit has to count what the
    // client left from the chunks before.
    const std::string chunk = "8000\r\n" + std::string(0x8000, 'c') + "\r\n";
    std::size_t largest = 0;
    // At most 64 chunks, 2 MiB of data. The loop ends at the first error, and the trace is not
    // empty here because the head was already reported.
    for (int i = 0; i < 64 && chunked.trace.back() != "error -1"; ++i) {
        vxtest::feed(chunked, chunk);
        largest = std::max(largest, chunked.protocol.m_response.bufferCapacity());
    }
    EXPECT_EQ(chunked.trace.back(), "error -1");
    EXPECT_LE(largest, bound);
}

} // namespace
