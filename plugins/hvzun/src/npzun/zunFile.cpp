/*
 * Opens a file for reading after checking its kind, and measures an open file in 32 bits.
 */
#include "npzun/zunFile.h"

#include <prerror.h>

#include <cstdint>

PRFileDesc* ZunOpenFile(const std::string& path)
{
    PRFileInfo64 info;
    // A failed lookup is not reported here; PR_Open then runs and sets the error itself.
    if (PR_GetFileInfo64(path.c_str(), &info) == PR_SUCCESS && info.type == PR_FILE_OTHER) {
        PR_SetError(PR_INVALID_ARGUMENT_ERROR, 0);
        return nullptr;
    }
    return PR_Open(path.c_str(), PR_RDONLY, 0700);
}

bool ZunFileSize(PRFileDesc* file, uint32_t& size)
{
    size = 0;
    PRFileInfo64 info;
    if (PR_GetOpenFileInfo64(file, &info) != PR_SUCCESS)
        return false;
    if (info.size < 0 || info.size > PROffset64(UINT32_MAX)) {
        PR_SetError(PR_FILE_TOO_BIG_ERROR, 0);
        return false;
    }
    size = static_cast<uint32_t>(info.size);
    return true;
}
