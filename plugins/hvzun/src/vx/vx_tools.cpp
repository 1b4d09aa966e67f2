#include "vx_tools.h"

#include <cstdint>
#include <cstring>

namespace vx {

namespace {

// Takes an unsigned char because a plain char may be signed, and bytes from 0x80 up would then be
// negative and pass as blanks.
bool isBlank(unsigned char c) { return c <= 0x20; }
// The number readers skip 0x01..0x20 only: a NUL is not a blank there.
bool isLeadingSpace(unsigned char c) { return c >= 0x01 && c <= 0x20; }

// Answers s.size() when there is nothing but blanks, so callers check the bound before they index.
std::string::size_type firstNonSpace(const std::string& s)
{
    std::string::size_type i = 0;
    while (i < s.size() && isLeadingSpace(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

int hexDigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

} // namespace

void CTools::strip(std::string& s)
{
    std::string::size_type begin = 0;
    while (begin < s.size() && isBlank(static_cast<unsigned char>(s[begin])))
        ++begin;
    std::string::size_type end = s.size();
    while (end > begin && isBlank(static_cast<unsigned char>(s[end - 1])))
        --end;
    // The tail goes first, since erasing the front would shift end. A text of two blanks, "ab" and
    // one blank has begin 2 and end 4, which leaves "ab".
    s.erase(end);
    s.erase(0, begin);
}

bool CTools::str2ulong(const std::string& s, unsigned int& v)
{
    v = 0;
    std::string::size_type i = firstNonSpace(s);
    if (i >= s.size() || !isDigit(static_cast<unsigned char>(s[i])))
        return false;
    uint64_t value = 0;
    for (; i < s.size() && isDigit(static_cast<unsigned char>(s[i])); ++i) {
        value = value * 10u + static_cast<unsigned int>(s[i] - '0');
        // A wrapped number would read as another, valid one (a service's
        // failure code as 0, a status as 200).
        if (value > UINT32_MAX)
            return false;
    }
    v = static_cast<unsigned int>(value);
    return true;
}

bool CTools::str2int(const std::string& s, int& v)
{
    v = 0;
    std::string::size_type i = firstNonSpace(s);
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    unsigned int value = 0;
    if (!str2ulong(s.substr(i), value))
        return false;
    const unsigned int limit = negative ? 0x80000000u : 0x7fffffffu;
    if (value > limit)
        return false;
    // Two's complement conversion of the 32-bit value, defined for every input.
    const unsigned int bits = negative ? 0u - value : value;
    std::memcpy(&v, &bits, sizeof v);
    return true;
}

bool CTools::hexstr2ulong(const std::string& s, unsigned int& v)
{
    v = 0;
    std::string::size_type i = firstNonSpace(s);
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X'))
        i += 2;
    if (i >= s.size() || hexDigitValue(static_cast<unsigned char>(s[i])) < 0)
        return false;
    uint64_t value = 0;
    for (int d; i < s.size() && (d = hexDigitValue(static_cast<unsigned char>(s[i]))) >= 0; ++i) {
        value = value * 16u + static_cast<unsigned int>(d);
        if (value > UINT32_MAX)
            return false;
    }
    v = static_cast<unsigned int>(value);
    return true;
}

std::string CTools::ulong2str(unsigned long v)
{
    char digits[24];
    ulong2str(v, digits);
    return digits;
}

void CTools::ulong2str(unsigned long v, char* out)
{
    if (!out)
        return;
    // A 64-bit value has at most 20 digits, so 24 bytes suffice; the caller's buffer needs room
    // for the digits and the NUL.
    char reversed[24];
    int n = 0;
    // The body runs before the test so that 0 still yields one digit. Digits arrive lowest first,
    // 120 as 0, 2, 1, and are turned round below.
    do {
        reversed[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    out[n] = '\0';
}

std::string CTools::byte2hexstr(const unsigned char* data, int len)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    if (!data || len <= 0)
        return out;
    out.reserve(static_cast<std::string::size_type>(len) * 2);
    for (int i = 0; i < len; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0f];
    }
    return out;
}

// n counts bytes, not digits, so out needs room for n bytes. "4a7" writes 0x4a, then meets the
// terminator as a second digit and returns 1.
int CTools::hexstr2byte(const char* hex, unsigned int n, unsigned char* out)
{
    if (!hex || !out)
        return 0;
    unsigned int written = 0;
    for (; written < n; ++written) {
        // The second digit is read only when the first was a digit, so the
        // terminator is never stepped over.
        const int high = hexDigitValue(static_cast<unsigned char>(hex[2 * written]));
        if (high < 0)
            break;
        const int low = hexDigitValue(static_cast<unsigned char>(hex[2 * written + 1]));
        if (low < 0)
            break;
        out[written] = static_cast<unsigned char>(high * 16 + low);
    }
    return static_cast<int>(written);
}

void CTools::splitString(const std::string& s, const std::string& sep, std::list<std::string>& out)
{
    // An empty separator would be found at pos without moving it, and the loop would never end, so
    // the text is kept whole.
    if (sep.empty() || s.empty()) {
        if (!s.empty())
            out.push_back(s);
        return;
    }
    std::string::size_type pos = 0;
    // With "," as separator, "a,,b," gives "a", an empty piece and "b"; pos then equals the size
    // and the loop ends.
    while (pos < s.size()) {
        const std::string::size_type found = s.find(sep, pos);
        if (found == std::string::npos) {
            out.push_back(s.substr(pos));
            break;
        }
        out.push_back(s.substr(pos, found - pos));
        pos = found + sep.size();
    }
}

void CTools::splitString(const char* begin, const char* end, const std::string& sep,
                         std::list<std::string>& out)
{
    if (!begin || !end || end <= begin)
        return;
    splitString(std::string(begin, end), sep, out);
}

} // namespace vx
