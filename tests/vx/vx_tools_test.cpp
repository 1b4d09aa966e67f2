/*
 * Checks the CTools text helpers and the Url parser against tables of inputs and expected results.
 * The number conversions return success and write the value through a reference, and both are
 * compared, for refused input too. The tables hold the rules at the edges: where reading stops,
 * what is refused and which number is the last one to fit. A change in the helpers that moves such
 * an edge shows up as the failing row's input.
 */
#include "vx/vx_tools.h"
#include "vx/vx_url.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

using vx::CTools;

namespace {

TEST(CTools, Strip)
{
    // Spaces and control bytes go from both ends, while the space inside "x y" stays. Bytes from
    // 0x80 up must stay as well, though they are negative where char is signed. The length 7 is
    // given because a plain literal would end at its first NUL.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  \r\n", ""},
        {" ab \r", "ab"},
        {std::string("\0\x01x y\x20\0", 7), "x y"},
        {"v\x80", "v\x80"},
        {"\xff ", "\xff"},
        {"", ""},
        {"abc", "abc"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        CTools::strip(s);
        EXPECT_EQ(s, c.out) << "input of " << c.in.size() << " bytes";
    }
}

TEST(CTools, DecimalConversions)
{
    // Leading blanks are skipped and reading ends at the first non-digit, so "12ab" gives 12, but
    // at least one digit is needed. The literal "\0" "5" is in two parts because "\05" would be a
    // single octal escape. Wrapped to 32 bits, 4294967496 would read as 200.
    struct Case {
        std::string in;
        bool ok;
        unsigned int value;
    } unsignedCases[] = {
        {"", false, 0},       {"x1", false, 0},  {"  42 ", true, 42},
        {"4294967295", true, 4294967295u}, {"12ab", true, 12},
        {"-1", false, 0},     {"\t7", true, 7},  {std::string("\0" "5", 2), false, 0},
        // Out of range: a wrapped number would read as another, valid one.
        {"4294967296", false, 0}, {"4294967496", false, 0}, {"42949672950", false, 0},
        {"99999999999999999999999", false, 0}, {"00000000004294967295", true, 4294967295u},
    };
    for (const auto& c : unsignedCases) {
        // Starts at a value no row expects, so a refused input must be seen to write 0 rather than
        // leave the variable alone.
        unsigned int v = 99;
        EXPECT_EQ(CTools::str2ulong(c.in, v), c.ok) << c.in;
        EXPECT_EQ(v, c.value) << c.in;
    }

    // A minus may be followed by blanks, but a plus is refused. The lowest int is written as
    // -2147483647 - 1 because 2147483648 by itself does not fit an int. Wrapped, "-4294967295"
    // would read as 1, so the range check must come before any narrowing.
    struct IntCase {
        std::string in;
        bool ok;
        int value;
    } intCases[] = {
        {"-7", true, -7}, {"+7", false, 0}, {"- 5", true, -5}, {"  12", true, 12},
        {"-", false, 0},  {"", false, 0},   {"-2147483648", true, -2147483647 - 1},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0},
        {"-2147483649", false, 0}, {"4294967296", false, 0}, {"-4294967296", false, 0},
        {"-4294967295", false, 0}, {"4294967295", false, 0},
    };
    for (const auto& c : intCases) {
        int v = 99;
        EXPECT_EQ(CTools::str2int(c.in, v), c.ok) << c.in;
        EXPECT_EQ(v, c.value) << c.in;
    }

    EXPECT_EQ(CTools::ulong2str(0), "0");
    EXPECT_EQ(CTools::ulong2str(4294967295ul), "4294967295");
    EXPECT_EQ(CTools::ulong2str(18446744073709551615ul), "18446744073709551615");
    // The buffer has room for the 20 digits of the largest 64-bit number and the terminator.
    char out[24] = "junk";
    CTools::ulong2str(1024, out);
    EXPECT_STREQ(out, "1024");
    CTools::ulong2str(5, nullptr); // writes nothing, does not crash
}

