// The response parser over a table of raw responses, each fed whole, one
// byte at a time and split at every position: all ways must agree.
#include "http/httpparser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using http::HTTPParser;
using http::HTTPResponse;
using http::ParseResult;

namespace {

// How feeding ended. CompleteAtClose is split from NeedMore because the parser reports both as
// "need more"; what differs is whether a close may end the body.
enum class End { Complete, Invalid, NeedMore, CompleteAtClose, TooLarge };

// Turns the value into text for failure messages. The line after the switch is reached just for a
// value outside the enumerators.
const char* endName(End end)
{
    switch (end) {
    case End::Complete: return "Complete";
    case End::Invalid: return "Invalid";
    case End::NeedMore: return "NeedMore";
    case End::CompleteAtClose: return "CompleteAtClose";
    case End::TooLarge: return "TooLarge";
    }
    return "?";
}

// A snapshot of response and parser after feeding, taken so that different ways of cutting the
// same bytes can be compared as a whole.
struct Outcome {
    // Stays so when feed() finds neither a final result nor a body that a close could end.
    End end = End::NeedMore;
    bool isValid = false;
    uint32_t statusCode = 0;
    std::string statusMessage;
    uint64_t contentLength = 0;
    std::string content;
    std::vector<std::pair<std::string, std::string>> headers;
    uint64_t consumed = 0;
    uint16_t major = 0;
    uint16_t minor = 0;

    // Compares all fields, so a new field must be added here too, or differences in it between two
    // ways of feeding go unnoticed.
    bool operator==(const Outcome& o) const
    {
        return end == o.end && isValid == o.isValid && statusCode == o.statusCode
            && statusMessage == o.statusMessage && contentLength == o.contentLength && content == o.content
            && headers == o.headers && consumed == o.consumed && major == o.major && minor == o.minor;
    }
};

// Lets the test library print an outcome on failure. Content and headers appear as sizes, since a
// body can reach 1 MiB; two outcomes may thus print alike and still differ in the bytes, the
// header text or the version.
std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    os << endName(o.end) << " valid=" << o.isValid << " " << o.statusCode << " '" << o.statusMessage
       << "' len=" << o.contentLength << " content=" << o.content.size() << " bytes consumed=" << o.consumed
       << " headers=" << o.headers.size();
    return os;
}

// Feeds raw in pieces that end at the given positions (the last piece runs
// to the end), stopping at the first result other than "need more"; a body
// that runs until close is then ended as the connection's close would.
Outcome feed(const std::string& raw, const std::vector<std::size_t>& cuts)
{
    // One parser and one response serve all pieces, because the state between reads is what the
    // splits put to the test. The second argument is the cap that the tests on large bodies expect
    // for the content.
    HTTPParser parser(false, 1048576);
    HTTPResponse response;
    ParseResult result = ParseResult::NeedMore;
    std::size_t begin = 0;
    // The end of raw is added as the last cut, so no cuts at all means one read of everything.
    // Cuts are expected in rising order.
    std::vector<std::size_t> ends(cuts);
    ends.push_back(raw.size());
    for (std::size_t end : ends) {
        // Skips a cut that lies before what was already fed, which would make the length below
        // wrap around. A cut equal to begin passes and feeds an empty read, as cut 0 does.
        if (end < begin)
            continue;
        parser.setReadBuffer(raw.data() + begin, end - begin);
        result = parser.parse(response);
        begin = end;
        // Bytes after a final result are not offered to the parser, so consumed tells where the
        // response ended.
        if (result != ParseResult::NeedMore)
            break;
    }
    Outcome out;
    // A final result is taken as it is; the question about a close is put just when the parser
    // still wants more.
    if (result == ParseResult::Complete) {
        out.end = End::Complete;
    } else if (result == ParseResult::Invalid) {
        out.end = End::Invalid;
    } else if (result == ParseResult::TooLarge) {
        out.end = End::TooLarge;
    } else if (parser.isParsingContentUntilClose()) {
        // Must come before the fields are copied below, since ending the body can still change the
        // response, such as its validity.
        parser.finishContentUntilClose(response);
        out.end = End::CompleteAtClose;
    }
    out.isValid = response.isValid;
    out.statusCode = response.statusCode;
    out.statusMessage = response.statusMessage;
    out.contentLength = response.contentLength;
    out.content = response.content;
    out.headers.assign(response.headers.begin(), response.headers.end());
    // Counts bytes the parser took, not bytes offered: a response followed by two spare bytes in
    // the same read leaves those two out.
    out.consumed = parser.bytesTotalRead();
    out.major = response.versionMajor;
    out.minor = response.versionMinor;
    return out;
}

