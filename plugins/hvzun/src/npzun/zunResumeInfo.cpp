#include "npzun/zunResumeInfo.h"

#include "npzun/form.h"
#include "vx/vx_tools.h"

const char CZunResumeInfo::kName[] = "CZUNResumeInfo";
const char CZunResumeInfo::kCgiPath[] = "/cgi-bin/zunGetTmpFileInfo";
const CZunCgiSteps CZunResumeInfo::kSteps = {ZUN_EVENT_RESUME_INFO, 2, 3, false};

CZunResumeInfo::CZunResumeInfo(uint32_t uin, const std::string& cookie, const std::string& sid,
                               const std::string& host, unsigned int port,
                               const std::string& fileKey)
    : CZunObject(kName),
      CZunCgiExchange(kSteps, "CZunResumeInfo", this, m_logModule, uin, cookie, sid, host, port)
{
    m_eventParam.FileIndex = fileKey;
    m_socket.SetStopFlag(StopFlag());
}

std::unique_ptr<CZunResumeInfo> CZunResumeInfo::Make(uint32_t uin, const std::string& cookie,
                                                     const std::string& sid,
                                                     const std::string& host, unsigned int port,
                                                     const std::string& fileKey)
{
    if (!AcceptsRequest(cookie, sid, host, port))
        return nullptr;
    return std::make_unique<CZunResumeInfo>(uin, cookie, sid, host, port, fileKey);
}

void CZunResumeInfo::Process()
{
    RunStep(ZUN_EVENT_RESUME_INFO, [this] {
        Init();
        UploadProgress();
    });
    UnInit();
}

void CZunResumeInfo::UploadProgress()
{
    CPackage form;
    form.AddTextFormItem("uin", vx::CTools::ulong2str(m_uin));
    form.AddTextFormItem("sid", m_sid);
    form.AddTextFormItem("filekey", m_eventParam.FileIndex);
    PR_LOG(m_logModule, PR_LOG_DEBUG,
           ("%sUploadProgress(), uin: %u, filekey: %s\n", LogPrefix(), m_uin,
            m_eventParam.FileIndex.c_str()));
    Exchange(kCgiPath, form);
}

// The file index stays the file key the page gave.
void CZunResumeInfo::OnCgiReply(const ReplyLines& lines)
{
    // The result, server, path and SHA all go into the record before NotifyObservers, because the
    // event sink copies the record when it is notified; a field set later would miss the event.
    SetSuccess(ZUN_EVENT_RESUME_INFO);
    ReadUploadServer(lines, m_eventParam);
    m_eventParam.Path = ReplyText(lines, "FilePath");
    m_eventParam.SHA = ReplyText(lines, "SHA");
    NotifyObservers();
}