TEST(CTools, HexConversions)
{
    // The prefix is optional but needs a digit after it. Reading ends at the first non-hex
    // character, so " 1a;ext" gives 26. The limit is on the value, not the length: sixteen digits
    // with leading zeros pass, while the nine of "1ffffffff" do not.
    struct Case {
        std::string in;
        bool ok;
        unsigned int value;
    } cases[] = {
        {"0x1A", true, 26},   {" 1a;ext", true, 26}, {"g", false, 0},     {"", false, 0},
        {"0x", false, 0},     {"FFFFFFFF", true, 0xffffffffu},          {"100000000", false, 0},
        {"0x00000000ffffffff", true, 0xffffffffu}, {"1ffffffff", false, 0},
        {"0", true, 0},       {"a\r\n", true, 10},   {"0X10", true, 16},
    };
    for (const auto& c : cases) {
        unsigned int v = 99;
        EXPECT_EQ(CTools::hexstr2ulong(c.in, v), c.ok) << c.in;
        EXPECT_EQ(v, c.value) << c.in;
    }

    // The zero byte must give "00": two lower-case digits per byte, without which the text could
    // not be split back into bytes. A count of 0 or below gives an empty text.
    const unsigned char bytes[] = {0x00, 0xab, 0x7f};
    EXPECT_EQ(CTools::byte2hexstr(bytes, 2), "00ab");
    EXPECT_EQ(CTools::byte2hexstr(bytes, 3), "00ab7f");
    EXPECT_EQ(CTools::byte2hexstr(bytes, 0), "");
    EXPECT_EQ(CTools::byte2hexstr(bytes, -1), "");
}

TEST(CTools, HexToBytes)
{
    // n counts bytes to write, not digits. Decoding ends at the first pair that is incomplete or
    // not hex and keeps what came before: "0A0" gives one byte. As for the OR-ing, 0x10 | 0x20 is
    // 0x30, the character '0'.
    struct Case {
        const char* hex;
        unsigned int n;
        std::vector<unsigned char> out;
    } cases[] = {
        {"0A0b", 2, {0x0a, 0x0b}},
        {"0A0", 2, {0x0a}},
        {"ffee", 8, {0xff, 0xee}}, // n beyond the text stops at its end
        {"", 4, {}},
        {"zz00", 2, {}},
        {"0g", 1, {}},
        // Bytes that only look like digits after OR-ing 0x20 are refused.
        {"\x10\x11", 1, {}},
        {"0A\x46\x46", 2, {0x0a, 0xff}},
        {"0A\x19\x10", 2, {0x0a}},
    };
    for (const Case& c : cases) {
        unsigned char out[8] = {};
        const int written = CTools::hexstr2byte(c.hex, c.n, out);
        // Has to be an ASSERT, since the next line uses the count as the end of a range in out.
        ASSERT_EQ(written, static_cast<int>(c.out.size())) << c.hex;
        EXPECT_EQ(std::vector<unsigned char>(out, out + written), c.out) << c.hex;
    }
}

// An odd-length text ending exactly at an allocation boundary: decoding must
// stop at the terminator without reading the byte behind it (ASan watches).
TEST(CTools, HexToBytesStopsAtTerminator)
{
    // Four bytes would need eight digits. The pair "ab" gives 0xab, then 'c' meets the terminator,
    // so one byte is written.
    std::vector<char> text = {'a', 'b', 'c', '\0'};
    unsigned char out[4] = {};
    EXPECT_EQ(CTools::hexstr2byte(text.data(), 4, out), 1);
    EXPECT_EQ(out[0], 0xab);
    EXPECT_EQ(CTools::hexstr2byte(nullptr, 4, out), 0);
}

