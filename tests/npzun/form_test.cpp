// Multipart forms, byte for byte and at every window.
#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <vector>

#include "npzun/form.h"

namespace {

// Fills the buffer with one byte more than Size() reports and marks that byte, so a writer that
// runs past the reported size is caught. A missing or surplus byte shows up in the count check
// before the tests compare the text.
std::string body(CPackage& package)
{
    std::vector<char> buffer(static_cast<size_t>(package.Size()) + 1, '#');
    const long written = package.GetPkgData(buffer.data(), 0, package.Size());
    EXPECT_EQ(written, package.Size());
    EXPECT_EQ(buffer.back(), '#');  // nothing past the size
    return std::string(buffer.data(), static_cast<size_t>(written));
}

TEST(FormTest, TwoFieldsByteForByte)
{
    CPackage package;
    EXPECT_EQ(package.AddTextFormItem("uin", "10001"), 1);
    EXPECT_EQ(package.AddTextFormItem("sid", "S"), 2);
    const std::string b = package.GetBoundary();
    // A field is its boundary line, its header, a blank line and its value. The last boundary has
    // two more dashes, and Size() must count that closing line as well.
    const std::string expected = "--" + b + "\r\n" +
                                 "Content-Disposition: form-data; name=\"uin\"\r\n\r\n"
                                 "10001\r\n" +
                                 "--" + b + "\r\n" +
                                 "Content-Disposition: form-data; name=\"sid\"\r\n\r\n"
                                 "S\r\n" +
                                 "--" + b + "--\r\n";
    EXPECT_EQ(package.Size(), static_cast<long>(expected.size()));
    EXPECT_EQ(body(package), expected);
}

TEST(FormTest, EmptyValueEmptyNameAndNoFields)
{
    CPackage none;
    EXPECT_EQ(none.Size(), 0);
    // Without fields the size is 0, so not even a closing boundary is written and the marker byte
    // keeps its value.
    char c = '#';
    EXPECT_EQ(none.GetPkgData(&c, 0, 1), 0);
    EXPECT_EQ(c, '#');

    CPackage package;
    EXPECT_EQ(package.AddTextFormItem("", "x"), -1);
    EXPECT_EQ(package.Size(), 0);
    EXPECT_EQ(package.AddTextFormItem(std::string("\0n", 2), "x"), -1);  // empty up to the NUL
    // The answer 1 shows that the two refused items above were not counted.
    ASSERT_EQ(package.AddTextFormItem("sha3", ""), 1);
    const std::string b = package.GetBoundary();
    EXPECT_EQ(body(package), "--" + b + "\r\nContent-Disposition: form-data; name=\"sha3\"\r\n\r\n"
                             "\r\n--" + b + "--\r\n");
    const long size = package.Size();
    EXPECT_EQ(package.AddTextFormItem("", "y"), -1);
    EXPECT_EQ(package.Size(), size);

    CPackage cut;
    // Of the five bytes given only "/a" may reach the body: the value ends at its first NUL, so
    // the next boundary follows directly.
    cut.AddTextFormItem("path", std::string("/a\0/b", 5));
    EXPECT_NE(body(cut).find("\r\n\r\n/a\r\n--"), std::string::npos);
}

TEST(FormTest, BoundariesAreFreshAndWellFormed)
{
    CPackage a, b;
    EXPECT_NE(a.GetBoundary(), b.GetBoundary());
    const std::regex shape("------------HVZUNPlugin\\.Package\\.Partition\\.[0-9]+\\.[0-9]+\\.[0-9]+");
    EXPECT_TRUE(std::regex_match(a.GetBoundary(), shape)) << a.GetBoundary();
}

TEST(FormTest, EveryWindowMatchesTheWhole)
{
    CPackage package;
    package.AddTextFormItem("uin", "1");
    package.AddTextFormItem("filekey", "k\xE4");
    package.AddTextFormItem("uploadsize", "");
    const std::string whole = body(package);
    const long size = package.Size();
    std::vector<char> buffer(static_cast<size_t>(size) + 8);
    for (long offset = 0; offset < size; ++offset) {
        // The lengths run up to three bytes past the end. At offset size - 2, length 5 asks for
        // more than is left, so min(5, 2) = 2 bytes are expected.
        for (long length = 1; offset + length <= size + 3; ++length) {
            const long written = package.GetPkgData(buffer.data(), offset, length);
            const long expected = std::min(length, size - offset);
            ASSERT_EQ(written, expected) << offset << "+" << length;
            ASSERT_EQ(std::string(buffer.data(), static_cast<size_t>(written)),
                      whole.substr(static_cast<size_t>(offset), static_cast<size_t>(expected)))
                << offset << "+" << length;
        }
    }
    // An offset at the end, a negative offset, a zero length and a null buffer all answer 0 bytes.
    EXPECT_EQ(package.GetPkgData(buffer.data(), size, 1), 0);
    EXPECT_EQ(package.GetPkgData(buffer.data(), -1, 4), 0);
    EXPECT_EQ(package.GetPkgData(buffer.data(), 0, 0), 0);
    EXPECT_EQ(package.GetPkgData(nullptr, 0, size), 0);
    // A window of any length is cut at the end, without overflowing.
    EXPECT_EQ(package.GetPkgData(buffer.data(), size - 2, std::numeric_limits<long>::max()), 2);
}

TEST(FormTest, CopiesAreDeep)
{
    CMultipartFormItem root("ignored", SUBTYPE_FORM_DATA);
    EXPECT_NE(root.GetBoundary(), "ignored");
    root.AddItem(CTextFormItem("a", "1"));
    std::unique_ptr<CFormItem> clone = root.Clone();
    // Only the original grows here. A clone that shared the item list would grow with it, and the
    // sizes below would be equal.
    root.AddItem(CTextFormItem("b", "2"));
    EXPECT_LT(clone->ItemSize(), root.ItemSize());

    CMultipartFormItem other("", 3);
    other.Assign(root);
    EXPECT_EQ(other.GetSubtype(), SUBTYPE_FORM_DATA);
    // Packages make boundaries of their own, so the boundary must be copied too, or the two bodies
    // compared below would differ.
    EXPECT_EQ(other.GetBoundary(), root.GetBoundary());
    ASSERT_EQ(other.ItemSize(), root.ItemSize());
    std::vector<char> x(static_cast<size_t>(root.ItemSize())), y(x.size());
    long wx = 0, wy = 0;
    ASSERT_TRUE(root.GetItemData(x.data(), 0, root.ItemSize(), wx));
    ASSERT_TRUE(other.GetItemData(y.data(), 0, other.ItemSize(), wy));
    EXPECT_EQ(x, y);

    long w = 0;
    std::vector<char> all(static_cast<size_t>(root.ItemSize()));
    // Offset 1 plus the largest long would overflow, so the length has to be cut by comparing it
    // with what is left, here ItemSize() - 1.
    EXPECT_EQ(root.WriteItemDataToBuffer(all.data(), 1, std::numeric_limits<long>::max(), w),
              root.ItemSize() - 1);

    CTextFormItem text("n", "v");
    CTextFormItem copy("m", "w");
    copy.Assign(text);
    EXPECT_EQ(copy.GetItemName(), "n");
    EXPECT_EQ(copy.GetValue(), "v");
}

} // namespace
