// Argument letters, variant copy and comparison, text conversion, the reply
// splitter and the chooser glue, against the test browser.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "npzun/chooser.h"
#include "npzun/helper.h"
#include "plugins/npapi/instances.h"
#include "tests/npapi/letter_rule.h"
#include "tests/npzun/zun_host.h"

// The chooser stand-in: keeps the request for the test to answer.
namespace {
SelectFilesCallback g_chooserCallback = nullptr;
void* g_chooserContext = nullptr;
} // namespace

// Returns at once without opening anything, so the test decides when the answer arrives and what
// state the instance is in by then.
void SelectFilesAsync_mac(bool, SelectFilesCallback callback, void* context, void*)
{
    g_chooserCallback = callback;
    g_chooserContext = context;
}

namespace {

using nphost::doubleVariant;
using zuntest::host;

using HelperTest = zuntest::ZunHostTest;

TEST_F(HelperTest, LettersByType)
{
    nphost::expectLetterRule(
        [](char letter, const NPVariant& v) { return CHelper::Check_NPVariant(letter, v); });
    NPVariant args[] = {nphost::stringVariant("p"), nphost::int32Variant(1)};
    // Letters are matched to arguments by position, and their count must equal the number of
    // arguments. With a string and an Int32, "sn" and "sg" pass, "ns" fails on the order, and "s"
    // and "snn" fail on the count. An empty letter list matches no arguments, even with a null
    // array.
    EXPECT_TRUE(CHelper::Check_NPVariant("sn", args, 2));
    EXPECT_TRUE(CHelper::Check_NPVariant("sg", args, 2));
    EXPECT_FALSE(CHelper::Check_NPVariant("ns", args, 2));
    EXPECT_FALSE(CHelper::Check_NPVariant("s", args, 2));
    EXPECT_FALSE(CHelper::Check_NPVariant("snn", args, 2));
    EXPECT_TRUE(CHelper::Check_NPVariant("", nullptr, 0));
}

TEST_F(HelperTest, NumbersToInt32)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Doubles are cut toward zero and then wrapped modulo 2^32 into the signed range. So
    // 2147483648.0 becomes 2147483648 - 4294967296 = -2147483648, and 4294967295.0 becomes -1.
    // 2^53 and 1e308 are multiples of 2^32 and give 0. NaN and the infinities have no such
    // remainder and give 0, and a string is not parsed.
    const struct {
        NPVariant value;
        int32_t expected;
    } cases[] = {
        {nphost::int32Variant(-7), -7},
        {doubleVariant(2.9), 2},
        {doubleVariant(-2.9), -2},
        {doubleVariant(-0.5), 0},
        {doubleVariant(2147483647.9), 2147483647},
        {doubleVariant(2147483648.0), std::numeric_limits<int32_t>::min()},
        {doubleVariant(4294967295.0), -1},
        {doubleVariant(4294967296.0), 0},
        {doubleVariant(-4294967296.0 * 3 - 5), -5},
        {doubleVariant(9007199254740993.0), 0},  // 2^53 (the nearest double)
        {doubleVariant(1e308), 0},
        {doubleVariant(std::nan("")), 0},
        {doubleVariant(inf), 0},
        {doubleVariant(-inf), 0},
        {nphost::stringVariant("3"), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CHelper::NPVariant_ToInt32(c.value), c.expected);
}

TEST_F(HelperTest, EqualityIsTypeAndValue)
{
    nphost::PageCallback* a = host().createPageCallback();
    nphost::PageCallback* b = host().createPageCallback();
    // Two arrays are used because equal literals may share one address, and a comparison of
    // pointers would then pass unnoticed.
    const char abc1[] = "abc";
    const char abc2[] = "abc";
    NPVariant sameBool1, sameBool2, otherBool, voidV, nullV;
    BOOLEAN_TO_NPVARIANT(true, sameBool1);
    BOOLEAN_TO_NPVARIANT(true, sameBool2);
    BOOLEAN_TO_NPVARIANT(false, otherBool);
    VOID_TO_NPVARIANT(voidV);
    NULL_TO_NPVARIANT(nullV);
    NPVariant embedded1, embedded2;
    // These differ only behind the NUL, so a comparison that stops there would call them equal.
    // The full length of 3 has to be compared.
    STRINGN_TO_NPVARIANT("a\0b", 3, embedded1);
    STRINGN_TO_NPVARIANT("a\0c", 3, embedded2);
    const struct {
        const char* what;
        NPVariant x, y;
        bool equal;
    } cases[] = {
        {"Void, Void", voidV, voidV, true},
        {"Null, Null", nullV, nullV, true},
        {"Void, Null", voidV, nullV, false},
        {"Bool true, true", sameBool1, sameBool2, true},
        {"Bool true, false", sameBool1, otherBool, false},
        {"Int32 5, 5", nphost::int32Variant(5), nphost::int32Variant(5), true},
        {"Int32 5, 6", nphost::int32Variant(5), nphost::int32Variant(6), false},
        {"Int32 5, Double 5.0", nphost::int32Variant(5), doubleVariant(5.0), false},
        {"Double 5.0, 5.0", doubleVariant(5.0), doubleVariant(5.0), true},
        {"Double NaN, NaN", doubleVariant(std::nan("")), doubleVariant(std::nan("")), false},
        {"String a, a (two buffers)", nphost::stringVariant(abc1), nphost::stringVariant(abc2),
         true},
        {"String abc, ab", nphost::stringVariant("abc"), nphost::stringVariant("ab"), false},
        {"String after a NUL", embedded1, embedded2, false},
        {"String 5, Int32 5", nphost::stringVariant("5"), nphost::int32Variant(5), false},
        {"Object same", nphost::objectVariant(a), nphost::objectVariant(a), true},
        {"Object other", nphost::objectVariant(a), nphost::objectVariant(b), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CHelper::IsEqual_NPVariant(c.x, c.y), c.equal) << c.what;
        // Swapping the operands must not change the answer, which matters most for the pairs of
        // different types.
        EXPECT_EQ(CHelper::IsEqual_NPVariant(c.y, c.x), c.equal) << c.what;
    }
    host().release(a);
    host().release(b);
}

TEST_F(HelperTest, CopyReleasesTheOldValueFirst)
{
    nphost::PageCallback* page = host().createPageCallback();
    NPVariant dst;
    // The copy releases what the destination holds, so the destination must be a valid variant
    // before the first call. Uninitialised memory would be released as if it were a value.
    VOID_TO_NPVARIANT(dst);
    ASSERT_TRUE(CHelper::NPVariant_Copy(dst, nphost::stringVariant("a\0b")));
    EXPECT_EQ(zuntest::stringOf(dst), "a");  // "a\0b" as a C string is "a"
    const nphost::RecordedValue r = host().record(dst);
    EXPECT_TRUE(r.stringInBrowserMemory && r.stringTerminated);

    ASSERT_TRUE(CHelper::NPVariant_Copy(dst, nphost::objectVariant(page)));  // frees the string
    // The string's memory is back with the browser, and the object now has two references, the
    // test's own and the one held by dst. The next copy drops the second again.
    EXPECT_EQ(host().outstandingAllocations(), 0u);
    EXPECT_EQ(page->referenceCount, 2u);
    ASSERT_TRUE(CHelper::NPVariant_Copy(dst, doubleVariant(1.5)));
    EXPECT_EQ(page->referenceCount, 1u);
    EXPECT_EQ(dst.type, NPVariantType_Double);

    NPVariant empty;
    STRINGN_TO_NPVARIANT("", 0, empty);
    ASSERT_TRUE(CHelper::NPVariant_Copy(dst, empty));
    EXPECT_EQ(dst.value.stringValue.UTF8Length, 0u);
    // The old value is released before the new string is allocated. When that allocation fails,
    // dst must be left Void, or it would still point to memory that was given back.
    host().failAllocations(1);
    EXPECT_FALSE(CHelper::NPVariant_Copy(dst, nphost::stringVariant("x")));
    EXPECT_EQ(dst.type, NPVariantType_Void);
    host().release(page);
}

TEST_F(HelperTest, ReplySplitting)
{
    // The body is split into lines, and a name ends at the first colon followed by a blank. In
    // "FilePath: a: b" a second such separator ends the value, leaving "a". "Port:80" has no blank
    // after its colon and is dropped, while "Key: " is kept with an empty value.
    const struct {
        const char* what;
        std::string body;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"CGI reply", "X-RetCode: 0\r\nKey: 0a0b\r\nFilePath: /f/1\r\nIP: 10.0.0.2\r\nPort: 80\r\n",
         {{"X-RetCode", "0"}, {"Key", "0a0b"}, {"FilePath", "/f/1"}, {"IP", "10.0.0.2"},
          {"Port", "80"}}},
        {"second separator dropped", "FilePath: a: b\n", {{"FilePath", "a"}}},
        {"colon without blank ignored", "Port:80\nIP: h", {{"IP", "h"}}},
        {"later line wins, blanks stripped", "  A :  1 \nA: 2\r\n", {{"A", "2"}}},
        {"empty value", "Key: \r\n", {{"Key", ""}}},
        {"high bytes kept", "Name: \xE4\xB8\xAD\r\n", {{"Name", "\xE4\xB8\xAD"}}},
        {"no newline at all", "X-RetCode: -3", {{"X-RetCode", "-3"}}},
        {"blank lines", "\n\n\r\n", {}},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> out;
        CHelper::zunhttp_rsp_split(c.body.data(), static_cast<unsigned>(c.body.size()), out);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST_F(HelperTest, Cp936)
{
    // The length is the number of bytes put out, or -1 on failure. A Chinese character takes three
    // bytes in UTF-8 but two in the result, so the mixed path gives 1 + 2 + 4 = 7.
    const struct {
        const char* what;
        std::string in;
        int length;
        std::string out;
    } cases[] = {
        {"ASCII", "/home/u/a b.txt", 15, "/home/u/a b.txt"},
        {"empty", "", 0, ""},
        {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", 4, "\xD6\xD0\xCE\xC4"},
        {"mixed", "/\xE4\xB8\xAD.txt", 7, "/\xD6\xD0.txt"},
        {"emoji", "a\xF0\x9F\x98\x80", -1, "unchanged"},
        {"invalid byte", "a\xFF", -1, "unchanged"},
        {"truncated sequence", "a\xE4\xB8", -1, "unchanged"},
        {"lone continuation", "\x80", -1, "unchanged"},
    };
    for (const auto& c : cases) {
        // Refilled for each case, so a failed conversion is seen to leave the output alone and the
        // empty input is seen to clear it.
        std::string out = "unchanged";
        EXPECT_EQ(CHelper::utf8_to_gb2312(c.in, out), c.length) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
    }
}

TEST_F(HelperTest, PathsAreCopiedUpToNul)
{
    std::string out;
    EXPECT_EQ(CHelper::utf8_to_ansi(std::string("/a\0b", 4), out), 2);
    EXPECT_EQ(out, "/a");
    // An NPString carries a length and need not end in a NUL, so the "z" behind the three counted
    // bytes must not be picked up.
    const char bytes[] = {'/', 'x', 'y', 'z'};  // no NUL within the length
    NPString s{bytes, 3};
    EXPECT_EQ(CHelper::utf8_to_ansi(s, out), 3);
    EXPECT_EQ(out, "/xy");

    NPString page{nullptr, 0};
    // The count is in bytes: the slash and the two bytes of one accented letter, with the NUL and
    // what follows cut off.
    EXPECT_EQ(CHelper::ansi_to_utf8(std::string("/\xC3\xA4\0z", 5), page), 3);
    EXPECT_EQ(std::string(page.UTF8Characters, page.UTF8Length), "/\xC3\xA4");
    EXPECT_TRUE(host().isBrowserMemory(page.UTF8Characters));
    EXPECT_EQ(page.UTF8Characters[3], '\0');
    // The converted string belongs to the caller, who gives it back through the browser's own free
    // function.
    NPN_MemFree(const_cast<NPUTF8*>(page.UTF8Characters));
    host().failAllocations(1);
    EXPECT_EQ(CHelper::ansi_to_utf8("/p", page), -1);
    // The pointer must be cleared on failure, since it would otherwise still hold the address
    // freed just above.
    EXPECT_EQ(page.UTF8Characters, nullptr);
}

TEST_F(HelperTest, ChooserAnswerReachesALiveInstanceOnly)
{
    NPP_t instance{};
    const auto choose = [&](nphost::PageCallback* callback) {
        g_chooserCallback = nullptr;
        CHelper::SelectFiles(nullptr, callback, &instance);
        EXPECT_EQ(g_chooserCallback, &CHelper::SelectFilesResult);
        EXPECT_EQ(callback->referenceCount, 2u);  // kept while the chooser is open
    };

    npapi::beginInstance(&instance);
    nphost::PageCallback* callback = host().createPageCallback();
    choose(callback);
    g_chooserCallback("/a\r\n/b\r\n", g_chooserContext);
    ASSERT_EQ(callback->calls.size(), 1u);
    ASSERT_EQ(callback->calls[0].size(), 1u);
    EXPECT_EQ(callback->calls[0][0].type, NPVariantType_String);
    EXPECT_EQ(callback->calls[0][0].stringValue, "/a\r\n/b\r\n");
    EXPECT_TRUE(callback->calls[0][0].stringInBrowserMemory && callback->calls[0][0].stringTerminated);
    EXPECT_EQ(callback->referenceCount, 1u);

    // Closed without an answer: nothing is called, the reference goes.
    choose(callback);
    g_chooserCallback(nullptr, g_chooserContext);
    EXPECT_EQ(callback->calls.size(), 1u);
    EXPECT_EQ(callback->referenceCount, 1u);

    // The instance goes, another takes its address: the answer reaches no
    // page, and the gone page's callback is left to the browser.
    choose(callback);
    npapi::endInstance(&instance);
    npapi::beginInstance(&instance);
    g_chooserCallback("", g_chooserContext);
    EXPECT_EQ(callback->calls.size(), 1u);
    EXPECT_EQ(callback->referenceCount, 2u);
    npapi::endInstance(&instance);
    host().release(callback);  // as the browser frees a gone page's objects
    host().release(callback);

    std::list<std::string> paths{"x"};
    CHelper::SelectFiles(nullptr, paths);
    EXPECT_TRUE(paths.empty());
}

} // namespace