TEST(CTools, Split)
{
    // A separator closes a piece, so one at the end adds no empty piece, while leading or doubled
    // ones do. An empty separator leaves the text whole, and an empty text gives no pieces.
    struct Case {
        std::string text, sep;
        std::list<std::string> pieces;
    } cases[] = {
        {"a\nb\n", "\n", {"a", "b"}},
        {"\n\nx", "\n", {"", "", "x"}},
        {"a\r\nb", "\r\n", {"a", "b"}},
        {"abc", "", {"abc"}},
        {"", "\n", {}},
        {"", "", {}},
        {"a::b::::c", "::", {"a", "b", "", "c"}},
        {"::", "::", {""}},
        {"abc", "x", {"abc"}},
    };
    for (const Case& c : cases) {
        // The entry put in beforehand must survive: splitString appends to the list and does not
        // clear it.
        std::list<std::string> out = {"kept"};
        CTools::splitString(c.text, c.sep, out);
        std::list<std::string> expected = c.pieces;
        expected.push_front("kept");
        EXPECT_EQ(out, expected) << c.text;

        std::list<std::string> fromRange;
        CTools::splitString(c.text.data(), c.text.data() + c.text.size(), c.sep, fromRange);
        EXPECT_EQ(fromRange, c.pieces) << c.text;
    }
}

TEST(Url, Table)
{
    // A missing port is 0, not the protocol's default. A colon without digits after it stays in
    // the host, and so does a user without a password. The protocol comes out in lower case, and a
    // text without "://" is taken as path and query.
    struct Case {
        std::string text;
        std::string protocol, host;
        unsigned short port;
        std::string path, query, anchor, user, password;
    } cases[] = {
        {"http://10.0.0.1:8080/cgi-bin/zunCreatefile", "http", "10.0.0.1", 8080,
         "/cgi-bin/zunCreatefile", "", "", "", ""},
        {"http://10.0.0.2/zun_handler?a=1#top", "http", "10.0.0.2", 0, "/zun_handler", "a=1", "top",
         "", ""},
        {"example", "", "", 0, "example", "", "", "", ""},
        {"http://h", "http", "h", 0, "/", "", "", "", ""},
        {"http://h:", "http", "h:", 0, "/", "", "", "", ""},
        {"HTTP://u:p@host:81/x", "http", "host", 81, "/x", "", "", "u", "p"},
        {"http://u@host/x", "http", "u@host", 0, "/x", "", "", "", ""},
        {"http://host:abc/", "http", "host:abc", 0, "/", "", "", "", ""},
        {"http://host:70000/", "http", "host", 70000 & 0xffff, "/", "", "", "", ""},
        {"ftp://f/a?q#", "ftp", "f", 0, "/a", "q", "", "", ""},
        {"/path/only?x=y", "", "", 0, "/path/only", "x=y", "", "", ""},
        {"a/b:c", "", "", 0, "a/b:c", "", "", "", ""},
        {"", "", "", 0, "/", "", "", "", ""},
    };
    for (const Case& c : cases) {
        const vx::Url url(c.text);
        EXPECT_EQ(url.protocol(), c.protocol) << c.text;
        EXPECT_EQ(url.host(), c.host) << c.text;
        EXPECT_EQ(url.port(), c.port) << c.text;
        EXPECT_EQ(url.path(), c.path) << c.text;
        EXPECT_EQ(url.query(), c.query) << c.text;
        EXPECT_EQ(url.anchor(), c.anchor) << c.text;
        EXPECT_EQ(url.user(), c.user) << c.text;
        EXPECT_EQ(url.password(), c.password) << c.text;
    }

    vx::Url copy;
    // A default Url has an empty path, unlike one parsed from an empty text, whose path is "/".
    EXPECT_EQ(copy.path(), "");
    // The temporary dies at the end of this statement, so the copy must hold its own text.
    copy = vx::Url("http://h:1/p");
    EXPECT_EQ(copy.host(), "h");
    EXPECT_EQ(copy.port(), 1);
    EXPECT_EQ(vx::Url::PROTOCOL_HTTP, "http");
    EXPECT_EQ(vx::Url::PROTOCOL_FTP, "ftp");
}

} // namespace
