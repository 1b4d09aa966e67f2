#include "npzun/zunFile.h"

#include <prerror.h>
#include <private/pprio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

// The NSPR error PR_Open would have set for a failed open(2).
PRErrorCode openError(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
        return PR_FILE_NOT_FOUND_ERROR;
    case EACCES:
    case EPERM:
        return PR_NO_ACCESS_RIGHTS_ERROR;
    case ENOTDIR:
        return PR_NOT_DIRECTORY_ERROR;
    case EISDIR:
        return PR_IS_DIRECTORY_ERROR;
    case ELOOP:
        return PR_LOOP_ERROR;
    case ENAMETOOLONG:
        return PR_NAME_TOO_LONG_ERROR;
    case EMFILE:
        return PR_PROC_DESC_TABLE_FULL_ERROR;
    case ENFILE:
        return PR_SYS_DESC_TABLE_FULL_ERROR;
    case ENOMEM:
    case EAGAIN:
        return PR_INSUFFICIENT_RESOURCES_ERROR;
    case EINTR:
        return PR_PENDING_INTERRUPT_ERROR;
    case EINVAL:
        return PR_INVALID_ARGUMENT_ERROR;
    case EOVERFLOW:
        return PR_FILE_TOO_BIG_ERROR;
    case EBUSY:
        return PR_IO_ERROR;
    default:
        return PR_UNKNOWN_ERROR;
    }
}

// A folder is let through: its reads fail, as a read of a folder does.
bool readable(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

PRFileDesc* refuse(PRErrorCode error, int osError)
{
    PR_SetError(error, osError);
    return nullptr;
}

}  // namespace

PRFileDesc* ZunOpenFile(const std::string& path)
{
    // Looked at before opening, so a device is never opened at all.
    struct stat before;
    if (::stat(path.c_str(), &before) == 0 && !readable(before.st_mode))
        return refuse(PR_INVALID_ARGUMENT_ERROR, 0);
    // Non-blocking: opening a FIFO that took the file's place waits for no
    // writer. What was opened is checked again on the descriptor itself.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(openError(errno), errno);
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !readable(opened.st_mode)) {
        const int error = errno;
        ::close(fd);
        return refuse(PR_INVALID_ARGUMENT_ERROR, error);
    }
    // Reads of a regular file never wait anyway; the descriptor goes on as
    // an ordinary blocking one.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        const int error = errno;
        ::close(fd);
        return refuse(PR_UNKNOWN_ERROR, error);
    }
    PRFileDesc* file = PR_ImportFile(fd);
    if (!file)
        ::close(fd);
    return file;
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

PRInt32 ZunReadWithin(PRFileDesc* file, void* buffer, uint32_t length, uint64_t position,
                      uint64_t size)
{
    if (position >= size)
        return 0;
    const uint64_t wanted = std::min<uint64_t>({length, size - position, uint64_t(INT32_MAX)});
    return PR_Read(file, buffer, static_cast<PRInt32>(wanted));
}
