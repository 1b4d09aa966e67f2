// One request to the file-transfer service's CGI host, shared by the
// registration, resume-information and progress steps: a multipart form
// posted with the service's headers over a socket with a fixed time-out,
// and a reply of lines "Name: value" whose "X-RetCode" decides the result.
// Each step class keeps its own table of step codes and fills its record
// from the reply's lines.
#ifndef NPZUN_ZUNCGIEXCHANGE_H
#define NPZUN_ZUNCGIEXCHANGE_H

#include "npzun/form.h"
#include "npzun/npbuffer.h"
#include "npzun/zunObject.h"
#include "vx/vx_httpProtocol.h"
#include "vx/vx_pr_socket.h"

#include <prinrval.h>
#include <prlog.h>

#include <cstdint>
#include <map>
#include <string>

// The step codes of one kind of CGI request.
struct CZunCgiSteps {
    uint32_t event;         // the request's final event type
    uint32_t formBuffer;    // the form buffer was not allocated (a system error)
    uint32_t formLength;    // the form was not written with its computed size
    bool formLengthIsNspr;  // ... reported with the NSPR error instead of the system error

    static constexpr uint32_t kReplyBuffer = 1;  // the reply buffer was not allocated
    static constexpr uint32_t kConnect = 5;
    static constexpr uint32_t kSend = 6;     // the request head or the form
    static constexpr uint32_t kReceive = 7;  // also: closed or timed out before the reply
    static constexpr uint32_t kHttpError = 10;
    static constexpr uint32_t kStatus = 11;  // a status outside 1 to 299
    static constexpr uint32_t kNoRetCode = 12;
    static constexpr uint32_t kRetCode = 13;  // a non-zero X-RetCode
};

class CZunCgiExchange : public vx::IHTTPClient {
public:
    using ReplyLines = std::map<std::string, std::string>;

    // Socket time-out of every connect, send and receive, and the most the
    // whole reply may take, in milliseconds. Not the page's "TimeOut".
    static constexpr uint32_t kTimeoutMs = 30000;
    static constexpr uint32_t kReplyBufferSize = 2048;
    static const char kUserAgent[];

    // Whether the page's texts can go into a request as they are: a cookie
    // or sid with CR, LF or NUL would add header lines or form parts, and a
    // host with a control byte, a blank, "/", "?", "#" or "@" would change
    // the request's target; a port must be 1 to 65535. Starts with other
    // texts are refused.
    static bool AcceptsRequest(const std::string& cookie, const std::string& sid,
                               const std::string& host, unsigned int port);

    // Test seam: the time-out of exchanges made from now on (0: the fixed one).
    static void SetTimeoutForTest(uint32_t ms);

protected:
    // logName is the class name that starts this request's log lines; a
    // logAddress (the step object) is shown in front of it.
    CZunCgiExchange(const CZunCgiSteps& steps, const char* logName, const void* logAddress,
                    PRLogModuleInfo* log, uint32_t uin, const std::string& cookie,
                    const std::string& sid, const std::string& host, unsigned int port);
    ~CZunCgiExchange() override;
    CZunCgiExchange(const CZunCgiExchange&) = delete;
    CZunCgiExchange& operator=(const CZunCgiExchange&) = delete;

    // Frees a reply buffer left over, closes the socket, clears the reply
    // state and takes a new reply buffer (step 1 when none is given).
    void Init();
    // Frees the reply buffer, shuts the socket down, resets the protocol.
    void UnInit();
    // Posts the form to "http://" + host + path and reads the reply until it
    // has been handled. Throws except_info_t with this request's codes.
    void Exchange(const std::string& path, CPackage& form);

    // The reply's lines after an X-RetCode of 0: the step fills its record
    // and sends its final event.
    virtual void OnCgiReply(const ReplyLines& lines) = 0;
    // Ends the receive loop quietly, without an event, when true.
    virtual bool CgiStopRequested() const { return false; }

    [[noreturn]] void Fail(uint32_t error, uint32_t step) const;

    // The reply parser's callbacks, on the step's thread.
    int OnHTTPError(int error) override;
    bool OnHTTPGetStatus() override;
    bool OnHTTPGetHeaders() override;
    bool OnHTTPGetEntityLength(unsigned int length) override;
    unsigned int OnHTTPGetBodyData(const char* data, unsigned int len) override;
    void OnHTTPBodyEnd() override;

    const char* LogPrefix() const { return m_logPrefix.c_str(); }

    // A line of the reply ("" when missing), and a decimal one (0 when
    // missing or not a number; digits up to the first other byte count).
    static std::string ReplyText(const ReplyLines& lines, const char* name);
    static uint32_t ReplyNumber(const ReplyLines& lines, const char* name);
    // The upload server a reply names: "Key", "IP" and "Port" into SvrKey,
    // OCServer and OCPort.
    static void ReadUploadServer(const ReplyLines& lines, uploadEventParam_t& record);

    std::string m_sid;
    std::string m_cookie;
    uint32_t m_uin;
    std::string m_host;
    unsigned int m_port;
    vx::CHTTPProtocol m_protocol;
    vx::nspr::CTCPSocket m_socket;
    CNPMemBuffer m_pRspBuf;
    int64_t m_rspBodyLength = -1;  // -1 until the reply announces its length
    bool m_bRspComplete = false;   // the reply has been handled

private:
    void SendForm(const CNPMemBuffer& form, uint32_t size);
    void ReceiveReply();
    void HandleBody(const char* data, unsigned int len);

    const CZunCgiSteps& m_steps;
    PRLogModuleInfo* m_log;
    std::string m_logPrefix;
    uint32_t m_timeoutMs;
};

#endif
