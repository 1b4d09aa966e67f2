#include "npzun/helper.h"

#include "npzun/pageValues.h"
#include "plugins/npapi/npn.h"
#include "vx/vx_tools.h"

#include <iconv.h>

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

bool isNumber(const NPVariant& v)
{
    return v.type == NPVariantType_Int32 || v.type == NPVariantType_Double;
}

// The bytes of `data` up to its first NUL, at most `len` of them.
std::string upToNul(const char* data, size_t len)
{
    // A null pointer must reach neither memchr nor the string constructor, whatever the length.
    if (!data)
        return std::string();
    // The search is bounded by len, so data needs no terminator: "abc" with len 3 is taken whole,
    // while "ab", NUL, "cd" with len 5 gives "ab".
    const void* nul = std::memchr(data, '\0', len);
    return std::string(data, nul ? static_cast<const char*>(nul) - data : len);
}

// Owns an iconv descriptor.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        // iconv_open reports failure as -1 cast to iconv_t, not as null, and that value must not
        // be closed.
        if (ok())
            iconv_close(m_cd);
    }
    // A copy would close the same descriptor a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

} // namespace

bool CHelper::Check_NPVariant(char letter, const NPVariant& value)
{
    switch (letter) {
    case 'b': return value.type == NPVariantType_Bool;
    case 'd': return value.type == NPVariantType_Double;
    case 'i': return value.type == NPVariantType_Int32;
    case 'n': return isNumber(value);
    case 'o': return value.type == NPVariantType_Object;
    case 's': return value.type == NPVariantType_String;
    case 'u': return value.type == NPVariantType_Null;
    case 'v': return value.type == NPVariantType_Void;
    case 'g': return true;
    // An unknown letter matches nothing, so a mistyped list rejects the arguments instead of
    // letting them through.
    default: return false;
    }
}

bool CHelper::Check_NPVariant(const std::string& letters, const NPVariant* args,
                              uint32_t argCount)
{
    // Tested first so that the loop stays inside both sequences; with no letters and no arguments,
    // args is not read and may be null.
    if (letters.size() != argCount)
        return false;
    for (uint32_t i = 0; i < argCount; ++i) {
        if (!Check_NPVariant(letters[i], args[i]))
            return false;
    }
    return true;
}

int32_t CHelper::NPVariant_ToInt32(const NPVariant& value)
{
    if (value.type == NPVariantType_Int32)
        return value.value.intValue;
    if (value.type != NPVariantType_Double)
        return 0;
    const double d = value.value.doubleValue;
    // fmod of an infinity or NaN is NaN, and converting that to an integer is undefined.
    if (!std::isfinite(d))
        return 0;
    // fmod is exact, so this is the truncated value modulo 2^32 for any
    // magnitude; a plain cast would be undefined outside the int range.
    double low = std::fmod(std::trunc(d), 4294967296.0);
    // fmod keeps the sign of its first operand, so negatives are moved up into [0, 2^32) before
    // the unsigned cast: -1.5 becomes -1, then 4294967295, and ends as -1. 4294967301.0 leaves 5.
    if (low < 0)
        low += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(low));
}

bool CHelper::NPVariant_Copy(NPVariant& dst, const NPVariant& src)
{
    // dst must be initialised before the call, as its type decides what is released. It must not
    // be src itself, whose value would be gone before the copy.
    if (dst.type == NPVariantType_String || dst.type == NPVariantType_Object)
        NPN_ReleaseVariantValue(&dst);
    // Set before any early return, so that a failed copy leaves no pointer to the released value.
    VOID_TO_NPVARIANT(dst);
    switch (src.type) {
    case NPVariantType_Void:
        return true;
    case NPVariantType_Null:
        NULL_TO_NPVARIANT(dst);
        return true;
    case NPVariantType_Bool:
    case NPVariantType_Int32:
    case NPVariantType_Double:
        dst.type = src.type;
        dst.value = src.value;
        return true;
    case NPVariantType_String: {
        const NPString& s = src.value.stringValue;
        auto* chars = static_cast<NPUTF8*>(NPN_MemAlloc(s.UTF8Length + 1));
        if (!chars)
            return false;
        // An empty string may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (s.UTF8Length)
            std::memcpy(chars, s.UTF8Characters, s.UTF8Length);
        chars[s.UTF8Length] = '\0';
        STRINGN_TO_NPVARIANT(chars, s.UTF8Length, dst);
        return true;
    }
    case NPVariantType_Object:
        // The extra reference belongs to dst and is given back when dst is released.
        OBJECT_TO_NPVARIANT(NPN_RetainObject(src.value.objectValue), dst);
        return true;
    }
    assert(!"NPVariant_Copy: a variant of no known type");
    return false;
}

