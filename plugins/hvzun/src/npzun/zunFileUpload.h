// The block upload step: sends a registered file to an upload server one
// block per HTTP POST to "/zun_handler", over one kept-alive connection,
// with progress events after every piece of a block, retries after a pause
// and a final event (type 3). A stopped upload keeps the offset it reached
// and can be run again from there. Two blocks are in memory at a time: while
// one is sent and answered, a thread of its own reads and hashes the next.
#ifndef NPZUN_ZUNFILEUPLOAD_H
#define NPZUN_ZUNFILEUPLOAD_H

#include "npzun/npbuffer.h"
#include "npzun/zunBlockBudget.h"
#include "npzun/zunBlockReader.h"
#include "npzun/uploadParam.h"
#include "npzun/zunObject.h"
#include "vx/vx_httpProtocol.h"
#include "vx/vx_pr_socket.h"

#include <cstdint>
#include <memory>
#include <string>

class CZunFileUpload : public CZunObject, public vx::IHTTPClient {
public:
    static constexpr unsigned int kRecvBytes = 4096;
    // A run ends (not retried) once it would send more than this many times
    // the file's size, or after this many replies in a row that do not
    // move the upload past the block just sent: a server that sends the
    // upload back and forth, or never says where to go on, cannot keep it
    // going for ever.
    static constexpr uint64_t kMaxSentPerFileSize = 4;
    static constexpr uint32_t kMaxRepliesWithoutProgress = 10;
    // An attempt (connect, request, block, reply) must end within the
    // time-out once, plus once more for every MiB of the block.
    static constexpr uint32_t kDeadlineBytesPerTimeOut = 1 << 20;

    // Step codes of failures (event type 3).
    enum : uint32_t {
        kStepBuffers = 999,      // system error (EINVAL for a block size below 1)
        kStepOpen = 1000,        // NSPR error
        kStepFileInfo = 1001,    // NSPR error (PR_FILE_TOO_BIG_ERROR above 4 GiB - 1)
        kStepConnect = 1002,     // NSPR error
        kStepSeek = 1007,        // NSPR error
        kStepRead = 1008,        // NSPR error
        kStepFileEnded = 1009,   // ZUN_ERR_FILE_ENDED
        kStepHeader = 1011,      // ZUN_ERR_NO_UPLOAD_HEADER
        kStepSendHead = 1012,    // NSPR error
        kStepSendHeader = 1013,  // NSPR error
        kStepSendPiece = 1014,   // NSPR error
        kStepReceive = 1015,     // NSPR error; PR_END_OF_FILE_ERROR when the server closed first
        kStepHttp = 1016,        // ZUN_ERR_BAD_REPLY
        kStepBadReply = 1017,    // ZUN_ERR_BAD_REPLY
        kStepRefused = 1018,     // ZUN_ERR_SERVICE_BASE + result
        kStepSameOffset = 1019,  // ZUN_ERR_SAME_OFFSET
        kStepSentTooMuch = 1020, // ZUN_ERR_NO_PROGRESS: kMaxSentPerFileSize reached, final
        kStepNoProgress = 1021,  // ZUN_ERR_NO_PROGRESS: kMaxRepliesWithoutProgress, final
    };

    CZunFileUpload(const uploadParam_t& param, const std::string& server, unsigned int port,
                   const std::string& serverKey, const std::string& sha,
                   const std::string& fileIndex, const std::string& path, unsigned int startOffset);
    ~CZunFileUpload() override;

    // The offset of the next block to send. Read it only while no run is
    // going on.
    uint32_t CurrentOffset() const { return m_param.uStartOffset; }

    // The block header for one block in NPN_MemAlloc memory and its length,
    // or null: a key or SHA-1 text of odd length or too long for its 16-bit
    // length field, a character that is not a hex digit, no memory.
    char* MakeUploadHeader(unsigned int& length, unsigned int blockLength, unsigned int offset,
                           unsigned int fileSize, const std::string& serverKey,
                           const std::string& sha);

protected:
    void Process() override;
    void Init();
    void UploadFile();
    // Sends the block at the current offset, as the reading stage has it.
    void SendFileBlock(vx::nspr::CTCPSocket& socket);

    int OnHTTPError(int error) override;
    bool OnHTTPGetStatus() override;
    bool OnHTTPGetHeaders() override;
    bool OnHTTPGetEntityLength(unsigned int length) override;
    unsigned int OnHTTPGetBodyData(const char* data, unsigned int size) override;
    void OnHTTPBodyEnd() override;

private:
    // One attempt: connect when needed, send the block, take the reply.
    void Attempt();
    void ReceiveReply();
    void ReleaseRun();
    // Sleeps for the retry pause, ending early when a stop is requested.
    void RetryPause();
    // Takes the run's share of the block budget, waiting for its turn.
    void TakeBlockMemory();
    // The length of one attempt's deadline, an NSPR interval.
    PRIntervalTime AttemptDeadline() const;
    // A reply that did not move the upload past the block just sent.
    void NoProgress();
    [[noreturn]] void Fail(uint32_t error, uint32_t step);

    CPRFileHandle m_pFd;
    vx::nspr::CTCPSocket m_socket;
    vx::CHTTPProtocol m_protocol;
    CZunBlockGrant m_blockGrant;  // the block buffers' share of the budget
    uint32_t m_blockCapacity = 0; // this run's block size (the budget may cut it)
    std::unique_ptr<CZunBlockReader> m_reader;  // reads and hashes ahead; this run's
    CNPMemBuffer m_recvBuffer;
    uint32_t m_rspBodyLen = 0;  // length of the latest reply's body; 0 until it is known
    int32_t m_retriesLeft;
    uint64_t m_sentThisRun = 0;    // block bytes sent in this run
    uint32_t m_repliesWithoutProgress = 0;  // in a row
    bool m_bUploadFinish = false;
    bool m_bGotCurAllRsp = false;
    // The settings, with uStartOffset holding the current offset and
    // nBreakSize the piece size.
    uploadParam_t m_param;
    unsigned int m_port;
};

#endif
