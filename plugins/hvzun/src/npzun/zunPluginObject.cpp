#include "npzun/zunPluginObject.h"

#include "npzun/chooser.h"
#include "npzun/helper.h"
#include "npzun/pageValues.h"
#include "npzun/scriptableNames.h"
#include "npzun/uploadEventParamObject.h"
#include "npzun/zunPlugin.h"
#include "npzun/zunSettings.h"
#include "npzun/zunlog.h"
#include "plugins/npapi/npn.h"

#include <cstdio>
#include <vector>

// NPN_CreateObject reaches AllocateZunPluginObject through this table, so objects made by the
// plug-in and by the page's `new` are built the same way.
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
    // The browser calls this through a C function table, so no exception may leave it; a null
    // answer makes the creation fail instead.
    try {
        return new CZunPluginObject(npp, npClass);
    } catch (const std::exception&) {
        return nullptr;
    }
}

CZunPluginObject* CZunPluginObject::Create(NPP npp)
{
    // The new object comes back with one reference, which belongs to the caller; Construct passes
    // it on to the page in its result.
    NPObject* object = NPN_CreateObject(npp, &sCZunPluginObject_NPClass);
    return object ? static_cast<CZunPluginObject*>(FromNPObject(object)) : nullptr;
}

CZunPluginObject::CZunPluginObject(NPP npp, NPClass* npClass)
    : CScriptableObjectBase(npp, npClass),
      m_instance(npapi::InstanceRef::of(npp)),
      m_sink(std::make_shared<CZunEventSink>(this, m_instance)),
      m_stopWorkHook(npp, npapi::Stage::StopWork,
                     [this]() {
                         // Held meanwhile: an object that only its own
                         // uploads' user data keeps alive would otherwise
                         // end inside its own shut-down.
                         NPN_RetainObject(this);
                         StopWork();
                         LetGoOfCalls(true);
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
    // Freed while an event call is under way: only by a browser that frees
    // the instance's objects whatever their counts.
    LetGoOfCalls(false);
    StopWork();
    CloseChooser();
    // Freed by the browser while its instance lives (before NPP_Destroy):
    // neither the instance nor a page's value may release it again.
    ForgetUserDataObject(this);
    if (m_instance.live()) {
        if (auto* plugin = static_cast<CZunPlugin*>(m_npp->pdata))
            plugin->ForgetScriptableObject(this);
    }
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
    m_sink->Clear();
    // The uploads and the report in progress share one short wait: what
    // has not ended by then ends on its own, holding the sink, silent.
    const PRIntervalTime start = PR_IntervalNow();
    m_objectList.ClearByOwner(this, CZunObject::kReleaseWaitMs);
    const int spent = static_cast<int>(PR_IntervalToMilliseconds(PR_IntervalNow() - start));
    m_pool.Stop(spent < CZunObject::kReleaseWaitMs ? CZunObject::kReleaseWaitMs - spent : 0);
    if (m_pEventHandler) {
        // A gone instance's objects may have been freed with it.
        if (m_instance.live())
            NPN_ReleaseObject(m_pEventHandler);
        m_pEventHandler = nullptr;
    }
}

void CZunPluginObject::CloseChooser()
{
    SelectFilesAsyncCloseOwn_mac(m_sink->Tag());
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

// The page's `new` on a plug-in object makes another one for the same instance, with its own
// settings, object list and sink. The arguments are ignored.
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
