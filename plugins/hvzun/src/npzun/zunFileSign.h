// The signing step: MD5 and SHA-1 of a local file in one pass, with
// progress events on the way and both digests as lower-case hex in the
// final event (type 1). Runs on its own low-priority thread, which reads
// the file and takes its SHA-1; the MD5 of the same buffers is taken beside
// it on a second thread of the same priority, so the step costs about
// MD5's own time.
#ifndef NPZUN_ZUNFILESIGN_H
#define NPZUN_ZUNFILESIGN_H

#include "npzun/zunObject.h"

#include <prio.h>

#include <string>

class CZunFileSign : public CZunObject {
public:
    static constexpr uint32_t kReadBytes = 524288;
    // Reads in flight: the one being read and those the MD5 thread has yet
    // to hash.
    static constexpr unsigned int kReadBuffers = 4;
    // Progress spacing of files larger than 1 MiB.
    static constexpr uint32_t kLargeFileSpacing = 1232896;
    static constexpr uint32_t kSmallFileLimit = 1048576;

    explicit CZunFileSign(const std::string& path);

    // Step codes of failures (event type 1).
    enum : uint32_t {
        kStepOpen = 1,      // NSPR error
        kStepFileInfo = 2,  // NSPR error (PR_FILE_TOO_BIG_ERROR above 4 GiB - 1)
        kStepBuffer = 3,    // system error
        kStepRead = 4,      // NSPR error; PR_END_OF_FILE_ERROR when the file changed size
    };

protected:
    void Process() override;
    void SignFile(PRFileDesc* file);

private:
    std::string m_path;
};

#endif
