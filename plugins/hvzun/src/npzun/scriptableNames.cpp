/*
 * Fills a table of browser identifiers from a table of names, and turns an identifier back into
 * its slot by a linear search.
 */
#include "npzun/scriptableNames.h"

#include "plugins/npapi/npn.h"

void MakeIdentifiers(const char* const* names, std::size_t count, NPIdentifier* ids)
{
    for (std::size_t i = 0; i < count; ++i)
        ids[i] = NPN_GetStringIdentifier(names[i]);
}

int FindIdentifier(const NPIdentifier* ids, std::size_t count, NPIdentifier name)
{
    // A table that is still zeroed holds null identifiers, so without this test a null name would
    // match its slot 0.
    if (!name)
        return -1;
    // The browser gives equal names the same identifier, so comparing the handles is enough and no
    // text is read.
    for (std::size_t i = 0; i < count; ++i) {
        if (ids[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}
