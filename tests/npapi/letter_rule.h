// The argument letters with which both plug-ins check what page script
// passes, one row per letter, and the check of a plug-in's checker against
// a value of every type.
#ifndef VORLA_TESTS_NPAPI_LETTER_RULE_H
#define VORLA_TESTS_NPAPI_LETTER_RULE_H

#include <gtest/gtest.h>

#include <functional>

#include "tests/npapi/host.h"

namespace nphost {

// The types a letter accepts, by column: Void, Null, Bool, Int32, Double,
// String, Object. Upper-case and unknown letters accept nothing.
struct LetterRow {
    char letter;
    const char* accepts;
};

inline const LetterRow kLetterRows[] = {
    {'b', "..x...."}, {'d', "....x.."}, {'i', "...x..."}, {'n', "...xx.."}, {'o', "......x"},
    {'s', ".....x."}, {'u', ".x....."}, {'v', "x......"}, {'g', "xxxxxxx"}, {'B', "......."},
    {'N', "......."}, {'S', "......."}, {'x', "......."}, {'z', "......."}, {'\0', "......."},
};

// Expects `check(letter, value)` to accept exactly what each row says.
inline void expectLetterRule(const std::function<bool(char, const NPVariant&)>& check)
{
    NPObject object{};
    for (const LetterRow& row : kLetterRows) {
        for (int t = 0; t <= NPVariantType_Object; ++t) {
            const NPVariant v = variantOfType(static_cast<NPVariantType>(t), &object);
            EXPECT_EQ(check(row.letter, v), row.accepts[t] == 'x')
                << "letter '" << row.letter << "' type " << t;
        }
    }
}

}  // namespace nphost

#endif
