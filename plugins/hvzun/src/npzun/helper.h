// Static helpers of the upload plug-in: argument checks by type letters,
// variant copy and comparison, text conversion between UTF-8 and CP936,
// the splitter of the service's plain-text replies, and the glue between
// the page's "SelectFilesAsync" callback and the modeless chooser.
#ifndef NPZUN_HELPER_H
#define NPZUN_HELPER_H

#include "plugins/npapi/npapi.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

class CHelper {
public:
    CHelper() = delete;

    // One argument against one letter: b Bool, d Double, i Int32, n Int32
    // or Double, o Object, s String, u Null, v Void, g any. Lower case only.
    static bool Check_NPVariant(char letter, const NPVariant& value);
    // One letter per argument; the count must equal the letters' length.
    static bool Check_NPVariant(const std::string& letters, const NPVariant* args,
                                uint32_t argCount);

    // A number argument (one that passed 'n') as 32 bits: an Int32 as it
    // is; a Double truncated toward zero keeping the low 32 bits, with NaN
    // and the infinities giving 0. Anything else gives 0.
    static int32_t NPVariant_ToInt32(const NPVariant& value);

    // Main thread. Releases dst's old value (NPN_ReleaseVariantValue), then
    // deep-copies src: strings into new browser memory (NUL after the
    // length's bytes), objects with one more reference. False, with dst
    // Void, when no browser memory is given for a string or src has no
    // known type.
    static bool NPVariant_Copy(NPVariant& dst, const NPVariant& src);

    // Same type and equal value (an Int32 never equals a Double; strings
    // byte by byte; objects by identity; Doubles by ==).
    static bool IsEqual_NPVariant(const NPVariant& a, const NPVariant& b);

    // Splits a reply body into lines at LF and each line at the first ": "
    // into a stripped name and value (a further ": " and what follows are
    // dropped); lines without ": " are ignored; a later name wins.
    static void zunhttp_rsp_split(const char* data, unsigned int len,
                                  std::map<std::string, std::string>& out);

    // Local paths are UTF-8 here: these copy the input up to its first NUL.
    // ansi_to_utf8 puts the copy into new browser memory (NUL-terminated)
    // for a page string and answers its length, or -1 (out empty) when no
    // memory is given.
    static int ansi_to_utf8(const std::string& in, NPString& out);
    static int utf8_to_ansi(const std::string& in, std::string& out);
    static int utf8_to_ansi(const NPString& in, std::string& out);

    // UTF-8 to CP936 (glibc iconv): the converted length, or -1 with `out`
    // unchanged for invalid or truncated UTF-8 or a character CP936 lacks.
    // Any thread.
    static int utf8_to_gb2312(const std::string& in, std::string& out);

    // Main thread: opens the modeless chooser for the page's callback; the
    // callback later receives one String (each chosen path followed by CR
    // LF, or "" when cancelled or a chooser was open already), unless the
    // instance has gone by then.
    static void SelectFiles(void* parent, NPObject* callback, NPP npp);
    // There is no synchronous chooser here: empties `paths`.
    static void SelectFiles(void* parent, std::list<std::string>& paths);

    // The chooser's answer for a context made by SelectFiles. Main thread,
    // once per context. A null `paths` (chooser closed without an answer)
    // only frees the context.
    static void SelectFilesResult(const char* paths, void* context);
};

#endif