bool CHelper::IsEqual_NPVariant(const NPVariant& a, const NPVariant& b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case NPVariantType_Void:
    case NPVariantType_Null:
        return true;
    case NPVariantType_Bool:
        return a.value.boolValue == b.value.boolValue;
    case NPVariantType_Int32:
        return a.value.intValue == b.value.intValue;
    case NPVariantType_Double:
        // By this rule NaN differs even from itself, while 0.0 equals -0.0.
        return a.value.doubleValue == b.value.doubleValue;
    case NPVariantType_String: {
        const NPString& x = a.value.stringValue;
        const NPString& y = b.value.stringValue;
        // Equal lengths keep memcmp inside both strings, and empty ones match without their
        // pointers being read. A NUL counts as an ordinary byte here.
        return x.UTF8Length == y.UTF8Length &&
               (x.UTF8Length == 0 ||
                std::memcmp(x.UTF8Characters, y.UTF8Characters, x.UTF8Length) == 0);
    }
    case NPVariantType_Object:
        return a.value.objectValue == b.value.objectValue;
    }
    return false;
}

void CHelper::zunhttp_rsp_split(const char* data, unsigned int len,
                                std::map<std::string, std::string>& out)
{
    assert(data && len > 0);
    // The assert disappears when NDEBUG is defined, so the test is made again; out is left as it
    // was.
    if (!data || len == 0)
        return;
    std::list<std::string> lines;
    vx::CTools::splitString(data, data + len, "\n", lines);
    for (const std::string& line : lines) {
        std::list<std::string> pieces;
        vx::CTools::splitString(line, ": ", pieces);
        if (pieces.size() < 2)
            continue;
        // Only the first two pieces are used: "a: b: c" stores "b" under "a".
        auto it = pieces.begin();
        std::string name = *it++;
        std::string value = *it;
        vx::CTools::strip(name);
        vx::CTools::strip(value);
        // Entries that out held before the call stay unless a line names them again.
        out[name] = value;
    }
}

int CHelper::ansi_to_utf8(const std::string& in, NPString& out)
{
    NPVariant page;
    if (!PageText(in, page)) {
        out.UTF8Characters = nullptr;
        out.UTF8Length = 0;
        return -1;
    }
    out = page.value.stringValue;
    return static_cast<int>(out.UTF8Length);
}

int CHelper::utf8_to_ansi(const std::string& in, std::string& out)
{
    // The result is built before it is assigned, so in and out may be the same string.
    out = upToNul(in.data(), in.size());
    return static_cast<int>(out.size());
}

int CHelper::utf8_to_ansi(const NPString& in, std::string& out)
{
    // A page string need not end in NUL, so its length bounds the search.
    out = upToNul(in.UTF8Characters, in.UTF8Length);
    return static_cast<int>(out.size());
}

int CHelper::utf8_to_gb2312(const std::string& in, std::string& out)
{
    // A CP936 character takes at most two bytes for every byte of its UTF-8
    // form; the zeroed tail marks the end.
    std::vector<char> buffer(in.size() * 2 + 4, '\0');
    Converter converter("CP936", "UTF-8");
    if (!converter.ok())
        return -1;
    // iconv takes a non-const pointer but only reads the input.
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size() - 1;  // keep a NUL at the end
    if (iconv(converter.get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return -1;  // EILSEQ (invalid or unmappable), EINVAL (truncated)
    // A null input makes iconv write out whatever it still holds for the end of the text.
    if (iconv(converter.get(), nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return -1;
    // outPtr has moved past the last byte written. A three-byte UTF-8 Chinese character, for
    // example, has a buffer of 10 and yields 2 bytes.
    out = upToNul(buffer.data(), static_cast<size_t>(outPtr - buffer.data()));
    return static_cast<int>(out.size());
}

void CHelper::SelectFiles(void*, std::list<std::string>& paths)
{
    paths.clear();
}
