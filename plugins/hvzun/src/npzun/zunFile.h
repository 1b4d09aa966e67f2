// Opening the local file of a signing or an upload, its size, and reading
// it within the size it declared. Sizes are read with NSPR's 64-bit file
// information, so files of 2 GiB and more are measured rightly; the record
// and the block protocol carry 32-bit sizes, so a file of 4 GiB or more is
// refused rather than cut short.
#ifndef NPZUN_ZUNFILE_H
#define NPZUN_ZUNFILE_H

#include <prio.h>

#include <cstdint>
#include <string>

// Opens the file read-only; null with the NSPR error set when it does not
// open. Only a regular file (or a folder, whose reads then fail) is
// opened: a FIFO or a device, whose opening or reading may never end or
// never reach an end, is refused with PR_INVALID_ARGUMENT_ERROR. The open
// itself never waits, so a FIFO put in the file's place between the check
// and the open cannot hold the thread either.
PRFileDesc* ZunOpenFile(const std::string& path);

// The open file's size. False with the NSPR error set when its information
// cannot be read, or with PR_FILE_TOO_BIG_ERROR when it is larger than
// 4294967295 bytes.
bool ZunFileSize(PRFileDesc* file, uint32_t& size);

// Reads up to `length` bytes at the file's current position, which the
// caller gives as `position`, but never past `size`, the size the file
// declared: a file that grows while it is read (or a /proc file, which
// declares 0 bytes and still gives some) yields exactly its declared
// bytes. Answers the bytes read, 0 at or past `size`, -1 on a failed read.
PRInt32 ZunReadWithin(PRFileDesc* file, void* buffer, uint32_t length, uint64_t position,
                      uint64_t size);

#endif
