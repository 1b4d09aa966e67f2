#include "plugins/parlen/chelper.h"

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