// One row of the table: raw bytes and the outcome they must give, whichever way they are cut.
struct Case {
    const char* name;
    std::string raw;
    End end;
    uint32_t statusCode;
    std::string statusMessage;
    std::string content;
    // Bytes the parser takes; npos: all of them.
    std::size_t consumed = std::string::npos;
    // Empty means that the headers are not compared, not that none are expected. Where given, they
    // stand in table order, with the newest name first.
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// Makes n bytes of the alphabet over and over, so s[27] is 'b'. Neighbouring bytes differ and
// neither 8192 nor 1048576 is a multiple of 26, so a piece lost, repeated or shifted at those
// sizes changes the content.
std::string big(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Its 26 letters make the chunk size 1A, a number with a hexadecimal letter, which the rows write
// in both cases.
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";

// Builds the table anew on each call. Rows come in groups: line ends, status lines, lengths,
// chunks, bodies until close and header lines. Many come as neighbours on either side of a limit,
// such as codes 599 and 600 or chunk sizes of 16 and 17 digits, so that moving a limit by one
// breaks a row.
std::vector<Case> cases()
{
    // The longest header name the rows accept; the row after it adds one more N and must fail.
    const std::string longName(1024, 'N');
    // Kept in a variable because its row derives consumed from the size: the first length, 3,
    // counts, so "abc" is the body and the 2 bytes "de" are left.
    const std::string twoLengths = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length: 5\r\n\r\nabcde";
    // Rows with a broken status line, or with just an interim answer, still expect 200 and "OK":
    // these are the values a response holds until a final status line is accepted. "code 600"
    // therefore expects 200, while "length with letter" expects 201, as its status line was good
    // and the fault came later. A transfer coding other than plain "chunked" is not decoded: the
    // length decides if there is one, and otherwise the body runs until close, chunk sizes
    // included.
    std::vector<Case> c = {
        {"crlf", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", End::Complete, 200, "OK", "hello",
         std::string::npos, {{"Content-Length", "5"}}},
        {"lf only", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello", End::Complete, 200, "OK", "hello"},
        {"lf cr", "HTTP/1.1 200 OK\n\rContent-Length: 5\n\r\n\rhello", End::Complete, 200, "OK", "hello"},
        {"cr only", "HTTP/1.1 200 OK\rContent-Length: 5\r\rhello", End::Complete, 200, "OK", "hello"},
        {"reason with spaces", "HTTP/1.0 404 Not  Found \r\nContent-Length: 0\r\n\r\n", End::Complete, 404,
         "Not  Found ", ""},
        {"empty reason", "HTTP/1.1 500 \r\nContent-Length: 0\r\n\r\n", End::Complete, 500, "", ""},
        {"204 ignores length", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", End::Complete, 204,
         "No Content", ""},
        {"205", "HTTP/1.1 205 Reset\r\nContent-Length: 3\r\n\r\n", End::Complete, 205, "Reset", ""},
        {"304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 3\r\n\r\n", End::Complete, 304, "Not Modified", ""},
        // Interim answers are skipped, headers and all; the final one counts.
        {"100 alone waits for the final answer", "HTTP/1.1 100 Continue\r\n\r\n", End::NeedMore, 200, "OK", ""},
        {"100 then 500",
         "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 500 Internal\r\nContent-Length: 3\r\n\r\nbad",
         End::Complete, 500, "Internal", "bad", std::string::npos, {{"Content-Length", "3"}}},
        {"199 with a length, then 204", "HTTP/1.1 199 X\r\nContent-Length: 3\r\n\r\nHTTP/1.1 204 No\r\n\r\n",
         End::Complete, 204, "No", ""},
        {"two interim answers, lf only",
         "HTTP/1.1 100 Continue\n\nHTTP/1.1 102 Processing\n\nHTTP/1.1 201 Made\nContent-Length: 2\n\nok",
         End::Complete, 201, "Made", "ok"},
        {"broken status line after an interim one", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 2x0 OK\r\n\r\n",
         End::Invalid, 200, "OK", ""},
        // A status code is three digits, 100 to 599; version numbers do not wrap.
        {"code of five digits", "HTTP/1.1 65736 OK\r\nContent-Length: 0\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"code of four digits", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"code of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"code 099", "HTTP/1.1 099 OK\r\nContent-Length: 0\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"code 600", "HTTP/1.1 600 OK\r\nContent-Length: 0\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"code 599", "HTTP/1.1 599 Odd\r\nContent-Length: 0\r\n\r\n", End::Complete, 599, "Odd", ""},
        {"version beyond 16 bits", "HTTP/65537.65536 200 OK\r\nContent-Length: 0\r\n\r\n", End::Invalid, 200,
         "OK", ""},
        {"version of four digits", "HTTP/1.1000 200 OK\r\nContent-Length: 0\r\n\r\n", End::Invalid, 200, "OK",
         ""},
        {"version of three digits", "HTTP/999.999 200 OK\r\nContent-Length: 0\r\n\r\n", End::Complete, 200, "OK",
         ""},
        {"no reason", "HTTP/1.1 200\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"starts with empty line", "\r\nHTTP/1.1 200 OK\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"lower-case protocol", "http/1.1 200 OK\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"two spaces before code", "HTTP/1.1  200 OK\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"version without minor", "HTTP/1 200 OK\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"tab in reason", "HTTP/1.1 200 O\tK\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"length with spaces", "HTTP/1.1 200 OK\r\nContent-Length:  3  \r\n\r\nabc", End::Complete, 200, "OK",
         "abc", std::string::npos, {{"Content-Length", " 3  "}}},
        {"length with letter", "HTTP/1.1 201 Created\r\nContent-Length: 1a\r\n\r\nabc", End::Invalid, 201, "Created",
         ""},
        {"length with plus", "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc", End::Invalid, 200, "OK", ""},
        {"length negative", "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\nabc", End::Invalid, 200, "OK", ""},
        {"length empty", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nabc", End::Invalid, 200, "OK", ""},
        {"length too large", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", End::Invalid, 200,
         "OK", ""},
        {"length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", End::Complete, 200, "OK", ""},
        {"first length counts", twoLengths, End::Complete, 200, "OK", "abc", twoLengths.size() - 2,
         {{"Content-Length", "3"}, {"content-length", "5"}}},
        {"body incomplete", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", End::NeedMore, 200, "OK",
         std::string("abc") + std::string(7, '\0')},
        {"chunked in capitals",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n1A\r\n" + kAlphabet + "\r\n0\r\n\r\n", End::Complete,
         200, "OK", kAlphabet},
        {"chunk size lower case",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\n" + kAlphabet + "\r\n0\r\n\r\n",
         End::Complete, 200, "OK", kAlphabet},
        {"chunks joined",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n\r\n2 \t\r\nde\r\n0\r\n\r\n",
         End::Complete, 200, "OK", "abcde"},
        {"only the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", End::Complete,
         200, "OK", ""},
        {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\n\r\n",
         End::Invalid, 200, "OK", ""},
        {"trailer after last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: y\r\n\r\n",
         End::Invalid, 200, "OK", ""},
        {"chunk size of 16 digits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000001\r\nx\r\n0\r\n\r\n", End::Complete,
         200, "OK", "x"},
        {"chunk size of 17 digits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000000000000001\r\nx\r\n0\r\n\r\n", End::Invalid,
         200, "OK", ""},
        {"chunk data without CR LF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n0\r\n\r\n",
         End::Invalid, 200, "OK", ""},
        {"other coding first", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 4\r\n\r\nabcd",
         End::Complete, 200, "OK", "abcd"},
        {"other coding until close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc",
         End::CompleteAtClose, 200, "OK", "3\r\nabc"},
        {"until close", "HTTP/1.1 200 OK\r\nServer: t\r\n\r\nhello world", End::CompleteAtClose, 200, "OK",
         "hello world"},
        {"final LF, next byte is body", "HTTP/1.1 200 OK\r\n\nabc", End::CompleteAtClose, 200, "OK", "abc"},
        {"header name of 1024", "HTTP/1.1 200 OK\r\n" + longName + ": v\r\nContent-Length: 0\r\n\r\n",
         End::Complete, 200, "OK", "", std::string::npos, {{"Content-Length", "0"}, {longName, "v"}}},
        {"header name of 1025", "HTTP/1.1 200 OK\r\n" + longName + "N: v\r\nContent-Length: 0\r\n\r\n",
         End::Invalid, 200, "OK", ""},
        {"space before colon", "HTTP/1.1 200 OK\r\nContent-Length : 0\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"no space after colon", "HTTP/1.1 200 OK\r\nX:1\r\nContent-Length: 0\r\n\r\n", End::Complete, 200, "OK",
         "", std::string::npos, {{"Content-Length", "0"}, {"X", "1"}}},
        {"two spaces after colon", "HTTP/1.1 200 OK\r\nX:  1\r\nContent-Length: 0\r\n\r\n", End::Complete, 200,
         "OK", "", std::string::npos, {{"Content-Length", "0"}, {"X", " 1"}}},
        {"empty value", "HTTP/1.1 200 OK\r\nX:\r\nY:\nContent-Length: 0\r\n\r\n", End::Complete, 200, "OK", "",
         std::string::npos, {{"Content-Length", "0"}, {"Y", ""}, {"X", ""}}},
        {"tab in value", "HTTP/1.1 200 OK\r\nX: a\tb\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"DEL in value", "HTTP/1.1 200 OK\r\nX: a\x7f\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"high bytes in value", "HTTP/1.1 200 OK\r\nX: \xe4\xbd\xa0\r\nContent-Length: 0\r\n\r\n", End::Complete,
         200, "OK", "", std::string::npos, {{"Content-Length", "0"}, {"X", "\xe4\xbd\xa0"}}},
        {"indented line is a new header", "HTTP/1.1 200 OK\r\nA: 1\r\n \tB: 2\r\nContent-Length: 0\r\n\r\n",
         End::Complete, 200, "OK", "", std::string::npos, {{"Content-Length", "0"}, {"B", "2"}, {"A", "1"}}},
        {"separator starts a name", "HTTP/1.1 200 OK\r\n(X: 1\r\n\r\n", End::Invalid, 200, "OK", ""},
        {"status only, waiting", "HTTP/1.1 200 OK\r\n", End::NeedMore, 200, "OK", ""},
    };
    return c;
}

// Spells out what a row implies. Headers, consumed and the version are left at their defaults, as
// the check either reads the first two from the row or doesn't look at them.
Outcome expected(const Case& k)
{
    Outcome out;
    out.end = k.end;
    // A response counts as valid once it has ended, by itself or by the close; one that still
    // waits is not valid yet.
    out.isValid = k.end == End::Complete || k.end == End::CompleteAtClose;
    out.statusCode = k.statusCode;
    out.statusMessage = k.statusMessage;
    out.content = k.content;
    // Taken from the content, so a row for an unfinished body must have the full declared size:
    // "body incomplete" declares 10 and lists "abc" plus 7 zero bytes.
    out.contentLength = k.content.size();
    return out;
}

// Checks one outcome against its row, field by field, so that a failure names the field. The
// version is not checked here.
void checkAgainstTable(const Case& k, const Outcome& got, const char* how)
{
    SCOPED_TRACE(std::string(k.name) + " fed " + how);
    const Outcome want = expected(k);
    // Compares names rather than enumerators, so a failure prints words. The std::string on one
    // side makes it compare text and not pointers.
    EXPECT_EQ(endName(got.end), std::string(endName(want.end)));
    EXPECT_EQ(got.isValid, want.isValid);
    EXPECT_EQ(got.statusCode, want.statusCode);
    EXPECT_EQ(got.statusMessage, want.statusMessage);
    // A broken response may have delivered body bytes before the fault, as with the chunk holding
    // "xy" where one byte was announced, so its content is left open.
    if (k.end != End::Invalid) {
        EXPECT_EQ(got.content, want.content);
        EXPECT_EQ(got.contentLength, want.contentLength);
    }
    // Where a response stops being readable, or is still waiting, the rows state no count; the
    // tests on splits still require it to be the same for all cuts.
    if (k.end == End::Complete || k.end == End::CompleteAtClose) {
        EXPECT_EQ(got.consumed, k.consumed == std::string::npos ? k.raw.size() : k.consumed);
    }
    if (!k.headers.empty()) {
        EXPECT_EQ(got.headers, k.headers);
    }
}

} // namespace

// The table judges the whole feed, and the other ways of feeding are then compared with that
// outcome. This also covers what the rows leave open, such as the content and consumed of broken
// responses.
TEST(HTTPParser, TableFedWholeByteByByteAndAtEverySplit)
{
    for (const Case& k : cases()) {
        const Outcome whole = feed(k.raw, {});
        checkAgainstTable(k, whole, "whole");

        std::vector<std::size_t> everyByte;
        // The end itself is left out because feed() adds it: 4 bytes give the cuts 1, 2 and 3 and
        // so four reads of one byte.
        for (std::size_t i = 1; i < k.raw.size(); ++i)
            everyByte.push_back(i);
        const Outcome bytes = feed(k.raw, everyByte);
        EXPECT_EQ(bytes, whole) << k.name << " fed one byte at a time";

        // Both ends are included on purpose: cut 0 puts an empty read first, and a cut at the size
        // puts one last if the parser still wants more.
        for (std::size_t cut = 0; cut <= k.raw.size(); ++cut) {
            const Outcome split = feed(k.raw, {cut});
            EXPECT_EQ(split, whole) << k.name << " split at " << cut;
            // One failing split is enough for a row; going on could report the same fault at
            // hundreds of positions.
            if (!(split == whole))
                break;
        }
    }
}

// Bytes beyond the cap must be dropped but still read, so that the parser finds the true end of
// the response. Of 2000000 bytes, 1048576 are kept and 951424 thrown away, and the response is
// still valid.
TEST(HTTPParser, BodiesAboveTheCapAreCutAndConsumed)
{
    const std::string body = big(2000000);
    const std::string lengthDelimited = "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n" + body;
    // 1E8480 is 2000000 in hexadecimal, so the body is a single chunk that crosses the cap.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1E8480\r\n" + body
        + "\r\n0\r\n\r\n";
    const std::string untilClose = "HTTP/1.1 200 OK\r\n\r\n" + body;
    const struct {
        const char* name;
        // A reference avoids copying bodies of 2 MB; the strings above must outlive the table.
        const std::string& raw;
        End end;
    } table[] = {{"length", lengthDelimited, End::Complete},
                 {"chunked", chunked, End::Complete},
                 {"until close", untilClose, End::CompleteAtClose}};

    for (const auto& k : table) {
        SCOPED_TRACE(k.name);
        const Outcome whole = feed(k.raw, {});
        EXPECT_EQ(endName(whole.end), std::string(endName(k.end)));
        EXPECT_TRUE(whole.isValid);
        // The response reports the length it kept, not the 2000000 that the sender declared.
        EXPECT_EQ(whole.contentLength, 1048576u);
        EXPECT_EQ(whole.content, body.substr(0, 1048576));
        EXPECT_EQ(whole.consumed, k.raw.size());

        std::vector<std::size_t> everyByte;
        // Makes nearly two million cuts, so the cap is reached and passed in steps of a single
        // byte.
        for (std::size_t i = 1; i < k.raw.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(feed(k.raw, everyByte), whole) << "one byte at a time";

        // Reads of the reader's buffer size, and splits around the cap.
        std::vector<std::size_t> reads;
        // Cuts fall at multiples of 8192 and feed() adds the shorter rest at the end.
        for (std::size_t i = 8192; i < k.raw.size(); i += 8192)
            reads.push_back(i);
        EXPECT_EQ(feed(k.raw, reads), whole) << "8192-byte reads";
        // With a declared length the head is 44 bytes, so the cut at 1048576 + 45 comes one body
        // byte past the cap and the cut at 40 falls inside the length line. The last cut holds
        // back one byte: the end of the body or, for chunks, the final LF.
        for (std::size_t cut : {std::size_t(1), std::size_t(40), std::size_t(1048575), std::size_t(1048576 + 45),
                                std::size_t(1999999), k.raw.size() - 1}) {
            EXPECT_EQ(feed(k.raw, {cut}), whole) << "split at " << cut;
        }
    }
}

// Endless or huge header blocks end in TooLarge, not in memory without
// bound; blocks within the bounds parse. Fed whole and in reads of the
// reader's buffer size.
TEST(HTTPParser, HeaderBlocksAreBounded)
{
    // The rows put their header lines between head and end; the length line in end counts as one
    // more.
    const std::string head = "HTTP/1.1 200 OK\r\n";
    const std::string end = "Content-Length: 2\r\n\r\nok";
    // Numbers the names so that no two lines share one: lines(2) gives "X-0: v" and "X-1: v", each
    // with CR LF.
    auto lines = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += "X-" + std::to_string(i) + ": v\r\n";
        return s;
    };
    // An interim answer here is 25 bytes, so 5000 of them make 125000. That is far less than the 1
    // MiB value another row accepts, so a bound on bytes alone would let them pass.
    auto interim = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += "HTTP/1.1 100 Continue\r\n\r\n";
        return s;
    };
    const std::string value(1048576, 'v');
    // Shorter than the value accepted on its own, but three of them make 2100000 bytes. The pair
    // of rows shows that the bound is on the block as a whole and not on one value.
    const std::string halfValue(700000, 'w');
    // The line rows enclose the limit: 999 plus the length makes 1000, which passes, and 1001 plus
    // the length must not.
    const struct {
        const char* name;
        std::string raw;
        End end;
    } table[] = {
        {"999 lines and the length", head + lines(999) + end, End::Complete},
        {"1001 lines", head + lines(1001) + end, End::TooLarge},
        {"one value of 1 MiB", head + "X: " + value + "\r\n" + end, End::Complete},
        {"three values of 700000 bytes",
         head + "A: " + halfValue + "\r\nB: " + halfValue + "\r\nC: " + halfValue + "\r\n" + end, End::TooLarge},
        {"endless small lines", head + lines(200000), End::TooLarge},
        {"endless interim answers", interim(5000) + head + end, End::TooLarge},
        {"some interim answers", interim(20) + head + end, End::Complete},
    };
    for (const auto& k : table) {
        SCOPED_TRACE(k.name);
        // The count checked below includes the body, so it may exceed the header bound by the 2
        // bytes of "ok". For the rows that end in TooLarge it shows that the parser stopped near
        // the bound instead of reading all it was offered.
        const Outcome whole = feed(k.raw, {});
        EXPECT_EQ(endName(whole.end), std::string(endName(k.end)));
        if (k.end == End::Complete) {
            EXPECT_EQ(whole.content, "ok");
        }
        // Nothing is kept beyond the bounds.
        EXPECT_LE(whole.consumed, HTTPParser::HEADER_BLOCK_BYTES_MAX + 2);
        std::vector<std::size_t> reads;
        for (std::size_t i = 8192; i < k.raw.size(); i += 8192)
            reads.push_back(i);
        // Since consumed is part of the comparison, a block that is too large must be given up at
        // the same byte however it is cut, not at the end of whichever read crossed the bound.
        EXPECT_EQ(feed(k.raw, reads), whole) << "8192-byte reads";
    }
}

// With true as its first argument the parser refuses even a well-formed request at the first call;
// the other tests pass false to read responses.
TEST(HTTPParser, RequestParserRejectsInput)
{
    HTTPParser parser(true, 1048576);
    HTTPResponse response;
    const std::string raw = "GET / HTTP/1.1\r\n\r\n";
    parser.setReadBuffer(raw.data(), raw.size());
    EXPECT_EQ(parser.parse(response), ParseResult::Invalid);
}
