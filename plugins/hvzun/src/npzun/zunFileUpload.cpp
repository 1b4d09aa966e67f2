#include "npzun/zunFileUpload.h"

#include "npzun/zunBlockProtocol.h"
#include "npzun/zunFile.h"
#include "npzun/zunHash.h"
#include "npzun/zunSettings.h"
#include "vx/vx_tools.h"

#include <prerror.h>
#include <prinrval.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <memory>

namespace {

// A negative interval would reach NSPR as an endless (or near endless)
// wait; it counts as 0.
uint32_t NonNegative(int32_t value)
{
    return value < 0 ? 0u : static_cast<uint32_t>(value);
}

// The piece size: the break size when it lies in 1..block size, else the
// block size.
int32_t PieceSize(const uploadParam_t& param)
{
    // With a block size of 65536, a break size of 16384 gives four pieces per full block, while 0
    // or 70000 gives one piece of 65536. A result below 1 needs a block size below 1, which Init
    // refuses, so the send loop always advances.
    return param.nBreakSize > 0 && param.nBreakSize <= param.nBlockSize ? param.nBreakSize
                                                                        : param.nBlockSize;
}

// Block headers come from NPN_MemAlloc and so must go back through NPN_MemFree, not delete.
struct NPMemFree {
    void operator()(char* p) const { NPN_MemFree(p); }
};

// Sends all bytes; false with the NSPR error set when a send fails.
bool SendAll(vx::nspr::CTCPSocket& socket, const char* data, uint32_t length)
{
    while (length > 0) {
        const int sent = socket.Send(data, length);
        // A send may take only part of the data, hence the loop. A result of 0 is turned into a
        // reset error here, so that callers reading ZunNsprError do not report a stale one.
        if (sent <= 0) {
            if (sent == 0)
                PR_SetError(PR_CONNECT_RESET_ERROR, 0);
            return false;
        }
        data += sent;
        length -= static_cast<uint32_t>(sent);
    }
    return true;
}

}  // namespace

CZunFileUpload::CZunFileUpload(const uploadParam_t& param, const std::string& server,
                               unsigned int port, const std::string& serverKey,
                               const std::string& sha, const std::string& fileIndex,
                               const std::string& path, unsigned int startOffset)
    : CZunObject("CZunFileUpload"),
      m_socket(server, static_cast<unsigned short>(port), NonNegative(param.nTimeOut)),
      m_protocol(*this, std::string(), vx::CHTTPProtocol::HTTP_PORT),
      m_retriesLeft(param.nRetryTime),
      m_param(param),
      m_port(port)
{
    m_param.uStartOffset = startOffset;
    m_param.nBreakSize = PieceSize(param);
    m_param.nTimeOut = static_cast<int32_t>(NonNegative(param.nTimeOut));
    m_param.nRetrySpan = static_cast<int32_t>(NonNegative(param.nRetrySpan));
    m_eventParam.OCServer = server;
    m_eventParam.OCPort = port;
    m_eventParam.SvrKey = serverKey;
    m_eventParam.SHA = sha;
    m_eventParam.FileIndex = fileIndex;
    m_eventParam.Path = path;
    // A stop ends the connect, send or receive in progress at once.
    m_socket.SetStopFlag(StopFlag());
}

CZunFileUpload::~CZunFileUpload()
{
    ReleaseRun();
}

// The only way a step of the run reports failure. Thrown from Init it ends the run at once; thrown
// below UploadFile it first goes through the retry logic.
void CZunFileUpload::Fail(uint32_t error, uint32_t step)
{
    throw except_info_t{ZUN_EVENT_UPLOAD_END, error, step};
}

void CZunFileUpload::ReleaseRun()
{
    m_reader.reset();  // first: it reads the file
    m_pFd.Close();
    m_blockGrant.Reset();
    m_recvBuffer.Free();
    m_socket.Shutdown();
}

void CZunFileUpload::Process()
{
    RunStep(ZUN_EVENT_UPLOAD_END, [this] {
        Init();
        UploadFile();
    });
    ReleaseRun();
}

