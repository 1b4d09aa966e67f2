// The upload settings: eight 32-bit integers, set through the plug-in
// object's properties and copied into every block upload when it is made.
#ifndef NPZUN_UPLOADPARAM_H
#define NPZUN_UPLOADPARAM_H

#include <cstdint>

struct uploadParam_t {
    int32_t nTimeOut = 30000;              // "TimeOut": socket time-out, an NSPR interval
    uint32_t uStartOffset = 0;             // each upload's own start, then its current offset
    int32_t nBreakSize = 0;                // "BreakSize": piece size within a block
    int32_t nRetryTime = 3;                // "RetryTime": failures that end an upload run
    int32_t nRetrySpan = 500;              // "RetrySpan": pause before a retry, an NSPR interval
    int32_t nBlockSize = 1048576;          // "BlockSize": bytes per upload request
    int32_t nReserved = 0;                 // never read
    int32_t nMaxConcurrentUploadNum = 10;  // "MaxConcurrentUploadNum": stored and answered only
};

#endif
