/*
 * Escapes the text in one pass, after characterBoundary has moved the cut back to a whole
 * character; the limit counts bytes of the input, so the escaped result can be longer than it.
 */
#include "base/logtext.h"

namespace {

// Backs off to the start of a UTF-8 character, at most three bytes.
std::size_t characterBoundary(std::string_view text, std::size_t at)
{
    // For "aé" (61 C3 A9) cut at 2, A9 is a continuation byte, so the cut moves to 1 and "a...[2
    // more bytes]" results.
    for (int i = 0; i < 3 && at > 0 && at < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if ((c & 0xC0) != 0x80)
            break;
        --at;
    }
    return at;
}

}  // namespace

std::string logText(std::string_view text, std::size_t limit)
{
    static const char hex[] = "0123456789abcdef";
    const std::size_t kept = text.size() > limit ? characterBoundary(text, limit) : text.size();
    std::string out;
    out.reserve(kept + 16);
    for (std::size_t i = 0; i < kept; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 32 || c == 127) {
                out += "\\x";
                // High half first: byte 27 gives hex[1] and hex[11], so \x1b.
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    if (kept < text.size())
        out += "...[" + std::to_string(text.size() - kept) + " more bytes]";
    return out;
}
