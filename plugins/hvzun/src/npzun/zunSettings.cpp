#include "npzun/zunSettings.h"

#include "npzun/helper.h"
#include "npzun/pageValues.h"

#include <algorithm>

const ZunSetting kZunSettings[6] = {
    {"TimeOut", &uploadParam_t::nTimeOut},
    {"BreakSize", &uploadParam_t::nBreakSize},
    {"RetryTime", &uploadParam_t::nRetryTime},
    {"RetrySpan", &uploadParam_t::nRetrySpan},
    {"BlockSize", &uploadParam_t::nBlockSize},
    {"MaxConcurrentUploadNum", &uploadParam_t::nMaxConcurrentUploadNum},
};

void GetZunSetting(const uploadParam_t& settings, const ZunSetting& setting, NPVariant& out)
{
    IntResult(settings.*setting.field, out);
}

bool SetZunSetting(uploadParam_t& settings, const ZunSetting& setting, const NPVariant& value)
{
    int32_t number = 0;
    if (!CHelper::Check_NPVariant('n', value) || !SettingArg(value, number))
        return false;
    settings.*setting.field = number;
    return true;
}

uploadParam_t UploadSettings(const uploadParam_t& page)
{
    uploadParam_t settings = page;
    settings.nBlockSize = std::min(settings.nBlockSize, kMaxZunBlockSize);
    return settings;
}

bool UploadSettingsUsable(const uploadParam_t& settings)
{
    return settings.nBlockSize >= 1;
}