void CZunFileUpload::Init()
{
    ReleaseRun();
    m_retriesLeft = m_param.nRetryTime;
    m_sentThisRun = 0;
    m_repliesWithoutProgress = 0;
    // A run starts clean: its progress events carry no error of the last run.
    m_eventParam.ErrorCode = 0;
    m_eventParam.Step = 0;

    const std::string& path = m_eventParam.Path;
    if (!UploadSettingsUsable(m_param)) {
        PR_LOG(m_logModule, PR_LOG_ERROR,
               ("[%x] CZunFileUpload: block size %d refused! file: %s\n", ZunAddr(this),
                static_cast<int>(m_param.nBlockSize), path.c_str()));
        Fail(EINVAL, kStepBuffers);
    }
    TakeBlockMemory();
    PR_SetError(0, 0);  // a failed allocation then reads as ENOMEM, not as a stale error
    if (!m_recvBuffer.Allocate(kRecvBytes)) {
        const uint32_t error = ZunSystemError();
        PR_LOG(m_logModule, PR_LOG_ERROR,
               ("[%x] CZunFileUpload: malloc buffer failed! file: %s, errcode: %d\n", ZunAddr(this),
                path.c_str(), static_cast<int>(error)));
        Fail(error, kStepBuffers);
    }
    m_pFd.Reset(ZunOpenFile(path));
    if (!m_pFd) {
        const uint32_t error = ZunNsprError();
        PR_LOG(m_logModule, PR_LOG_ERROR,
               ("[%x] CZunFileUpload: Open failed! file: %s, errcode: %d\n", ZunAddr(this),
                path.c_str(), static_cast<int>(error)));
        Fail(error, kStepOpen);
    }
    uint32_t fileSize = 0;
    if (!ZunFileSize(m_pFd.get(), fileSize)) {
        const uint32_t error = ZunNsprError();
        PR_LOG(m_logModule, PR_LOG_ERROR,
               ("[%x] CZunFileUpload: get fileInfo failed! file: %s, errcode: %d\n", ZunAddr(this),
                path.c_str(), static_cast<int>(error)));
        Fail(error, kStepFileInfo);
    }
    m_protocol.Reset();
    m_eventParam.uFileSize = fileSize;
    PR_SetError(0, 0);
    m_reader = std::make_unique<CZunBlockReader>(m_pFd.get(), m_blockCapacity, fileSize, StopFlag());
    if (!m_reader->Start()) {
        const uint32_t error = ZunSystemError();
        PR_LOG(m_logModule, PR_LOG_ERROR,
               ("[%x] CZunFileUpload: malloc buffer failed! file: %s, errcode: %d\n", ZunAddr(this),
                path.c_str(), static_cast<int>(error)));
        Fail(error, kStepBuffers);
    }
}

void CZunFileUpload::TakeBlockMemory()
{
    CZunBlockBudget& budget = CZunBlockBudget::Instance();
    const uint64_t limit = budget.Limit();
    // Two block buffers: the one being sent and the one being read.
    m_blockCapacity =
        static_cast<uint32_t>(std::min<uint64_t>(uint32_t(m_param.nBlockSize), limit / 2));
    if (m_blockCapacity < uint32_t(m_param.nBlockSize)) {
        PR_LOG(m_logModule, PR_LOG_ALWAYS,
               ("[%x] CZunFileUpload: block size %d is more than all uploads may hold; blocks of "
                "%u bytes. file: %s\n",
                ZunAddr(this), static_cast<int>(m_param.nBlockSize), m_blockCapacity,
                m_eventParam.Path.c_str()));
    }
    if (budget.Held() + 2 * uint64_t(m_blockCapacity) > limit || budget.Waiting() > 0) {
        PR_LOG(m_logModule, PR_LOG_ALWAYS,
               ("[%x] CZunFileUpload: the block memory of all uploads is taken (%llu of %llu "
                "bytes); waiting for its turn. file: %s\n",
                ZunAddr(this), static_cast<unsigned long long>(budget.Held()),
                static_cast<unsigned long long>(limit), m_eventParam.Path.c_str()));
    }
    bool waited = false;
    if (!m_blockGrant.Acquire(budget, 2 * uint64_t(m_blockCapacity), StopFlag(), waited)) {
        PR_SetError(PR_PENDING_INTERRUPT_ERROR, 0);
        Fail(ZunNsprError(), kStepBuffers);  // stopped while waiting: not reported
    }
    if (waited) {
        PR_LOG(m_logModule, PR_LOG_ALWAYS,
               ("[%x] CZunFileUpload: got its turn for block memory. file: %s\n", ZunAddr(this),
                m_eventParam.Path.c_str()));
    }
}

