#include "npzun/pageValues.h"

#include "npzun/helper.h"
#include "plugins/npapi/npn.h"

#include <cmath>
#include <cstring>

std::string TextArg(const NPVariant& v)
{
    const NPString& s = v.value.stringValue;
    return s.UTF8Characters ? std::string(s.UTF8Characters, s.UTF8Length) : std::string();
}

bool LocalPathArg(const NPVariant& v, std::string& out)
{
    std::string path;
    if (CHelper::utf8_to_ansi(v.value.stringValue, path) < 0)
        return false;
    out = std::move(path);
    return true;
}

bool SettingArg(const NPVariant& v, int32_t& out)
{
    if (v.type == NPVariantType_Int32) {
        out = v.value.intValue;
        return true;
    }
    const double d = v.value.doubleValue;
    if (v.type != NPVariantType_Double || std::isnan(d))
        return false;
    if (d >= 2147483647.0)
        out = INT32_MAX;
    else if (d <= -2147483648.0)
        out = INT32_MIN;
    else
        out = static_cast<int32_t>(std::trunc(d));
    return true;
}

bool UnsignedArg(const NPVariant& v, uint32_t& out)
{
    if (v.type == NPVariantType_Int32) {
        out = static_cast<uint32_t>(v.value.intValue);
        return true;
    }
    const double d = v.value.doubleValue;
    if (v.type != NPVariantType_Double || !(d > -2147483649.0 && d < 4294967296.0))
        return false;
    const double whole = std::trunc(d);
    out = whole < 0 ? static_cast<uint32_t>(static_cast<int32_t>(whole))
                    : static_cast<uint32_t>(whole);
    return true;
}

bool PortArg(const NPVariant& v, unsigned int& out)
{
    double d;
    if (v.type == NPVariantType_Int32)
        d = v.value.intValue;
    else if (v.type == NPVariantType_Double)
        d = std::trunc(v.value.doubleValue);
    else
        return false;
    if (!(d >= 1 && d <= 65535))
        return false;
    out = static_cast<unsigned int>(d);
    return true;
}

void IntResult(int32_t value, NPVariant& out)
{
    INT32_TO_NPVARIANT(value, out);
}

bool PageString(const char* bytes, std::size_t length, NPVariant& out)
{
    VOID_TO_NPVARIANT(out);
    auto* chars = static_cast<NPUTF8*>(NPN_MemAlloc(static_cast<uint32_t>(length + 1)));
    if (!chars)
        return false;
    if (length)
        std::memcpy(chars, bytes, length);
    chars[length] = '\0';
    STRINGN_TO_NPVARIANT(chars, static_cast<uint32_t>(length), out);
    return true;
}

bool PageString(const std::string& text, NPVariant& out)
{
    return PageString(text.data(), text.size(), out);
}

bool PageText(const std::string& text, NPVariant& out)
{
    return PageString(text.c_str(), std::strlen(text.c_str()), out);
}
