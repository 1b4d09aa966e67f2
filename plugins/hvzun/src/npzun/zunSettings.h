// The page's upload settings: one row per property, serving both its get
// and its set, and the one place that says what an upload makes of them.
#ifndef NPZUN_ZUNSETTINGS_H
#define NPZUN_ZUNSETTINGS_H

#include "npzun/uploadParam.h"
#include "plugins/npapi/npapi.h"

#include <cstddef>
#include <cstdint>

struct ZunSetting {
    const char* name;  // the page's property
    int32_t uploadParam_t::*field;
};

// In the order in which the page's object makes their identifiers.
extern const ZunSetting kZunSettings[6];

// The property's value: an Int32.
void GetZunSetting(const uploadParam_t& settings, const ZunSetting& setting, NPVariant& out);
// A number (letter 'n') stored as a 32-bit integer; false, nothing
// changed, for any other value.
bool SetZunSetting(uploadParam_t& settings, const ZunSetting& setting, const NPVariant& value);

// The most an upload reads into memory as one block, whatever "BlockSize"
// says (the property keeps what the page set).
constexpr int32_t kMaxZunBlockSize = 64 << 20;

// The settings an upload made now gets: the page's, with the block size
// held to kMaxZunBlockSize.
uploadParam_t UploadSettings(const uploadParam_t& page);
// Whether an upload can run with them: a block of at least one byte.
// An upload that cannot fails at its start with its buffers' step.
bool UploadSettingsUsable(const uploadParam_t& settings);

#endif
