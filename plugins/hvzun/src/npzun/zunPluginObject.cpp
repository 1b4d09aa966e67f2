#include "npzun/zunPluginObject.h"

#include "npzun/chooser.h"
#include "npzun/helper.h"
#include "npzun/pageValues.h"
#include "npzun/scriptableNames.h"
#include "npzun/uploadEventParamObject.h"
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
#include <iterator>
#include <list>
#include <vector>

NPClass CZunPluginObject::sCZunPluginObject_NPClass =
    vx::nspr::CScriptableObjectBase::MakeNPClass(&AllocateZunPluginObject);

namespace {

using Self = CZunPluginObject;

// What one identifier slot is: a property row, a setting, or a method.
struct Slot {
    const char* name;
    const Self::PropertyRow* property = nullptr;
    const ZunSetting* setting = nullptr;
    const Self::MethodRow* method = nullptr;
};

// The slots in the order of their identifiers, and the identifiers; made
// on the first construction and kept for the process, as the browser
// keeps its identifiers.
std::vector<Slot>& slots()
{
    static auto* const s = new std::vector<Slot>;
    return *s;
}

std::vector<NPIdentifier>& ids()
{
    static auto* const i = new std::vector<NPIdentifier>;
    return *i;
}

const Slot* find(NPIdentifier name)
{
    const int slot = FindIdentifier(ids().data(), ids().size(), name);
    return slot < 0 ? nullptr : &slots()[static_cast<size_t>(slot)];
}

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

// The log line of a refused call, with the name the page used.
void logFailed(const void* self, const char* what, NPIdentifier name, const char* more = "")
{
    NPUTF8* text = NPN_UTF8FromIdentifier(name);
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::%s() failed! name: %s%s\n", ZunAddr(self), what,
            text ? text : "(null)", more));
    if (text)
        NPN_MemFree(text);
}

}  // namespace

// --- Construction and end ---

NPObject* AllocateZunPluginObject(NPP npp, NPClass* npClass)
{
    try {
        return new CZunPluginObject(npp, npClass);
    } catch (const std::exception&) {
        return nullptr;
    }
}

CZunPluginObject* CZunPluginObject::Create(NPP npp)
{
    NPObject* object = NPN_CreateObject(npp, &sCZunPluginObject_NPClass);
    return object ? static_cast<CZunPluginObject*>(FromNPObject(object)) : nullptr;
}

CZunPluginObject::CZunPluginObject(NPP npp, NPClass* npClass)
    : CScriptableObjectBase(npp, npClass),
      m_instance(npapi::InstanceRef::of(npp)),
      m_sink(this, m_instance),
      m_stopWorkHook(npp, npapi::Stage::StopWork,
                     [this]() {
                         // Held meanwhile: an object that only its own
                         // uploads' user data keeps alive would otherwise
                         // end inside its own shut-down.
                         NPN_RetainObject(this);
                         StopWork();
                         NPN_ReleaseObject(this);
                     }),
      m_closeChooserHook(npp, npapi::Stage::CloseDialogs, [this]() { CloseChooser(); })
{
    if (slots().empty())
        InitIDs();
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("[%x] CZunPluginObject Constructor()\n", ZunAddr(this)));
}

CZunPluginObject::~CZunPluginObject()
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("[%x] CZunPluginObject Destructor()\n", ZunAddr(this)));
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::~CZunPluginObject() begin!\n", ZunAddr(this)));
    StopWork();
    CloseChooser();
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::~CZunPluginObject() end!\n", ZunAddr(this)));
}

void CZunPluginObject::StopWork()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // First, so that nothing posted from now on, or posted before and not
    // yet run, reaches this object.
    m_sink.Clear();
    m_objectList.ClearByOwner(this);
    m_pool.Stop();
    if (m_pEventHandler) {
        // A gone instance's objects may have been freed with it.
        if (m_instance.live())
            NPN_ReleaseObject(m_pEventHandler);
        m_pEventHandler = nullptr;
    }
}

void CZunPluginObject::CloseChooser()
{
    SelectFilesAsyncCloseOwn_mac(m_sink.Tag());
}

// --- Names ---

