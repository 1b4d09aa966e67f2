// File URIs of a text/uri-list become local paths byte for byte; anything
// that does not name a local file is refused.
#include "platform/plugin/x11clipboard.h"

#include <gtest/gtest.h>

TEST(FileUrl, LocalPathsAreDecoded)
{
    // Only percent escapes change: 100%25+a#b?c gives 100%+a#b?c, so a plus stays a plus and
    // neither # nor ? ends the path. Scheme and localhost match in any letter case.
    const struct {
        const char* url;
        const char* path;
    } cases[] = {
        {"file:///tmp/plain.txt", "/tmp/plain.txt"},
        {"file:///tmp/with%20blank.txt", "/tmp/with blank.txt"},
        {"file:///tmp/%C3%BCber-%E6%96%87%E4%BB%B6.txt", "/tmp/\xc3\xbc" "ber-\xe6\x96\x87\xe4\xbb\xb6.txt"},
        {"file:///tmp/%c3%bc", "/tmp/\xc3\xbc"},
        {"file:///tmp/100%25+a#b?c", "/tmp/100%+a#b?c"},
        {"file://localhost/srv/x", "/srv/x"},
        {"FILE://LocalHost/srv/x", "/srv/x"},
        {"file:/short/form", "/short/form"},
        {"file:///tmp/folder/", "/tmp/folder/"},
        {"file:///", "/"},
    };
    for (const auto& c : cases) {
        const auto path = platform::localPathFromFileUrl(c.url);
        // Ends the test at the first refused URL, since dereferencing an empty optional below
        // would be undefined.
        ASSERT_TRUE(path.has_value()) << c.url;
        EXPECT_EQ(*path, c.path) << c.url;
    }
}

TEST(FileUrl, OtherUrisAreNotLocalFiles)
{
    // The host must match whole, so localhostx is refused. An escape needs two hex digits, which
    // %2, % and %zz lack.
    for (const char* url : {"http://example.com/x", "https://h/file:///x", "file://otherhost/x",
                            "file://localhostx/x", "file://localhost", "file:relative", "file:", "",
                            "/tmp/plain-path", "file:///tmp/a%2", "file:///tmp/a%", "file:///tmp/a%zz",
                            "file:///tmp/a%00b"})
        EXPECT_FALSE(platform::localPathFromFileUrl(url).has_value()) << url;
}

TEST(FileUrl, ARawNulIsRefusedAsAnEscapedOneIs)
{
    using namespace std::string_view_literals;
    for (std::string_view url : {"file:///tmp/a\0b"sv, "file:///tmp/a\0"sv, "file://\0/tmp/a"sv})
        EXPECT_FALSE(platform::localPathFromFileUrl(url).has_value());
}
