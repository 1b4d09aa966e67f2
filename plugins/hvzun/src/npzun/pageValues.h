// Conversions between the page's values and the plug-in's: what a scripted
// call's arguments mean to the plug-in, and the plug-in's texts and numbers
// as page values. One failure rule for every conversion: false, with the
// output left as it was for arguments and Void for page values. Main
// thread (page strings are in browser memory).
#ifndef NPZUN_PAGEVALUES_H
#define NPZUN_PAGEVALUES_H

#include "plugins/npapi/npapi.h"

#include <cstddef>
#include <cstdint>
#include <string>

// --- Arguments (each has passed its letter of the argument check) ---

// The bytes of a String argument.
std::string TextArg(const NPVariant& v);
// A local path as the steps take it.
bool LocalPathArg(const NPVariant& v, std::string& out);
// A setting (letter 'n'): an Int32 as it is; a Double truncated toward
// zero and held to the 32-bit range. False for NaN.
bool SettingArg(const NPVariant& v, int32_t& out);
// An unsigned 32-bit argument (uin, offset, sizes, local ids): an Int32's
// 32 bits (a local id above 2^31 reaches the page as a negative Int32 and
// comes back as one), or a Double truncated toward zero when it lies in
// [-2^31, 2^32). False for NaN and any other Double.
bool UnsignedArg(const NPVariant& v, uint32_t& out);
// A port: 1 to 65535.
bool PortArg(const NPVariant& v, unsigned int& out);

// --- Page values ---

void IntResult(int32_t value, NPVariant& out);
// A page string in browser memory: `length` bytes with a NUL after them
// (not counted in its length). False, and `out` Void, when the browser
// gives no memory.
bool PageString(const char* bytes, std::size_t length, NPVariant& out);
// All of `text`'s bytes.
bool PageString(const std::string& text, NPVariant& out);
// `text` up to its first NUL.
bool PageText(const std::string& text, NPVariant& out);

#endif