void CZunPluginObject::InitIDs()
{
    // The page's methods, in the order in which their identifiers are made.
    static const MethodRow kMethods[] = {
        {"FileSign", &Self::FileSign},
        {"UploadFile", &Self::UploadFile},
        {"ResumeFile", &Self::ResumeFile},
        {"StopUpload", &Self::StopUpload},
        {"ResumeFileLocal", &Self::ResumeFileLocal},
        {"Mail_CreateFile", &Self::MailCreateFile},
        {"Mail_GetResumeInfo", &Self::MailGetResumeInfo},
        {"Mail_UpdateProgress", &Self::MailUpdateProgress},
        {"GetFileSize", &Self::GetFileSize},
        {"SelectFiles", &Self::SelectFiles},
        {"SelectFilesAsync", &Self::SelectFilesAsync},
        {"IsSupportUrlDlg", &Self::IsSupportUrlDlg},
        {"GetLocalIDbyUserData", &Self::GetLocalIDbyUserData},
        {"ReleaseLocal", &Self::ReleaseLocal},
        {"UserDatabyLocalID", &Self::UserDatabyLocalID},
        {"TestFunc", &Self::TestFunc},
    };

    // The properties beside the settings. "OnEvent" is made first, the others
    // after the settings.
    static const PropertyRow kOnEventRow = {"OnEvent", &Self::GetOnEvent, &Self::SetOnEvent};
    static const PropertyRow kLaterProperties[] = {
        {"Version", &Self::GetVersion, nullptr},
        {"EventParam", &Self::GetEventParam, nullptr},
        {"Comments", &Self::GetComments, nullptr},
    };

    std::vector<Slot> made;
    made.push_back(Slot{kOnEventRow.name, &kOnEventRow});
    for (const ZunSetting& setting : kZunSettings)
        made.push_back(Slot{setting.name, nullptr, &setting});
    for (const PropertyRow& row : kLaterProperties)
        made.push_back(Slot{row.name, &row});
    for (const MethodRow& row : kMethods)
        made.push_back(Slot{row.name, nullptr, nullptr, &row});
    std::vector<const char*> names;
    for (const Slot& slot : made)
        names.push_back(slot.name);
    std::vector<NPIdentifier> identifiers(names.size());
    MakeIdentifiers(names.data(), names.size(), identifiers.data());
    ids() = std::move(identifiers);
    slots() = std::move(made);
}

bool CZunPluginObject::HasMethod(NPIdentifier name)
{
    const Slot* slot = find(name);
    return slot && slot->method;
}

bool CZunPluginObject::HasProperty(NPIdentifier name)
{
    const Slot* slot = find(name);
    return slot && !slot->method;
}

// --- Properties ---

bool CZunPluginObject::GetProperty(NPIdentifier name, NPVariant* result)
{
    const Slot* slot = find(name);
    bool answered = false;
    if (slot && slot->setting) {
        GetZunSetting(m_param, *slot->setting, *result);
        answered = true;
    } else if (slot && slot->property) {
        answered = (this->*slot->property->get)(result);
    }
    if (!answered)
        logFailed(this, "GetProperty", name);
    return answered;
}

bool CZunPluginObject::SetProperty(NPIdentifier name, const NPVariant* value)
{
    const Slot* slot = find(name);
    bool stored = false;
    if (value && slot && slot->setting)
        stored = SetZunSetting(m_param, *slot->setting, *value);
    else if (value && slot && slot->property && slot->property->set)
        stored = (this->*slot->property->set)(*value);
    if (!stored)
        logFailed(this, "SetProperty", name);
    return stored;
}

bool CZunPluginObject::GetOnEvent(NPVariant* result)
{
    if (m_pEventHandler)
        OBJECT_TO_NPVARIANT(NPN_RetainObject(m_pEventHandler), *result);
    else
        NULL_TO_NPVARIANT(*result);
    return true;
}

bool CZunPluginObject::SetOnEvent(const NPVariant& value)
{
    // After the shut-down nothing may be held again.
    if (value.type != NPVariantType_Object || !value.value.objectValue || m_shutDown)
        return false;
    ReplaceOnEvent(value.value.objectValue);
    return true;
}

void CZunPluginObject::ReplaceOnEvent(NPObject* handler)
{
    NPObject* old = m_pEventHandler;
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::SetOnEvent, old: %x, release first!\n", ZunAddr(this),
            ZunAddr(old)));
    // The new one is held before the old one goes: they may be the same.
    m_pEventHandler = NPN_RetainObject(handler);
    if (old)
        NPN_ReleaseObject(old);
    PR_LOG(
        s_pluginlogm, PR_LOG_DEBUG,
        ("[%x] CZunPluginObject::SetOnEvent, new: %x\n", ZunAddr(this), ZunAddr(m_pEventHandler)));
}

bool CZunPluginObject::GetVersion(NPVariant* result)
{
    return PageString(kVersion, *result);
}

bool CZunPluginObject::GetComments(NPVariant* result)
{
    return PageString(kComments, *result);
}

bool CZunPluginObject::GetEventParam(NPVariant* result)
{
    CUploadEventParamObject* event = CUploadEventParamObject::Create(m_npp);
    if (event) {
        event->EventParam() = m_lastEvent;
        OBJECT_TO_NPVARIANT(event, *result);
    } else {
        NULL_TO_NPVARIANT(*result);
    }
    return true;
}

bool CZunPluginObject::Construct(const NPVariant*, uint32_t, NPVariant* result)
{
    CZunPluginObject* object = Create(m_npp);
    if (!object)
        return false;
    OBJECT_TO_NPVARIANT(object, *result);
    return true;
}

// --- Methods ---

bool CZunPluginObject::Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                              NPVariant* result)
{
    const Slot* slot = find(name);
    bool handled = false;
    try {
        handled = slot && slot->method && (this->*slot->method->call)(args, argCount, result);
    } catch (const std::exception&) {
        // Out of memory half-way: the call fails in the page, nothing is
        // left started (each start owns its object until the list has it).
        handled = false;
    }
    if (!handled) {
        char more[32];
        std::snprintf(more, sizeof more, ", argCount: %d", static_cast<int>(argCount));
        logFailed(this, "Invoke", name, more);
    }
    return handled;
}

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
    started->Attach(&m_sink);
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
    task->Attach(&m_sink);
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
        CHelper::SelectFiles(const_cast<void*>(m_sink.Tag()), args[1].value.objectValue, m_npp);
    return true;
}
