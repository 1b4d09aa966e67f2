// Bytes as lower-case hex text, two digits each: how the tests compare
// digests and keys.
#ifndef VORLA_TESTS_SUPPORT_HEX_H
#define VORLA_TESTS_SUPPORT_HEX_H

#include <cstddef>
#include <string>

namespace testsupport {

inline std::string hexOf(const void* bytes, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    const auto* b = static_cast<const unsigned char*>(bytes);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

inline std::string hexOf(const std::string& bytes)
{
    return hexOf(bytes.data(), bytes.size());
}

}  // namespace testsupport

#endif
