// Outside text as it goes into a log line: escaped and cut.
#include "base/logtext.h"

#include <gtest/gtest.h>

#include <string>

TEST(LogText, EscapesAndCuts)
{
    // Cut at 1024, this leaves 5000 - 1024 = 3976 bytes for the note.
    const std::string longText(5000, 'a');
    // 1023 + 2 + 1 = 1026 bytes. A cut at 1024 would split the two bytes of the accent, so it
    // moves back to 1023 and 3 bytes are reported.
    const std::string accents = std::string(1023, 'b') + "\xc3\xa9" "c";  // é across the cut
    const struct {
        const char* name;
        // A std::string, so the row built with an explicit length of 10 keeps its NUL byte.
        std::string in;
        std::size_t limit;
        std::string out;
    } table[] = {
        {"plain", "hello world", 1024, "hello world"},
        {"forged line", "a\r\n[00:00:00.000] forged", 1024, "a\\r\\n[00:00:00.000] forged"},
        {"tab, escape, DEL, NUL", std::string("t\tx\x1b[2J\x7f\0z", 10), 1024, "t\\tx\\x1b[2J\\x7f\\x00z"},
        {"backslash", "a\\nb", 1024, "a\\\\nb"},
        {"UTF-8 kept", "caf\xc3\xa9 \xe4\xb8\xad", 1024, "caf\xc3\xa9 \xe4\xb8\xad"},
        {"empty", "", 1024, ""},
        {"exactly the limit", std::string(1024, 'a'), 1024, std::string(1024, 'a')},
        {"long", longText, 1024, std::string(1024, 'a') + "...[3976 more bytes]"},
        {"cut before a character", accents, 1024, std::string(1023, 'b') + "...[3 more bytes]"},
    };
    for (const auto& k : table)
        EXPECT_EQ(logText(k.in, k.limit), k.out) << k.name;
}
