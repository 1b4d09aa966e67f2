#include "npzun/zunFileCreate.h"

#include "npzun/form.h"
#include "npzun/helper.h"
#include "vx/vx_tools.h"

#include <prerror.h>
#include <prio.h>

const char CZunFileCreate::kName[] = "CZunFileCreate";
const char CZunFileCreate::kCgiPath[] = "/cgi-bin/zunCreatefile";
// The closing false makes a form of the wrong length report the system error rather than the NSPR
// one.
const CZunCgiSteps CZunFileCreate::kSteps = {ZUN_EVENT_FILE_CREATED, kStepFormBuffer,
                                             kStepFormLength, false};

namespace {

// The "size" field and the event's FileSize are 32-bit.
constexpr PRInt64 kLargestFile = 0xFFFFFFFFLL;

}  // namespace

CZunFileCreate::CZunFileCreate(uint32_t uin, const std::string& cookie, const std::string& sid,
                               const std::string& host, unsigned int port, const std::string& path,
                               const std::string& md5, const std::string& sha,
                               const std::string& sha3)
    : CZunObject(kName),
      CZunCgiExchange(kSteps, "CZunFileCreate", this, m_logModule, uin, cookie, sid, host, port)
{
    m_eventParam.Path = path;
    m_eventParam.Md5 = md5;
    m_eventParam.SHA = sha;
    m_eventParam.SHA3 = sha3;
    // A stop ends the request's waits at once.
    m_socket.SetStopFlag(StopFlag());
}

// Null means the texts were refused before any object was made, so the caller must test the
// result.
std::unique_ptr<CZunFileCreate>
CZunFileCreate::Make(uint32_t uin, const std::string& cookie, const std::string& sid,
                     const std::string& host, unsigned int port, const std::string& path,
                     const std::string& md5, const std::string& sha, const std::string& sha3)
{
    if (!AcceptsRequest(cookie, sid, host, port))
        return nullptr;
    return std::make_unique<CZunFileCreate>(uin, cookie, sid, host, port, path, md5, sha, sha3);
}

void CZunFileCreate::Process()
{
    RunStep(ZUN_EVENT_FILE_CREATED, [this] {
        Init();
        PR_LOG(m_logModule, PR_LOG_DEBUG,
               ("[%x] CZunFileCreate: RequestFile START, uin: %u, path: %s\n", ZunAddr(this), m_uin,
                m_eventParam.Path.c_str()));
        try {
            RequestFile();
        } catch (const except_info_t& info) {
            PR_LOG(m_logModule, PR_LOG_ERROR,
                   ("[%x] CZunFileCreate: RequestFile EXCEPTION, uin: %u, path: %s, err: %d\n",
                    ZunAddr(this), m_uin, m_eventParam.Path.c_str(), static_cast<int>(info.error)));
            // The catch serves the log alone. Without the rethrow the step would run on to the END
            // line as if it had succeeded.
            throw;
        }
        PR_LOG(m_logModule, PR_LOG_DEBUG,
               ("[%x] CZunFileCreate: RequestFile END within No EXP, uin: %u, path: %s\n",
                ZunAddr(this), m_uin, m_eventParam.Path.c_str()));
    });
    // Stands outside the lambda, where a throw from RequestFile would skip it.
    UnInit();
}

void CZunFileCreate::RequestFile()
{
    PRFileInfo64 info;
    if (PR_GetFileInfo64(m_eventParam.Path.c_str(), &info) != PR_SUCCESS)
        Fail(ZunNsprError(), kStepFileInfo);
    // Only a regular file is what the service can be told about: a FIFO or
    // a device has no size to register (it would go as 0 bytes) and no end
    // to upload.
    if (info.type != PR_FILE_FILE) {
        PR_SetError(info.type == PR_FILE_DIRECTORY ? PR_IS_DIRECTORY_ERROR
                                                   : PR_INVALID_ARGUMENT_ERROR,
                    0);
        Fail(ZunNsprError(), kStepFileInfo);
    }
    // Never registered with a size cut to 32 bits.
    if (info.size < 0 || info.size > kLargestFile) {
        PR_SetError(PR_FILE_TOO_BIG_ERROR, 0);
        Fail(ZunNsprError(), kStepFileInfo);
    }
    m_eventParam.uFileSize = static_cast<uint32_t>(info.size);

    CPackage form;
    form.AddTextFormItem("uin", vx::CTools::ulong2str(m_uin));
    form.AddTextFormItem("sid", m_sid);
    std::string path;
    if (CHelper::utf8_to_gb2312(m_eventParam.Path, path) >= 0) {
        form.AddTextFormItem("path", path);
    } else {
        // A path CP936 cannot hold goes as UTF-8, and the service is told so.
        form.AddTextFormItem("path", m_eventParam.Path);
        form.AddTextFormItem("resp_charset", "UTF8");
    }
    form.AddTextFormItem("size", vx::CTools::ulong2str(m_eventParam.uFileSize));
    form.AddTextFormItem("md5", m_eventParam.Md5);
    form.AddTextFormItem("sha", m_eventParam.SHA);
    form.AddTextFormItem("sha3", m_eventParam.SHA3);
    // The session id is a secret: only its length is logged, the cookie not at all.
    PR_LOG(m_logModule, PR_LOG_DEBUG,
           ("[%x] CZunFileCreate: RequestFile, uin: %u, path: %s, size: %u, sid: (%u bytes), "
            "md5: %s, sha: %s, sha3: %s\n",
            ZunAddr(this), m_uin, m_eventParam.Path.c_str(), m_eventParam.uFileSize,
            static_cast<unsigned int>(m_sid.size()), m_eventParam.Md5.c_str(),
            m_eventParam.SHA.c_str(), m_eventParam.SHA3.c_str()));

    Exchange(kCgiPath, form);
}

void CZunFileCreate::OnCgiReply(const ReplyLines& lines)
{
    SetSuccess(ZUN_EVENT_FILE_CREATED);
    ReadUploadServer(lines, m_eventParam);
    // The reply's FilePath line is kept as FileIndex; when it is missing the field is empty and
    // the event still reports success.
    m_eventParam.FileIndex = ReplyText(lines, "FilePath");
    // Comes last, so that the record is complete when observers are told.
    NotifyObservers();
}