PRIntervalTime CZunFileUpload::AttemptDeadline() const
{
    const uint64_t timeout = NonNegative(m_param.nTimeOut);
    const uint64_t perBlock =
        (uint64_t(m_blockCapacity) + kDeadlineBytesPerTimeOut - 1) / kDeadlineBytesPerTimeOut;
    const uint64_t length = timeout * (1 + perBlock);
    const uint64_t longest = PR_INTERVAL_NO_TIMEOUT - 1;
    return static_cast<PRIntervalTime>(std::min(length, longest));
}

void CZunFileUpload::NoProgress()
{
    if (++m_repliesWithoutProgress >= kMaxRepliesWithoutProgress)
        Fail(ZUN_ERR_NO_PROGRESS, kStepNoProgress);
}

void CZunFileUpload::UploadFile()
{
    m_bUploadFinish = false;
    while (!m_bStop && !m_bUploadFinish) {
        try {
            Attempt();
        } catch (const except_info_t& info) {
            PR_LOG(
                m_logModule, PR_LOG_ERROR,
                ("[%x] CZunFileUpload: upload failed! trytime: %d, file: %s, event: %d, step: %d, "
                 "error: %d\n",
                 ZunAddr(this), static_cast<int>(m_retriesLeft), m_eventParam.Path.c_str(),
                 static_cast<int>(info.event), static_cast<int>(info.step),
                 static_cast<int>(info.error)));
            m_socket.ClearDeadline();
            m_socket.Shutdown();
            m_protocol.Reset();
            if (m_bStop)
                return;  // the stop ended the attempt: no retry, no event
            if (info.step == kStepSentTooMuch || info.step == kStepNoProgress)
                throw;  // the server's doing: another attempt would not help
            if (m_retriesLeft-- <= 1)
                throw;
            RetryPause();
        }
    }
}

void CZunFileUpload::Attempt()
{
    // One deadline for the whole attempt, however the server paces its
    // reading and its reply.
    m_socket.SetDeadline(PR_IntervalNow(), AttemptDeadline());
    if (!m_socket.IsConnected()) {
        const bool portValid = m_port <= 0xFFFF;
        if (!portValid)
            PR_SetError(PR_INVALID_ARGUMENT_ERROR, 0);
        if (!portValid || m_socket.Connect() != 0) {
            const uint32_t error = ZunNsprError();
            PR_LOG(m_logModule, PR_LOG_ERROR,
                   ("[%x] CZunFileUpload: connnect server failed! file: %s, server: %s, port: %d, "
                    "errcode: %d\n",
                    ZunAddr(this), m_eventParam.Path.c_str(), m_eventParam.OCServer.c_str(),
                    static_cast<int>(m_port), static_cast<int>(error)));
            Fail(error, kStepConnect);
        }
    }
    m_bGotCurAllRsp = false;
    m_rspBodyLen = 0;  // every reply announces its own length
    SendFileBlock(m_socket);
    ReceiveReply();
    m_socket.ClearDeadline();
}

void CZunFileUpload::ReceiveReply()
{
    char* buffer = m_recvBuffer.data();
    while (!m_bStop && !m_bGotCurAllRsp) {
        const int n = m_socket.Recv(buffer, kRecvBytes);
        if (n < 0)
            Fail(ZunNsprError(), kStepReceive);
        if (n == 0)  // closed by the server before its reply was handled
            Fail(static_cast<uint32_t>(PR_END_OF_FILE_ERROR), kStepReceive);
        // Feeding the parser is what leads to the OnHTTP callbacks. They end this loop by setting
        // m_bGotCurAllRsp, or leave it with an exception from Fail.
        m_protocol.m_response.m_inBuffer.Eat(buffer, static_cast<unsigned int>(n));
    }
}

void CZunFileUpload::RetryPause()
{
    WaitForStop(static_cast<PRIntervalTime>(m_param.nRetrySpan));
}

