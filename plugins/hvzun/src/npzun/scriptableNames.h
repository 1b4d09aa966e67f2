// The names a scriptable class of the upload plug-in answers to, as browser
// identifiers: made once, in the order of the class's slots, and looked up
// by identifier. The browser keeps identifiers for the life of the
// process, so the classes keep theirs too. Main thread only.
#ifndef NPZUN_SCRIPTABLENAMES_H
#define NPZUN_SCRIPTABLENAMES_H

#include "plugins/npapi/npapi.h"

#include <cstddef>

// The identifier of each name, in order, into `ids`.
void MakeIdentifiers(const char* const* names, std::size_t count, NPIdentifier* ids);
// The slot of `name` among `ids`; -1 for a null identifier or one not there.
int FindIdentifier(const NPIdentifier* ids, std::size_t count, NPIdentifier name);

// The same over a class's arrays, which must have one name for each slot.
template <std::size_t N>
void MakeIdentifiers(const char* const (&names)[N], NPIdentifier (&ids)[N])
{
    MakeIdentifiers(names, N, ids);
}

template <std::size_t N>
int FindIdentifier(const NPIdentifier (&ids)[N], NPIdentifier name)
{
    return FindIdentifier(ids, N, name);
}

#endif
