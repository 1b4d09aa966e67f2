// Opening the local file of a signing or an upload, and its size. Sizes are
// read with NSPR's 64-bit file information, so files of 2 GiB and more are
// measured rightly; the record and the block protocol carry 32-bit sizes, so
// a file of 4 GiB or more is refused rather than cut short.
#ifndef NPZUN_ZUNFILE_H
#define NPZUN_ZUNFILE_H

#include <prio.h>

#include <cstdint>
#include <string>

// Opens the file read-only; null with the NSPR error set when it does not
// open. A path that names something other than a file or a folder (a FIFO
// or a device, whose opening or reading may never end) is refused with
// PR_INVALID_ARGUMENT_ERROR before it is opened.
PRFileDesc* ZunOpenFile(const std::string& path);

// The open file's size. False with the NSPR error set when its information
// cannot be read, or with PR_FILE_TOO_BIG_ERROR when it is larger than
// 4294967295 bytes.
bool ZunFileSize(PRFileDesc* file, uint32_t& size);

#endif
