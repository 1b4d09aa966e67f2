// Byte-string helpers: stripping, number and hexadecimal conversion,
// splitting. Nothing here knows about character sets and nothing throws.
#ifndef VX_TOOLS_H
#define VX_TOOLS_H

#include <list>
#include <string>

namespace vx {

class CTools {
public:
    CTools() = delete;

    // Removes leading and trailing bytes 0x00..0x20; bytes >= 0x80 stay.
    static void strip(std::string& s);

    // Decimal text (leading blanks skipped, trailing text ignored) to an
    // unsigned 32-bit number. False with v = 0 when the text does not begin
    // with a digit or its number does not fit in 32 bits.
    static bool str2ulong(const std::string& s, unsigned int& v);
    // As str2ulong with an optional leading "-" ("+" is not accepted); false
    // outside -2147483648 to 2147483647.
    static bool str2int(const std::string& s, int& v);
    // Hexadecimal text, optionally with "0x", to an unsigned 32-bit number;
    // false when it does not fit.
    static bool hexstr2ulong(const std::string& s, unsigned int& v);

    static std::string ulong2str(unsigned long v);
    // Writes the decimal text and a terminating NUL; nothing when out is null.
    static void ulong2str(unsigned long v, char* out);

    // Lower-case hex, two digits a byte; empty for len <= 0.
    static std::string byte2hexstr(const unsigned char* data, int len);
    // Decodes up to n pairs of hex digits of the NUL-terminated text hex into
    // out; stops at the first pair that is not two hex digits (the
    // terminator included) and never reads past the terminator. Returns the
    // number of bytes written.
    static int hexstr2byte(const char* hex, unsigned int n, unsigned char* out);

    // Splits at every occurrence of the whole separator and appends the
    // pieces; a separator at the very end gives no empty last piece.
    static void splitString(const std::string& s, const std::string& sep,
                            std::list<std::string>& out);
    static void splitString(const char* begin, const char* end, const std::string& sep,
                            std::list<std::string>& out);
};

} // namespace vx

#endif
