// The page's methods of the upload plug-in's object: one function each,
// named by a row of the method table (zunPluginObject.cpp). Each checks its
// arguments by letters, logs its start and answers its result; a start
// that fails answers -1 and leaves nothing behind.
#include "npzun/zunPluginObject.h"

#include "npzun/helper.h"
#include "npzun/pageValues.h"
#include "npzun/zunCgiExchange.h"
#include "npzun/zunFileCreate.h"
#include "npzun/zunFileSign.h"
#include "npzun/zunFileUpload.h"
#include "npzun/zunResumeInfo.h"
#include "npzun/zunSettings.h"
#include "npzun/zunUpdateProgress.h"
#include "npzun/zunlog.h"
#include "plugins/npapi/npn.h"

#include <prio.h>

#include <cstdio>
#include <list>

namespace {

// The class name "GetLocalIDbyUserData" compares for a method name.
const char* classForMethod(const std::string& method)
{
    if (method == "UploadFile" || method == "ResumeFile")
        return "CZunFileUpload";
    if (method == "Mail_CreateFile")
        return "CZunFileCreate";
    if (method == "Mail_GetResumeInfo")
        return "CZUNResumeInfo";
    if (method == "Mail_UpdateProgress")
        return "CZunUpdateProgress";
    if (method == "FileSign")
        return "CZunFileSign";
    return "Unknow";
}

// The argument check of a method and its "start" line.
bool begin(const void* self, const char* method, const char* letters, const NPVariant* args,
           uint32_t argCount)
{
    if (!CHelper::Check_NPVariant(letters, args, argCount))
        return false;
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x CZunPluginObject::%s() start\n", ZunAddr(self), method));
    return true;
}

}  // namespace

bool CZunPluginObject::UploadFile(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    return StartUpload(args, argCount, result, false);
}

bool CZunPluginObject::ResumeFile(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    return StartUpload(args, argCount, result, true);
}

bool CZunPluginObject::IsSupportUrlDlg(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "IsSupportUrlDlg", "", args, argCount))
        return false;
    IntResult(0, *result);
    return true;
}

bool CZunPluginObject::TestFunc(const NPVariant* args, uint32_t argCount, NPVariant*)
{
    return begin(this, "TestFunc", "", args, argCount);
}

int32_t CZunPluginObject::StartZunObject(std::unique_ptr<CZunObject> object,
                                         const NPVariant& userdata)
{
    if (!object || m_shutDown)
        return -1;
    object->SetOwner(this);
    if (!object->EventParam().UserData.Set(m_npp, userdata))
        return -1;  // no browser memory for the page's value
    const uint32_t id = m_objectList.AddObject(object.get());
    CZunObject* started = object.release();  // the list's now
    started->AttachShared(m_sink);
    if (started->RunThread() != 0) {
        m_objectList.DeleteObject(started);
        return -1;
    }
    return static_cast<int32_t>(id);
}

bool CZunPluginObject::FileSign(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "FileSign", "sg", args, argCount))
        return false;
    std::string path;
    std::unique_ptr<CZunObject> object;
    if (LocalPathArg(args[0], path)) {
        auto sign = std::make_unique<CZunFileSign>(path);
        sign->SetPriority(PR_PRIORITY_LOW);
        object = std::move(sign);
    }
    IntResult(StartZunObject(std::move(object), args[1]), *result);
    return true;
}

bool CZunPluginObject::StartUpload(const NPVariant* args, uint32_t argCount, NPVariant* result,
                                   bool resume)
{
    if (!begin(this, resume ? "ResumeFile" : "UploadFile", resume ? "snssssng" : "snssssg", args,
               argCount))
        return false;
    const std::string server = TextArg(args[0]);
    unsigned int port = 0;
    std::string path;
    uint32_t offset = 0;
    std::unique_ptr<CZunObject> object;
    // The server goes into the request's target and "Host" line: a text
    // that would change them is refused like a bad port.
    if (PortArg(args[1], port) && CZunCgiExchange::AcceptsRequest("", "", server, port) &&
        LocalPathArg(args[5], path) && (!resume || UnsignedArg(args[6], offset))) {
        object = std::make_unique<CZunFileUpload>(UploadSettings(m_param), server, port, TextArg(args[2]),
                                                  TextArg(args[3]), TextArg(args[4]), path, offset);
    }
    IntResult(StartZunObject(std::move(object), args[resume ? 7 : 6]), *result);
    return true;
}

bool CZunPluginObject::MailCreateFile(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "Mail_CreateFile", "nsssnssssg", args, argCount))
        return false;
    uint32_t uin = 0;
    unsigned int port = 0;
    std::string path;
    std::unique_ptr<CZunObject> object;
    if (UnsignedArg(args[0], uin) && PortArg(args[4], port) && LocalPathArg(args[5], path)) {
        object = CZunFileCreate::Make(uin, TextArg(args[1]), TextArg(args[2]), TextArg(args[3]), port, path,
                                      TextArg(args[6]), TextArg(args[7]), TextArg(args[8]));
    }
    IntResult(StartZunObject(std::move(object), args[9]), *result);
    return true;
}

