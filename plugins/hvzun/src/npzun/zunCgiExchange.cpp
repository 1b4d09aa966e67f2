/*
 * Posts one multipart form over a TCP socket and feeds the reply to the HTTP parser until it has
 * been handled. A step calls Init, then Exchange, then UnInit. Exchange builds the body and
 * headers, sends them and loops on receive; the parser calls back into the OnHTTP methods, which
 * pass the body to HandleBody and so to the step's OnCgiReply. m_bRspComplete, set in HandleBody,
 * ends the loop. Failures leave through Fail as an exception carrying the step's event, an error
 * and a step code.
 */
#include "npzun/zunCgiExchange.h"

#include "npzun/helper.h"
#include "vx/vx_tools.h"

#include <prerror.h>

#include <atomic>
#include <cstdio>

const char CZunCgiExchange::kUserAgent[] = "HVZUNPlugin";

namespace {

// Read while an exchange is constructed, so a change does not touch those already made.
std::atomic<uint32_t> s_testTimeoutMs{0};

bool isHeaderSafe(const std::string& text)
{
    // The explicit length of 3 keeps the NUL in the set; without it the string would end before
    // the NUL.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool isHostSafe(const std::string& host)
{
    for (const char c : host) {
        // Where char is signed, a byte of 0x80 or more would be negative and fall under the 0x20
        // test, so it is compared as unsigned.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '/' || c == '?' || c == '#' || c == '@')
            return false;
    }
    return true;
}

std::string logPrefix(const char* name, const void* self)
{
    char address[32] = "";
    if (self)
        std::snprintf(address, sizeof address, "[%x] ", ZunAddr(self));
    return std::string(address) + name + "::";
}

}  // namespace

bool CZunCgiExchange::AcceptsRequest(const std::string& cookie, const std::string& sid,
                                     const std::string& host, unsigned int port)
{
    return isHeaderSafe(cookie) && isHeaderSafe(sid) && isHostSafe(host) && port >= 1 &&
           port <= 65535;
}

void CZunCgiExchange::SetTimeoutForTest(uint32_t ms)
{
    s_testTimeoutMs = ms;
}

// Keeps a reference to steps, so the table must outlive the exchange, as a static one does. The
// page's texts are stored unchecked here; Exchange tests them before it connects.
CZunCgiExchange::CZunCgiExchange(const CZunCgiSteps& steps, const char* logName,
                                 const void* logAddress, PRLogModuleInfo* log, uint32_t uin,
                                 const std::string& cookie, const std::string& sid,
                                 const std::string& host, unsigned int port)
    : m_sid(sid),
      m_cookie(cookie),
      m_uin(uin),
      m_host(host),
      m_port(port),
      m_protocol(*this, std::string(), vx::CHTTPProtocol::HTTP_PORT),
      m_socket(host, static_cast<unsigned short>(port),
               PR_MillisecondsToInterval(s_testTimeoutMs ? s_testTimeoutMs.load() : kTimeoutMs)),
      m_steps(steps),
      m_log(log),
      m_logPrefix(logPrefix(logName, logAddress)),
      m_timeoutMs(s_testTimeoutMs ? s_testTimeoutMs.load() : kTimeoutMs)
{
}

CZunCgiExchange::~CZunCgiExchange() = default;

std::string CZunCgiExchange::ReplyText(const ReplyLines& lines, const char* name)
{
    const auto it = lines.find(name);
    return it == lines.end() ? std::string() : it->second;
}

uint32_t CZunCgiExchange::ReplyNumber(const ReplyLines& lines, const char* name)
{
    unsigned int value = 0;
    // A missing line, a text that is no number and a real 0 all look alike to the caller.
    return vx::CTools::str2ulong(ReplyText(lines, name), value) ? value : 0;
}

void CZunCgiExchange::ReadUploadServer(const ReplyLines& lines, uploadEventParam_t& record)
{
    record.SvrKey = ReplyText(lines, "Key");
    record.OCServer = ReplyText(lines, "IP");
    record.OCPort = ReplyNumber(lines, "Port");
}

void CZunCgiExchange::Fail(uint32_t error, uint32_t step) const
{
    // The event comes from the step's own table, so callers give just the error and the step.
    // Where the error is taken from NSPR and no NSPR call has failed, they set it with PR_SetError
    // first.
    throw except_info_t{m_steps.event, error, step};
}

void CZunCgiExchange::Init()
{
    m_pRspBuf.Free();
    m_socket.Shutdown();
    // Not 0, which is a length a reply can really announce.
    m_rspBodyLength = -1;
    m_bRspComplete = false;
    if (!m_pRspBuf.Allocate(kReplyBufferSize))
        Fail(ZunSystemError(), CZunCgiSteps::kReplyBuffer);
}

// Exchange leaves the reply buffer and the socket as they are, whether it returns or throws; this
// call releases them.
void CZunCgiExchange::UnInit()
{
    m_pRspBuf.Free();
    m_socket.Shutdown();
    m_protocol.Reset();
}

void CZunCgiExchange::Exchange(const std::string& path, CPackage& form)
{
    const long size = form.Size();
    CNPMemBuffer body;
    // The range is tested before the cast, which would otherwise cut a larger size to 32 bits.
    if (size <= 0 || size > long(UINT32_MAX) || !body.Allocate(static_cast<uint32_t>(size)))
        Fail(ZunSystemError(), m_steps.formBuffer);
    // The same size is given to SendRequest as the body's length, so a form that writes a
    // different number of bytes must not be sent.
    if (form.GetPkgData(body.data(), 0, size) != size)
        Fail(m_steps.formLengthIsNspr ? ZunNsprError() : ZunSystemError(), m_steps.formLength);

    m_protocol.Reset();
    vx::CHTTPHeader& headers = m_protocol.m_header;
    headers.AddHeader(vx::CHTTPHeader::Content_Type,
                      "multipart/form-data; boundary=" + form.GetBoundary());
    headers.AddHeader(vx::CHTTPHeader::Accept, "*/*");
    headers.AddHeader(vx::CHTTPHeader::Cookie, m_cookie);
    headers.AddHeader(vx::CHTTPHeader::Connection, "Keep-Alive");
    headers.AddHeader(vx::CHTTPHeader::Cache_Control, "no-cache");
    headers.AddHeader(vx::CHTTPHeader::User_Agent, kUserAgent);
    // Built from host and path alone; the port was given to the socket in the constructor.
    m_protocol.PutRequest("POST", "http://" + m_host + path);

    // A page text that slipped past the start's check never reaches the wire.
    if (!AcceptsRequest(m_cookie, m_sid, m_host, m_port)) {
        PR_SetError(PR_INVALID_ARGUMENT_ERROR, 0);
        Fail(ZunNsprError(), CZunCgiSteps::kConnect);
    }
    if (m_socket.Connect() != 0)
        Fail(ZunNsprError(), CZunCgiSteps::kConnect);
    if (!m_protocol.SendRequest(m_socket, static_cast<unsigned int>(size)))
        Fail(ZunNsprError(), CZunCgiSteps::kSend);
    SendForm(body, static_cast<uint32_t>(size));
    // The bytes have gone out, so the copy is not held through the wait for the reply.
    body.Free();
    headers.Clear();

    ReceiveReply();
}

// A send may take fewer bytes than offered; the rest follows until all went.
void CZunCgiExchange::SendForm(const CNPMemBuffer& form, uint32_t size)
{
    uint32_t sent = 0;
    while (sent < size) {
        // If 1400 of 3000 bytes are taken, the next call offers the remaining 1600, starting at
        // byte 1400.
        const int n = m_socket.Send(form.data() + sent, size - sent);
        // Zero counts as a failure too, since a send that takes nothing would keep this loop
        // turning without progress.
        if (n <= 0)
            Fail(ZunNsprError(), CZunCgiSteps::kSend);
        sent += static_cast<uint32_t>(n);
    }
}

// Ends when the reply has been handled, or quietly when the step is told to
// stop. A server that closes before its reply was handled, or that takes
// longer than the time-out for the whole reply (a trickle of bytes would
// otherwise keep a release waiting without end), ends the request with
// step 7.
void CZunCgiExchange::ReceiveReply()
{
    const PRIntervalTime start = PR_IntervalNow();
    while (!m_bRspComplete) {
        if (CgiStopRequested())
            return;
        // Interval times are unsigned, so the difference stays right when the counter wraps
        // between the two readings.
        if (PR_IntervalToMilliseconds(PR_IntervalNow() - start) >= m_timeoutMs) {
            PR_SetError(PR_IO_TIMEOUT_ERROR, 0);
            Fail(ZunNsprError(), CZunCgiSteps::kReceive);
        }
        const int n = m_socket.Recv(m_pRspBuf.data(), m_pRspBuf.size());
        if (CgiStopRequested())
            return;  // whatever ended the receive, a stopped step sends nothing
        if (n < 0)
            Fail(ZunNsprError(), CZunCgiSteps::kReceive);
        if (n == 0) {
            PR_LOG(m_log, PR_LOG_ERROR,
                   ("%sthe server closed the connection before its reply\n", LogPrefix()));
            PR_SetError(PR_END_OF_FILE_ERROR, 0);
            Fail(ZunNsprError(), CZunCgiSteps::kReceive);
        }
        // The callbacks run inside this call: it is here that m_bRspComplete turns true or a bad
        // reply throws out of the loop.
        m_protocol.m_response.m_inBuffer.Eat(m_pRspBuf.data(), static_cast<unsigned int>(n));
    }
}

int CZunCgiExchange::OnHTTPError(int)
{
    PR_LOG(m_log, PR_LOG_ERROR, ("%sOnHTTPError()\n", LogPrefix()));
    // The parser's own error number is dropped in favour of one fixed code. No return follows
    // because Fail never comes back.
    Fail(ZUN_ERR_BAD_REPLY, CZunCgiSteps::kHttpError);
}

bool CZunCgiExchange::OnHTTPGetStatus()
{
    const unsigned int status = m_protocol.m_response.m_status;
    PR_LOG(m_log, PR_LOG_DEBUG,
           ("%sOnHTTPGetStatus(), status: %d, reson: %s\n", LogPrefix(), static_cast<int>(status),
            m_protocol.m_response.m_reason.c_str()));
    // Each status line starts the reply afresh, dropping a length announced under an earlier one.
    m_rspBodyLength = -1;
    m_bRspComplete = false;
    // A status of 404 is reported as ZUN_ERR_HTTP_STATUS_BASE + 404.
    if (status < 1 || status > 299)
        Fail(ZUN_ERR_HTTP_STATUS_BASE + status, CZunCgiSteps::kStatus);
    return true;
}

bool CZunCgiExchange::OnHTTPGetHeaders()
{
    PR_LOG(m_log, PR_LOG_DEBUG, ("%sOnHTTPGetHeaders()\n", LogPrefix()));
    return true;
}

// An empty body has no lines to wait for: it is handled at once (and has no
// X-RetCode), instead of waiting for body bytes that never come.
bool CZunCgiExchange::OnHTTPGetEntityLength(unsigned int length)
{
    PR_LOG(m_log, PR_LOG_DEBUG,
           ("%sOnHTTPGetEntityLength(), rspBodLen: %d\n", LogPrefix(), static_cast<int>(length)));
    // The signed 64-bit member holds any unsigned length without turning negative, so none can be
    // mistaken for -1.
    m_rspBodyLength = length;
    if (length == 0)
        HandleBody(nullptr, 0);
    return true;
}

unsigned int CZunCgiExchange::OnHTTPGetBodyData(const char* data, unsigned int len)
{
    PR_LOG(m_log, PR_LOG_DEBUG,
           ("%sOnHTTPGetBodyData(), bufferSize: %d\n", LogPrefix(), static_cast<int>(len)));
    // Later bytes are consumed unread, so a second HandleBody cannot send the final event again.
    if (m_bRspComplete)
        return len;
    // With 120 bytes announced, a call offering 80 returns 0, meaning none were used, and one
    // offering 120 goes on to HandleBody.
    if (m_rspBodyLength < 0 || int64_t(len) < m_rspBodyLength)
        return 0;  // kept by the parser until the whole body is here
    // More bytes than announced may be offered: just the announced ones are parsed, but all are
    // reported as used.
    HandleBody(data, static_cast<unsigned int>(m_rspBodyLength));
    return len;
}

void CZunCgiExchange::OnHTTPBodyEnd()
{
    PR_LOG(m_log, PR_LOG_DEBUG, ("%sOnHTTPBodyEnd()\n", LogPrefix()));
}

void CZunCgiExchange::HandleBody(const char* data, unsigned int len)
{
    // Set before the lines are looked at, so the body counts as handled even when a check below
    // throws.
    m_bRspComplete = true;
    ReplyLines lines;
    if (len > 0)
        CHelper::zunhttp_rsp_split(data, len, lines);
    const auto retCode = lines.find("X-RetCode");
    int code = 0;
    // An empty body ends here as well, because its map has no lines.
    if (retCode == lines.end() || !vx::CTools::str2int(retCode->second, code))
        Fail(ZUN_ERR_BAD_REPLY, CZunCgiSteps::kNoRetCode);
    // The addition is unsigned and wraps, so a code of -5 gives ZUN_ERR_SERVICE_BASE - 5.
    if (code != 0)
        Fail(ZUN_ERR_SERVICE_BASE + static_cast<uint32_t>(code), CZunCgiSteps::kRetCode);
    OnCgiReply(lines);
}
