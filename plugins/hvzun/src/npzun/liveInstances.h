// The plug-in instances alive right now. Each registration gets a
// generation number that is never given again, so a callback that outlives
// its instance can tell, even when a new instance got the same address.
// Main thread (the registry is locked all the same).
#ifndef NPZUN_LIVEINSTANCES_H
#define NPZUN_LIVEINSTANCES_H

#include "plugins/npapi/npapi.h"

#include <cstdint>

class CLiveInstances {
public:
    CLiveInstances() = delete;

    // NPP_New: answers the instance's generation (never 0).
    static uint64_t Add(NPP npp);
    // NPP_Destroy.
    static void Remove(NPP npp);
    // The generation of a live instance, 0 when `npp` is not live.
    static uint64_t Generation(NPP npp);
    // `npp` is live and still the registration that gave `generation`.
    static bool IsLive(NPP npp, uint64_t generation);
};

#endif