void CZunFileUpload::SendFileBlock(vx::nspr::CTCPSocket& socket)
{
    assert(socket.IsConnected() && m_pFd && m_reader && !m_bUploadFinish && !m_bGotCurAllRsp);
    const uint32_t offset = m_param.uStartOffset;
    m_eventParam.uProcessed = offset;
    CZunBlockReader::Block block;
    int32_t readError = 0;
    switch (m_reader->Take(offset, block, readError)) {
    case CZunBlockReader::Status::Ok:
        break;
    case CZunBlockReader::Status::SeekFailed:
        PR_SetError(readError, 0);
        Fail(ZunNsprError(), kStepSeek);
    case CZunBlockReader::Status::ReadFailed:
        PR_SetError(readError, 0);
        Fail(ZunNsprError(), kStepRead);
    case CZunBlockReader::Status::Ended:
        Fail(ZUN_ERR_FILE_ENDED, kStepFileEnded);
    case CZunBlockReader::Status::Stopped:
        PR_SetError(PR_PENDING_INTERRUPT_ERROR, 0);
        Fail(ZunNsprError(), kStepRead);  // stopped: not reported
    }
    const char* buffer = block.data;
    const uint32_t blockLength = block.length;
    if (m_sentThisRun + blockLength > kMaxSentPerFileSize * m_eventParam.uFileSize) {
        PR_LOG(m_logModule, PR_LOG_ERROR,
               ("[%x] CZunFileUpload: %llu bytes sent for a file of %u; the server keeps the "
                "upload from getting on. file: %s\n",
                ZunAddr(this), static_cast<unsigned long long>(m_sentThisRun),
                m_eventParam.uFileSize, m_eventParam.Path.c_str()));
        Fail(ZUN_ERR_NO_PROGRESS, kStepSentTooMuch);
    }
    m_sentThisRun += blockLength;

    m_protocol.Reset();
    m_protocol.m_header.AddHeader(vx::CHTTPHeader::Accept, "*/*");
    m_protocol.m_header.AddHeader(vx::CHTTPHeader::Connection, "Keep-Alive");
    m_protocol.m_header.AddHeader(vx::CHTTPHeader::Cache_Control, "no-cache");
    m_protocol.m_header.AddHeader(vx::CHTTPHeader::User_Agent, "HVZUNPlugin");
    m_protocol.m_header.AddHeader(vx::CHTTPHeader::Cookie, "md5=" + block.md5);
    m_protocol.PutRequest("POST", "http://" + m_eventParam.OCServer + "/zun_handler");

    unsigned int headerLength = 0;
    std::unique_ptr<char, NPMemFree> header(
        MakeUploadHeader(headerLength, blockLength, offset, m_eventParam.uFileSize,
                         m_eventParam.SvrKey, m_eventParam.SHA));
    if (!header)
        Fail(ZUN_ERR_NO_UPLOAD_HEADER, kStepHeader);
    if (!m_protocol.SendRequest(socket, headerLength + blockLength))
        Fail(ZunNsprError(), kStepSendHead);
    if (!SendAll(socket, header.get(), headerLength))
        Fail(ZunNsprError(), kStepSendHeader);
    header.reset();

    const uint32_t pieceSize = static_cast<uint32_t>(m_param.nBreakSize);
    uint32_t sent = 0;
    while (sent < blockLength && !m_bStop) {
        const uint32_t piece = std::min(pieceSize, blockLength - sent);
        if (!SendAll(socket, buffer + sent, piece)) {
            const uint32_t error = ZunNsprError();
            PR_LOG(m_logModule, PR_LOG_ERROR,
                   ("[%x] CZunFileUpload::SendFileBlock(), SendBodyData error!\n", ZunAddr(this)));
            Fail(error, kStepSendPiece);
        }
        sent += piece;
        m_eventParam.EventType = ZUN_EVENT_UPLOAD_PROGRESS;
        m_eventParam.uProcessed += piece;
        NotifyObservers();
    }
    m_reader->Sent();  // its buffer takes the next block while the reply comes
    m_protocol.m_header.Clear();
}