bool CZunPluginObject::MailGetResumeInfo(const NPVariant* args, uint32_t argCount,
                                         NPVariant* result)
{
    if (!begin(this, "Mail_GetResumeInfo", "nsssnsg", args, argCount))
        return false;
    uint32_t uin = 0;
    unsigned int port = 0;
    std::unique_ptr<CZunObject> object;
    if (UnsignedArg(args[0], uin) && PortArg(args[4], port)) {
        object = CZunResumeInfo::Make(uin, TextArg(args[1]), TextArg(args[2]), TextArg(args[3]), port,
                                      TextArg(args[5]));
    }
    IntResult(StartZunObject(std::move(object), args[6]), *result);
    return true;
}

bool CZunPluginObject::MailUpdateProgress(const NPVariant* args, uint32_t argCount,
                                          NPVariant* result)
{
    if (!begin(this, "Mail_UpdateProgress", "nsssnsnng", args, argCount))
        return false;
    IntResult(-1, *result);
    uint32_t uin = 0, uploaded = 0, size = 0;
    unsigned int port = 0;
    if (m_shutDown || !UnsignedArg(args[0], uin) || !PortArg(args[4], port) ||
        !UnsignedArg(args[6], uploaded) || !UnsignedArg(args[7], size))
        return true;
    if (m_pool.Start() != 0)
        return true;
    const std::string fileKey = TextArg(args[5]);
    std::unique_ptr<CZunUpdateProgress> task = CZunUpdateProgress::Make(
        uin, TextArg(args[1]), TextArg(args[2]), TextArg(args[3]), port, fileKey, uploaded, size);
    if (!task)
        return true;
    task->SetOwner(this);
    if (!task->EventParam().UserData.Set(m_npp, args[8]))
        return true;
    task->AttachShared(m_sink);
    IntResult(static_cast<int32_t>(m_pool.PushTask(fileKey, task.release())), *result);
    return true;
}

bool CZunPluginObject::GetLocalIDbyUserData(const NPVariant* args, uint32_t argCount,
                                            NPVariant* result)
{
    if (!begin(this, "GetLocalIDbyUserData", "gs", args, argCount))
        return false;
    CZunObject* object =
        m_objectList.GetObjectByUserData(args[0], this, classForMethod(TextArg(args[1])));
    IntResult(object ? static_cast<int32_t>(object->EventParam().LocalID) : 0, *result);
    return true;
}

bool CZunPluginObject::UserDatabyLocalID(const NPVariant* args, uint32_t argCount,
                                         NPVariant* result)
{
    const bool set = argCount == 2;
    if (!begin(this, set ? "Set_UserDatabyLocalID" : "Get_UserDatabyLocalID", set ? "ng" : "n",
               args, argCount))
        return false;
    uint32_t id = 0;
    CZunObject* object = UnsignedArg(args[0], id) ? m_objectList.GetObjectByID(id) : nullptr;
    if (!object)
        return true;  // no such object: no answer value
    if (set)
        object->EventParam().UserData.Set(m_npp, args[1]);
    else
        object->EventParam().UserData.CopyTo(*result);
    return true;
}

CZunObject* CZunPluginObject::FindUpload(const NPVariant& localid)
{
    uint32_t id = 0;
    if (!UnsignedArg(localid, id))
        return nullptr;
    CZunObject* object = m_objectList.GetObjectByID(id);
    return object && object->GetName() == "CZunFileUpload" ? object : nullptr;
}

bool CZunPluginObject::StopUpload(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "StopUpload", "n", args, argCount))
        return false;
    CZunObject* upload = FindUpload(args[0]);
    if (upload)
        upload->StopThread(0);  // raises the flag, does not wait
    IntResult(upload ? 0 : -1, *result);
    return true;
}

bool CZunPluginObject::ResumeFileLocal(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "ResumeFileLocal", "n", args, argCount))
        return false;
    CZunObject* upload = FindUpload(args[0]);
    // Only a run that has ended is started again; RunThread joins its
    // thread before it starts the next.
    const bool started = upload && !m_shutDown && upload->state() == vx::nspr::CThread::kFinished &&
                         upload->RunThread() == 0;
    IntResult(started ? 0 : -1, *result);
    return true;
}

bool CZunPluginObject::ReleaseLocal(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "ReleaseLocal", "n", args, argCount))
        return false;
    uint32_t id = 0;
    if (UnsignedArg(args[0], id))
        m_objectList.DeleteObjectByeID(id);
    IntResult(0, *result);
    return true;
}

bool CZunPluginObject::GetFileSize(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "GetFileSize", "s", args, argCount))
        return false;
    std::string path;
    PRFileInfo64 info;
    std::string answer = "-1";
    if (LocalPathArg(args[0], path) && PR_GetFileInfo64(path.c_str(), &info) == PR_SUCCESS) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(info.size));
        answer = digits;
    }
    return PageString(answer, *result);
}

bool CZunPluginObject::SelectFiles(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "SelectFiles", "o", args, argCount))
        return false;
    std::list<std::string> paths;
    CHelper::SelectFiles(nullptr, paths);
    std::string answer;
    for (const std::string& path : paths)
        answer += path + "\r\n";
    return PageString(answer, *result);
}

// Answers Void; the chooser calls the page's function later.
bool CZunPluginObject::SelectFilesAsync(const NPVariant* args, uint32_t argCount, NPVariant*)
{
    if (!begin(this, "SelectFilesAsync", "oo", args, argCount))
        return false;
    if (!m_shutDown)
        CHelper::SelectFiles(const_cast<void*>(m_sink->Tag()), args[1].value.objectValue, m_npp);
    return true;
}
