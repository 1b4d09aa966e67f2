#include "npzun/zunUpdateProgress.h"

#include "npzun/form.h"
#include "vx/vx_tools.h"

const char CZunUpdateProgress::kName[] = "CZunUpdateProgress";
const char CZunUpdateProgress::kCgiPath[] = "/cgi-bin/zunUpFileSize";
const CZunCgiSteps CZunUpdateProgress::kSteps = {ZUN_EVENT_PROGRESS_REPORTED, 2, 3, true};

CZunUpdateProgress::CZunUpdateProgress(uint32_t uin, const std::string& cookie,
                                       const std::string& sid, const std::string& host,
                                       unsigned int port, const std::string& fileKey,
                                       uint32_t uploadedSize, uint32_t fileSize)
    : CZunTask(kName),
      CZunCgiExchange(kSteps, "CZunUpdateProgress", nullptr, m_logModule, uin, cookie, sid, host,
                      port)
{
    m_eventParam.FileIndex = fileKey;
    m_eventParam.uProcessed = uploadedSize;
    // The total size is not part of the form; it travels in the event record alone.
    m_eventParam.uFileSize = fileSize;
}

std::unique_ptr<CZunUpdateProgress>
CZunUpdateProgress::Make(uint32_t uin, const std::string& cookie, const std::string& sid,
                         const std::string& host, unsigned int port, const std::string& fileKey,
                         uint32_t uploadedSize, uint32_t fileSize)
{
    // The texts are checked before anything is built, so a refused report leaves no task to queue
    // or free.
    if (!AcceptsRequest(cookie, sid, host, port))
        return nullptr;
    return std::make_unique<CZunUpdateProgress>(uin, cookie, sid, host, port, fileKey, uploadedSize,
                                                fileSize);
}

void CZunUpdateProgress::Process()
{
    m_socket.SetStopFlag(StopFlag());  // the worker's, bound before this run
    RunStep(ZUN_EVENT_PROGRESS_REPORTED, [this] {
        Init();
        UploadProgress();
    });
    UnInit();
    PR_LOG(m_logModule, PR_LOG_DEBUG, ("[%x]CZunUpdateProgress, terminate!\n", ZunAddr(this)));
}

void CZunUpdateProgress::UploadProgress()
{
    CPackage form;
    form.AddTextFormItem("uin", vx::CTools::ulong2str(m_uin));
    form.AddTextFormItem("sid", m_sid);
    form.AddTextFormItem("filekey", m_eventParam.FileIndex);
    // The count is a 32-bit number of bytes, so 4294967295 is the largest that can be reported.
    form.AddTextFormItem("uploadsize", vx::CTools::ulong2str(m_eventParam.uProcessed));
    Exchange(kCgiPath, form);
}

// A progress reply carries nothing else that is read.
void CZunUpdateProgress::OnCgiReply(const ReplyLines&)
{
    // Success is set first, since observers read the record during the notification.
    SetSuccess(ZUN_EVENT_PROGRESS_REPORTED);
    NotifyObservers();
}
