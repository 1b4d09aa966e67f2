#include "npzun/zunFileSign.h"

#include "npzun/npbuffer.h"
#include "npzun/zunFile.h"
#include "npzun/zunHash.h"
#include "npzun/zunMd5Lane.h"
#include "vx/vx_tools.h"

#include <prerror.h>

CZunFileSign::CZunFileSign(const std::string& path) : CZunObject("CZunFileSign"), m_path(path)
{
    // Hashing a large file must not compete with the browser.
    SetPriority(PR_PRIORITY_LOW);
}

void CZunFileSign::Process()
{
    CPRFileHandle file;
    const bool ok = RunStep(ZUN_EVENT_FILE_SIGNED, [&] {
        m_eventParam.Path = m_path;
        file.Reset(ZunOpenFile(m_path));
        if (!file) {
            // Taken before the log call, because later NSPR calls may overwrite the thread's
            // error.
            const uint32_t error = ZunNsprError();
            PR_LOG(m_logModule, PR_LOG_ERROR,
                   ("[%x] CZunFileSign: Open failed! file: %s, errcode: %d\n", ZunAddr(this),
                    m_path.c_str(), static_cast<int>(error)));
            throw except_info_t{ZUN_EVENT_FILE_SIGNED, error, kStepOpen};
        }
        PR_LOG(m_logModule, PR_LOG_DEBUG,
               ("[%x] CZunFileSign: START, file: %s\n", ZunAddr(this), m_path.c_str()));
        SignFile(file.get());
        PR_LOG(
            m_logModule, PR_LOG_DEBUG,
            ("[%x] CZunFileSign: END within none EXP, file: %s\n", ZunAddr(this), m_path.c_str()));
    });
    if (!ok)
        PR_LOG(m_logModule, PR_LOG_ERROR,
               ("[%x] CZunFileSign: EXCEPTION, file: %s\n", ZunAddr(this), m_path.c_str()));
}

void CZunFileSign::SignFile(PRFileDesc* file)
{
    uint32_t fileSize = 0;
    if (!ZunFileSize(file, fileSize))
        throw except_info_t{ZUN_EVENT_FILE_SIGNED, ZunNsprError(), kStepFileInfo};
    // Declared before the lane, so the lane has let go of them when they go.
    CNPMemBuffer buffers[kReadBuffers];
    PR_SetError(0, 0);  // a failed allocation then reads as ENOMEM, not as a stale error
    for (CNPMemBuffer& buffer : buffers) {
        if (!buffer.Allocate(kReadBytes))
            throw except_info_t{ZUN_EVENT_FILE_SIGNED, ZunSystemError(), kStepBuffer};
    }
    // The lane's thread runs at this thread's (low) priority.
    CZunMd5Lane md5(PR_GetThreadPriority(PR_GetCurrentThread()));
    SHA_INFO sha;
    sha_init(&sha);

    m_eventParam.uFileSize = fileSize;
    // Sums in 64 bits, so a threshold past 4 GiB cannot wrap below the count.
    const uint64_t spacing = fileSize <= kSmallFileLimit ? fileSize : kLargeFileSpacing;
    uint64_t threshold = spacing;
    uint64_t processed = 0;

    for (unsigned int read = 0; !m_bStop; ++read) {
        auto* bytes = reinterpret_cast<unsigned char*>(buffers[read % kReadBuffers].data());
        md5.WaitUntilFree(kReadBuffers - 1);  // the buffer's last bytes are hashed
        const PRInt32 n = PR_Read(file, bytes, static_cast<PRInt32>(kReadBytes));
        if (n < 0)
            throw except_info_t{ZUN_EVENT_FILE_SIGNED, ZunNsprError(), kStepRead};
        if (n == 0) {
            if (processed == fileSize)
                break;
            // The file ended before the size read at the start.
            throw except_info_t{ZUN_EVENT_FILE_SIGNED, static_cast<uint32_t>(PR_END_OF_FILE_ERROR),
                                kStepRead};
        }
        processed += static_cast<uint64_t>(n);
        if (processed > fileSize) {
            // The file grows while it is read (or never ends, like a device
            // that reports no size): its digests would describe no file.
            throw except_info_t{ZUN_EVENT_FILE_SIGNED, static_cast<uint32_t>(PR_END_OF_FILE_ERROR),
                                kStepRead};
        }
        md5.Push(bytes, static_cast<uint32_t>(n));
        sha_update(&sha, bytes, static_cast<unsigned int>(n));
        m_eventParam.uProcessed = static_cast<uint32_t>(processed);
        if (processed >= threshold) {
            SetSuccess(ZUN_EVENT_SIGN_PROGRESS);
            NotifyObservers();
            threshold += spacing;
        }
    }

    if (processed != fileSize) {
        PR_LOG(m_logModule, PR_LOG_DEBUG,
               ("[%x] CZunFileSign: cancel. file: %s\n", ZunAddr(this), m_path.c_str()));
        return;
    }
    unsigned char md5Digest[MD5_DIGEST_BYTES];
    unsigned char shaDigest[SHA_DIGEST_BYTES];
    md5.Finish(md5Digest);
    sha_final(shaDigest, &sha);
    SetSuccess(ZUN_EVENT_FILE_SIGNED);
    m_eventParam.Md5 = vx::CTools::byte2hexstr(md5Digest, MD5_DIGEST_BYTES);
    m_eventParam.SHA = vx::CTools::byte2hexstr(shaDigest, SHA_DIGEST_BYTES);
    NotifyObservers();
    PR_LOG(m_logModule, PR_LOG_DEBUG,
           ("[%x] CZunFileSign: ok. file: %s, md5: %s, sha: %s\n", ZunAddr(this), m_path.c_str(),
            m_eventParam.Md5.c_str(), m_eventParam.SHA.c_str()));
}
