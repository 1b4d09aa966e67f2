// Argument checks by letter, used by every scripted call of the plug-in, and
// the conversions of scripted values.
#ifndef VORLA_PARLEN_CHELPER_H
#define VORLA_PARLEN_CHELPER_H

#include <cstdint>
#include <string>

#include "plugins/npapi/npapi.h"

class CHelper {
public:
    // The type test of one argument: "b" Bool, "d" Double, "i" Int32,
    // "n" Int32 or Double, "o" Object, "s" String, "u" Null, "v" Void,
    // "g" any type. Lower case only; any other letter refuses.
    static bool Check_NPVariant(char letter, const NPVariant& value);

    // One letter per argument: false when the counts differ or at the first
    // argument that fails its letter.
    static bool Check_NPVariant(const std::string& letters, const NPVariant* args, uint32_t argc);

    // Exactly the string's bytes (no NUL needed in the source, embedded NULs
    // kept).
    static std::string NPString_to_String(const NPString& value);

    // An Int32, or a Double truncated toward zero; a Double outside the
    // 32-bit range saturates and NaN gives 0. Any other type gives 0.
    static int32_t NPVariant_to_Int32(const NPVariant& value);

    // Main thread: `result` becomes a String holding a copy of `text` in
    // browser memory (Void when the browser has none to give).
    static void String_to_NPVariant(const std::string& text, NPVariant* result);
};

#endif