// The length is set only on success, and the caller then owns the returned memory. A zero from
// HeaderLength means that the key or digest cannot be encoded.
char* CZunFileUpload::MakeUploadHeader(unsigned int& length, unsigned int blockLength,
                                       unsigned int offset, unsigned int fileSize,
                                       const std::string& serverKey, const std::string& sha)
{
    length = 0;
    const unsigned int headerLength = zunblock::HeaderLength(serverKey, sha);
    if (headerLength == 0) {
        // The key is the service's upload credential: only its length is logged.
        PR_LOG(m_logModule, PR_LOG_ERROR,
               ("[%x] CZunFileUpload::MakeUploadHeader(), srvKey: (%d bytes), sha: %s, keylen: %d, "
                "shalen: %d\n",
                ZunAddr(this), static_cast<int>(serverKey.size()), sha.c_str(),
                static_cast<int>(serverKey.size()), static_cast<int>(sha.size())));
        return nullptr;
    }
    char* header = static_cast<char*>(NPN_MemAlloc(headerLength));
    if (!header)
        return nullptr;
    if (!zunblock::WriteHeader(reinterpret_cast<unsigned char*>(header), blockLength, offset,
                               fileSize, serverKey, sha)) {
        NPN_MemFree(header);
        return nullptr;
    }
    length = headerLength;
    return header;
}

int CZunFileUpload::OnHTTPError(int)
{
    PR_LOG(m_logModule, PR_LOG_ERROR, ("[%x] CZunFileUpload::OnHTTPError()\n", ZunAddr(this)));
    Fail(ZUN_ERR_BAD_REPLY, kStepHttp);
}

bool CZunFileUpload::OnHTTPGetStatus()
{
    PR_LOG(m_logModule, PR_LOG_DEBUG,
           ("[%x] CZunFileUpload::OnHTTPGetStatus(), status: %d, reason: %s\n", ZunAddr(this),
            static_cast<int>(m_protocol.m_response.m_status),
            m_protocol.m_response.m_reason.c_str()));
    return true;
}

bool CZunFileUpload::OnHTTPGetHeaders()
{
    PR_LOG(m_logModule, PR_LOG_DEBUG, ("[%x] CZunFileUpload::OnHTTPGetHeaders()\n", ZunAddr(this)));
    return true;
}

bool CZunFileUpload::OnHTTPGetEntityLength(unsigned int length)
{
    PR_LOG(m_logModule, PR_LOG_DEBUG,
           ("[%x] CZunFileUpload::OnHTTPGetEntityLength(), rspBodLen: %d\n", ZunAddr(this),
            static_cast<int>(length)));
    // DecodeReply needs at least a reply header, so a shorter body is refused before any of it is
    // awaited. This also keeps 0 free to mean that no length has been announced.
    if (length < zunblock::kReplyHeaderBytes)
        Fail(ZUN_ERR_BAD_REPLY, kStepBadReply);
    m_rspBodyLen = length;
    return true;
}

unsigned int CZunFileUpload::OnHTTPGetBodyData(const char* data, unsigned int size)
{
    PR_LOG(m_logModule, PR_LOG_DEBUG,
           ("[%x] CZunFileUpload::OnHTTPGetBodyData(), bufferSize: %d\n", ZunAddr(this),
            static_cast<int>(size)));
    if (m_rspBodyLen == 0 || size < m_rspBodyLen)
        return 0;  // kept by the parser until the whole body is there
    m_bGotCurAllRsp = true;

    const zunblock::Reply reply =
        zunblock::DecodeReply(reinterpret_cast<const unsigned char*>(data), size);
    switch (reply.kind) {
    case zunblock::Reply::Malformed:
        Fail(ZUN_ERR_BAD_REPLY, kStepBadReply);
    case zunblock::Reply::Refused:
        Fail(ZUN_ERR_SERVICE_BASE + reply.result, kStepRefused);
    case zunblock::Reply::NoPosition:
        NoProgress();
        return size;  // taken; the same block goes again
    case zunblock::Reply::Finished:
        m_bUploadFinish = true;
        m_eventParam.EventType = ZUN_EVENT_UPLOAD_END;
        m_eventParam.uProcessed = m_eventParam.uFileSize;
        m_eventParam.ErrorCode = 0;
        NotifyObservers();
        m_param.uStartOffset = reply.nextOffset;
        return size;
    case zunblock::Reply::More:
        if (reply.nextOffset == m_param.uStartOffset)
            Fail(ZUN_ERR_SAME_OFFSET, kStepSameOffset);
        if (reply.nextOffset > m_param.uStartOffset)
            m_repliesWithoutProgress = 0;
        else
            NoProgress();
        m_param.uStartOffset = reply.nextOffset;
        return size;
    }
    return size;
}

void CZunFileUpload::OnHTTPBodyEnd() {}
