/*
 * Tests scripted arguments against type letters and converts values between NPVariant and C++
 * types. The list check applies the single-letter check to each position and stops at the first
 * mismatch. The class keeps no state, so the calls need no particular order.
 */
#include "plugins/parlen/chelper.h"

#include <cmath>

#include "plugins/npapi/npn.h"

bool CHelper::Check_NPVariant(char letter, const NPVariant& value)
{
    switch (letter) {
    case 'b': return NPVARIANT_IS_BOOLEAN(value);
    case 'd': return NPVARIANT_IS_DOUBLE(value);
    case 'i': return NPVARIANT_IS_INT32(value);
    case 'n': return NPVARIANT_IS_INT32(value) || NPVARIANT_IS_DOUBLE(value);
    case 'o': return NPVARIANT_IS_OBJECT(value);
    case 's': return NPVARIANT_IS_STRING(value);
    case 'u': return NPVARIANT_IS_NULL(value);
    case 'v': return NPVARIANT_IS_VOID(value);
    case 'g': return true;
    default: return false;
    }
}

bool CHelper::Check_NPVariant(const std::string& letters, const NPVariant* args, uint32_t argc)
{
    // Comparing the counts first keeps letters[i] and args[i] in range. Empty letters with argc 0
    // pass even when args is null.
    if (letters.size() != argc)
        return false;
    if (argc && !args)
        return false;
    for (uint32_t i = 0; i < argc; ++i) {
        if (!Check_NPVariant(letters[i], args[i]))
            return false;
    }
    return true;
}

std::string CHelper::NPString_to_String(const NPString& value)
{
    if (!value.UTF8Characters || !value.UTF8Length)
        return std::string();
    return std::string(value.UTF8Characters, value.UTF8Length);
}

int32_t CHelper::NPVariant_to_Int32(const NPVariant& value)
{
    if (NPVARIANT_IS_INT32(value))
        return value.value.intValue;
    if (!NPVARIANT_IS_DOUBLE(value))
        return 0;
    const double d = value.value.doubleValue;
    if (std::isnan(d))
        return 0;
    // Casting an out-of-range double to int32_t is undefined, so both bounds are tested first: 3e9
    // gives INT32_MAX, while -2.7 reaches the cast and gives -2.
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(d);
}

void CHelper::String_to_NPVariant(const std::string& text, NPVariant* result)
{
    NPVariant view;
    // `view` only borrows the bytes of `text`, so it must not be released or handed out.
    STRINGN_TO_NPVARIANT(text.data(), static_cast<uint32_t>(text.size()), view);
    NPVariantCopy(result, &view);
}
