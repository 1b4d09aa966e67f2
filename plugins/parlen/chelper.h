// Argument checks by letter, used by every scripted call of the plug-in.
#ifndef VORLA_PARLEN_CHELPER_H
#define VORLA_PARLEN_CHELPER_H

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
};

#endif
