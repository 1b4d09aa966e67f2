/*
 * Answers the page's calls on the plug-in object and carries upload events back to it. A call
 * passes an argument check, then its handler builds an upload object, attaches the sink and starts
 * it; the answer is a local id or -1. Events go the other way: the sink copies the record on the
 * notifying thread and posts it to the main thread, where the page's "OnEvent" function is called.
 * Posted events share the sink, not the plug-in object, so clearing the sink's owner at shut-down
 * cuts them off. A generation number taken at construction tells whether the browser instance is
 * still there.
 */
#include "npzun/zunPluginObject.h"

#include "npzun/chooser.h"
#include "npzun/helper.h"
#include "npzun/liveInstances.h"
#include "npzun/scriptableNames.h"
#include "npzun/uploadEventParamObject.h"
#include "npzun/zunCgiExchange.h"
#include "npzun/zunFileCreate.h"
#include "npzun/zunFileSign.h"
#include "npzun/zunFileUpload.h"
#include "npzun/zunResumeInfo.h"
#include "npzun/zunUpdateProgress.h"
#include "plugins/npapi/npn.h"

#include <prio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <new>
#include <set>
#include <vector>

// NPN_CreateObject reaches AllocateZunPluginObject through this table, so objects made by the
// plug-in and by the page's `new` are built the same way.
NPClass CZunPluginObject::sCZunPluginObject_NPClass =
    vx::nspr::CScriptableObjectBase::MakeNPClass(&AllocateZunPluginObject);

// Shared by all plug-in objects: the first constructor fills sIDs and raises this flag, and later
// ones reuse the identifiers.
bool CZunPluginObject::sHasInitIDs = false;
NPIdentifier CZunPluginObject::sIDs[CZunPluginObject::kIdCount] = {};

namespace {

// In the order of CZunPluginObject::Id, which is the order in which the
// identifiers are made.
const char* const kNames[] = {
    "OnEvent",
    "TimeOut",
    "BreakSize",
    "RetryTime",
    "RetrySpan",
    "BlockSize",
    "MaxConcurrentUploadNum",
    "Version",
    "EventParam",
    "Comments",
    "FileSign",
    "UploadFile",
    "ResumeFile",
    "StopUpload",
    "ResumeFileLocal",
    "Mail_CreateFile",
    "Mail_GetResumeInfo",
    "Mail_UpdateProgress",
    "GetFileSize",
    "SelectFiles",
    "SelectFilesAsync",
    "IsSupportUrlDlg",
    "GetLocalIDbyUserData",
    "ReleaseLocal",
    "UserDatabyLocalID",
    "TestFunc",
};

// An event on its way from a worker thread to the main thread.
struct HandOff {
    // A counted reference: the sink outlives the plug-in object for as long as an event is still
    // waiting to run on the main thread.
    std::shared_ptr<CZunEventSink> sink;
    uploadEventParam_t record;
};

// The plug-in objects alive now (main thread), so that NPP_Destroy finds
// those of its instance, made by the plug-in or by the page's `new`.
std::set<CZunPluginObject*>& liveObjects()
{
    // Made on the heap and not deleted, so the set is still usable by a plug-in object that is
    // destroyed while the process ends.
    static std::set<CZunPluginObject*>* const objects = new std::set<CZunPluginObject*>;
    return *objects;
}

// Starts at 1, so the first object's chooser tag is not a null pointer.
uint64_t s_nextSerial = 1;

// --- Arguments ---

// The bytes of a String argument.
std::string text(const NPVariant& v)
{
    // The caller has checked that the argument is a String. The length is taken from the browser's
    // count and not from a NUL, so bytes after an embedded NUL are kept; a null pointer gives an
    // empty text.
    const NPString& s = v.value.stringValue;
    return s.UTF8Characters ? std::string(s.UTF8Characters, s.UTF8Length) : std::string();
}

// A local path argument as the steps take it; false when it cannot be.
bool localPath(const NPVariant& v, std::string& out)
{
    return CHelper::utf8_to_ansi(v.value.stringValue, out) >= 0;
}

// A setting (letter 'n'): an Int32 as it is; a Double truncated toward
// zero and held to the 32-bit range. False for NaN.
bool settingValue(const NPVariant& v, int32_t& out)
{
    if (v.type == NPVariantType_Int32) {
        out = v.value.intValue;
        return true;
    }
    const double d = v.value.doubleValue;
    if (v.type != NPVariantType_Double || std::isnan(d))
        return false;
    // The limits are tested before the cast, because casting a double outside the int32_t range is
    // undefined. So 3000000000.0 becomes 2147483647, while -2.7 takes the last branch and becomes
    // -2.
    if (d >= 2147483647.0)
        out = INT32_MAX;
    else if (d <= -2147483648.0)
        out = INT32_MIN;
    else
        out = static_cast<int32_t>(std::trunc(d));
    return true;
}

// An unsigned 32-bit argument (letter 'n': uin, offset, sizes, local ids):
// an Int32's 32 bits (a local id above 2^31 reaches the page as a negative
// Int32 and comes back as one), or a Double truncated toward zero when it
// lies in [-2^31, 2^32). False for NaN and any other Double.
bool unsignedValue(const NPVariant& v, uint32_t& out)
{
    if (v.type == NPVariantType_Int32) {
        // Keeps the bit pattern: -1 becomes 4294967295, and the local id 853 stays 853.
        out = static_cast<uint32_t>(v.value.intValue);
        return true;
    }
    const double d = v.value.doubleValue;
    // Written as a negated "inside the range" test so that NaN, for which both comparisons are
    // false, is refused too. The lower limit is one below -2^31 because truncation comes later:
    // -2147483648.5 passes and becomes -2147483648.
    if (v.type != NPVariantType_Double || !(d > -2147483649.0 && d < 4294967296.0))
        return false;
    const double whole = std::trunc(d);
    // A negative double cannot be cast to an unsigned type directly without undefined behaviour,
    // so it goes through int32_t: -1.5 is truncated to -1 and gives 4294967295, the same as the
    // Int32 -1.
    out = whole < 0 ? static_cast<uint32_t>(static_cast<int32_t>(whole))
                    : static_cast<uint32_t>(whole);
    return true;
}

// A port: 1 to 65535.
bool portValue(const NPVariant& v, unsigned int& out)
{
    double d;
    if (v.type == NPVariantType_Int32)
        d = v.value.intValue;
    else if (v.type == NPVariantType_Double)
        d = std::trunc(v.value.doubleValue);
    else
        return false;
    // Tested after truncation: 65535.9 counts as 65535 and passes, 0.9 counts as 0 and fails. NaN
    // fails both comparisons and is refused as well.
    if (!(d >= 1 && d <= 65535))
        return false;
    out = static_cast<unsigned int>(d);
    return true;
}

// --- Results ---

void intResult(int32_t value, NPVariant* result)
{
    INT32_TO_NPVARIANT(value, *result);
}

// A page string in browser memory with a NUL after it; false when the
// browser gives no memory.
bool stringResult(const std::string& value, NPVariant* result)
{
    // The memory must come from the browser's allocator, because the browser frees the string when
    // it releases the result. The extra byte is for the NUL, which the string's length does not
    // count.
    auto* chars = static_cast<NPUTF8*>(NPN_MemAlloc(static_cast<uint32_t>(value.size() + 1)));
    if (!chars)
        return false;
    std::memcpy(chars, value.c_str(), value.size() + 1);
    STRINGN_TO_NPVARIANT(chars, static_cast<uint32_t>(value.size()), *result);
    return true;
}

// The class name "GetLocalIDbyUserData" compares for a method name.
const char* classForMethod(const std::string& method)
{
    // Both names start the same class, so a look-up cannot tell a resumed upload from a fresh one.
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
    // Must not be empty: the object list takes an empty name as "any class", and an unknown method
    // name would then find the owner's oldest object with that user data. This text matches none
    // of the class names.
    return "Unknow";
}

}  // namespace

// --- The event sink ---

bool CZunEventSink::OnSubjectUpdate(const vx::ISubject<uploadEventParam_t>& subject)
{
    // Runs on the thread that notifies, so it may not touch the plug-in object or the page; it
    // only copies the record and posts the copy. False means the event was not passed on.
    const uploadEventParam_t* state = subject.GetState();
    if (!state)
        return false;
    // The owner's address is only printed here, never followed.
    const unsigned int owner = ZunAddr(m_owner.load());
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::OnSubjectUpdate(), begin! localid: %d, updateInfo: %x, "
            "event: %d\n",
            owner, static_cast<int>(state->LocalID), ZunAddr(state),
            static_cast<int>(state->EventType)));
    try {
        // The record is copied because the step goes on writing to its own one before the main
        // thread gets to run. Once posted, the block belongs to DoOnSubjectUpdate, which frees it.
        auto* block = new HandOff{shared_from_this(), *state};
        NPN_PluginThreadAsyncCall_mac(&CZunPluginObject::DoOnSubjectUpdate, block);
    } catch (const std::exception&) {
        PR_LOG(s_pluginlogm, PR_LOG_ERROR,
               ("[%x] CZunPluginObject::OnSubjectUpdate(), no memory, event %d dropped!\n", owner,
                static_cast<int>(state->EventType)));
        return false;
    }
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::OnSubjectUpdate(), end! localid: %d, updateInfo: %x, "
            "event: %d\n",
            owner, static_cast<int>(state->LocalID), ZunAddr(state),
            static_cast<int>(state->EventType)));
    return true;
}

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

// The generation is recorded together with the NPP because the pointer alone does not identify an
// instance for good: the browser may use the same address again. An object without an instance
// gets 0.
CZunPluginObject::CZunPluginObject(NPP npp, NPClass* npClass)
    : CScriptableObjectBase(npp, npClass),
      m_serial(s_nextSerial++),
      m_instanceGeneration(npp ? CLiveInstances::Generation(npp) : 0),
      m_sink(std::make_shared<CZunEventSink>(this))
{
    if (!sHasInitIDs)
        InitIDs();
    liveObjects().insert(this);
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("[%x] CZunPluginObject Constructor()\n", ZunAddr(this)));
}

CZunPluginObject::~CZunPluginObject()
{
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("[%x] CZunPluginObject Destructor()\n", ZunAddr(this)));
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::~CZunPluginObject() begin!\n", ZunAddr(this)));
    // Does nothing when ShutdownInstance has already shut this object down. The object stays in
    // the live set until the shut-down is over.
    Shutdown();
    liveObjects().erase(this);
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::~CZunPluginObject() end!\n", ZunAddr(this)));
}

void CZunPluginObject::Shutdown()
{
    if (m_shutDown)
        return;
    // Set before the work and not after it: releasing page values below can lead back into this
    // method, which then returns at once. From here on the start methods refuse new uploads and no
    // new "OnEvent" function is accepted.
    m_shutDown = true;
    // First, so that nothing posted from now on, or posted before and not
    // yet run, reaches this object.
    m_sink->Clear();
    // Waits on the main thread until this object's upload threads have ended. They hold the sink
    // as a bare pointer, so they must be joined while m_sink still exists; the same goes for the
    // pool's tasks.
    m_objectList.ClearByOwner(this);
    m_pool.Stop();
    if (m_pEventHandler) {
        // A gone instance's objects may have been freed with it.
        if (InstanceLive())
            NPN_ReleaseObject(m_pEventHandler);
        m_pEventHandler = nullptr;
    }
    // Closes only the choosers opened under this object's tag; those of other plug-in objects stay
    // open.
    SelectFilesAsyncCloseOwn_mac(ChooserTag());
}

void CZunPluginObject::ShutdownInstance(NPP npp)
{
    // A shut-down releases page values, which may end other plug-in
    // objects (a page may keep one as user data or as "OnEvent"): the
    // objects are taken first and each is asked for again before its turn.
    std::vector<CZunPluginObject*> objects;
    for (CZunPluginObject* object : liveObjects()) {
        if (object->m_npp == npp)
            objects.push_back(object);
    }
    for (CZunPluginObject* object : objects) {
        // The destructor takes an object out of the live set, so a missing entry means that an
        // earlier turn of this loop ended it and the pointer must not be used.
        if (!liveObjects().count(object))
            continue;
        // Held meanwhile: an object that only its own uploads' user data
        // keeps alive would otherwise end inside its own shut-down.
        NPN_RetainObject(object);
        // Sets m_shutDown, so if the release after it destroys the object, the destructor's own
        // Shutdown call returns at once.
        object->Shutdown();
        NPN_ReleaseObject(object);
    }
}

bool CZunPluginObject::InstanceLive() const
{
    // Has to be asked before the browser is called with m_npp or one of its objects is released,
    // wherever the instance may have ended meanwhile.
    return m_npp && CLiveInstances::IsLive(m_npp, m_instanceGeneration);
}

const void* CZunPluginObject::ChooserTag() const
{
    // The serial is only dressed up as a pointer and is not to be followed. Unlike the object's
    // address, which a later object may get again, it does not repeat, so a chooser is not taken
    // for another object's.
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(m_serial));
}

// --- Names ---

void CZunPluginObject::InitIDs()
{
    MakeIdentifiers(kNames, sIDs);
    sHasInitIDs = true;
}

int CZunPluginObject::Find(NPIdentifier name)
{
    return FindIdentifier(sIDs, name);
}

bool CZunPluginObject::HasMethod(NPIdentifier name)
{
    // The order of the ids separates the two kinds: properties come before kFirstMethod, methods
    // from there on. A new name has to go into its own group, at the same place in Id and in
    // kNames.
    return Find(name) >= kFirstMethod;
}

bool CZunPluginObject::HasProperty(NPIdentifier name)
{
    const int id = Find(name);
    return id >= 0 && id < kFirstMethod;
}

// --- Properties ---

bool CZunPluginObject::GetProperty(NPIdentifier name, NPVariant* result)
{
    // Answers false for a method name, an unknown name or a string that got no browser memory. A
    // missing handler or event object is answered with null and counts as success.
    const int id = Find(name);
    bool answered = false;
    switch (id) {
    case kOnEvent:
        // The browser releases the result when it has finished with it, so the page gets a
        // reference of its own and ours stays untouched.
        if (m_pEventHandler)
            OBJECT_TO_NPVARIANT(NPN_RetainObject(m_pEventHandler), *result);
        else
            NULL_TO_NPVARIANT(*result);
        answered = true;
        break;
    case kTimeOut:
        intResult(m_param.nTimeOut, result);
        answered = true;
        break;
    case kBreakSize:
        intResult(m_param.nBreakSize, result);
        answered = true;
        break;
    case kRetryTime:
        intResult(m_param.nRetryTime, result);
        answered = true;
        break;
    case kRetrySpan:
        intResult(m_param.nRetrySpan, result);
        answered = true;
        break;
    case kBlockSize:
        intResult(m_param.nBlockSize, result);
        answered = true;
        break;
    case kMaxConcurrentUploadNum:
        intResult(m_param.nMaxConcurrentUploadNum, result);
        answered = true;
        break;
    case kVersionId:
        answered = stringResult(kVersion, result);
        break;
    case kCommentsId:
        answered = stringResult(kComments, result);
        break;
    case kEventParam: {
        // Each read makes a new object holding a copy of the last delivered record, so one the
        // page keeps does not change with later events. The reference from the creation goes to
        // the page with the result.
        CUploadEventParamObject* event = CUploadEventParamObject::Create(m_npp);
        if (event) {
            event->EventParam() = m_lastEvent;
            OBJECT_TO_NPVARIANT(event, *result);
        } else {
            NULL_TO_NPVARIANT(*result);
        }
        answered = true;
        break;
    }
    default:
        break;
    }
    if (!answered) {
        // The browser allocates this text, so it is given back with NPN_MemFree; it can be null,
        // which the log line allows for.
        NPUTF8* text = NPN_UTF8FromIdentifier(name);
        PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
               ("[%x] CZunPluginObject::GetProperty() failed! name: %s\n", ZunAddr(this),
                text ? text : "(null)"));
        if (text)
            NPN_MemFree(text);
    }
    return answered;
}

void CZunPluginObject::SetOnEvent(NPObject* handler)
{
    // By the time the old function is released, m_pEventHandler already points to the new one, so
    // whatever that release sets off finds a valid handler.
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

bool CZunPluginObject::SetProperty(NPIdentifier name, const NPVariant* value)
{
    const int id = Find(name);
    bool stored = false;
    int32_t number = 0;
    if (value) {
        switch (id) {
        case kOnEvent:
            // After the shut-down nothing may be held again.
            if (value->type == NPVariantType_Object && value->value.objectValue && !m_shutDown) {
                SetOnEvent(value->value.objectValue);
                stored = true;
            }
            break;
        case kTimeOut:
        case kBreakSize:
        case kRetryTime:
        case kRetrySpan:
        case kBlockSize:
        case kMaxConcurrentUploadNum:
            // The value is read into `number` first, so a refused one, such as NaN, leaves the
            // setting as it was.
            if (CHelper::Check_NPVariant('n', *value) && settingValue(*value, number)) {
                // Indexed by the distance from kTimeOut: kRetryTime is two places after it and
                // selects field[2], nRetryTime. The order here must follow the order of the ids.
                int32_t* field[] = {&m_param.nTimeOut,   &m_param.nBreakSize,
                                    &m_param.nRetryTime, &m_param.nRetrySpan,
                                    &m_param.nBlockSize, &m_param.nMaxConcurrentUploadNum};
                *field[id - kTimeOut] = number;
                stored = true;
            }
            break;
        default:
            break;  // unknown, or read-only ("Version", "EventParam", "Comments")
        }
    }
    if (!stored) {
        NPUTF8* text = NPN_UTF8FromIdentifier(name);
        PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
               ("[%x] CZunPluginObject::SetProperty() failed! name: %s\n", ZunAddr(this),
                text ? text : "(null)"));
        if (text)
            NPN_MemFree(text);
    }
    return stored;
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

namespace {

// The argument check of a method and its "start" line.
bool begin(const void* self, const char* method, const char* letters, const NPVariant* args,
           uint32_t argCount)
{
    // Once this has passed, the handlers index args without looking at the count, so `letters`
    // needs one letter for each argument they read.
    if (!CHelper::Check_NPVariant(letters, args, argCount))
        return false;
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x CZunPluginObject::%s() start\n", ZunAddr(self), method));
    return true;
}

}  // namespace

bool CZunPluginObject::Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                              NPVariant* result)
{
    const int id = Find(name);
    bool handled = false;
    try {
        // The test against kFirstMethod keeps property names, and names that were not found, from
        // being called as methods.
        handled = id >= kFirstMethod && InvokeMethod(id, args, argCount, result);
    } catch (const std::exception&) {
        // Out of memory half-way: the call fails in the page, nothing is
        // left started (each start owns its object until the list has it).
        handled = false;
    }
    if (!handled) {
        NPUTF8* text = NPN_UTF8FromIdentifier(name);
        PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
               ("[%x] CZunPluginObject::Invoke() failed! name: %s, argCount: %d\n", ZunAddr(this),
                text ? text : "(null)", static_cast<int>(argCount)));
        if (text)
            NPN_MemFree(text);
    }
    return handled;
}

// Two kinds of failure have to be kept apart. False means the arguments do not fit the method, and
// the call itself fails in the page; a well-formed call that cannot be carried out returns true,
// and methods that start something put -1 in the result.
bool CZunPluginObject::InvokeMethod(int id, const NPVariant* args, uint32_t argCount,
                                    NPVariant* result)
{
    switch (id) {
    case kFileSign:
        return FileSign(args, argCount, result);
    case kUploadFile:
        return UploadFile(args, argCount, result, false);
    case kResumeFile:
        return UploadFile(args, argCount, result, true);
    case kMail_CreateFile:
        return MailCreateFile(args, argCount, result);
    case kMail_GetResumeInfo:
        return MailGetResumeInfo(args, argCount, result);
    case kMail_UpdateProgress:
        return MailUpdateProgress(args, argCount, result);
    case kGetLocalIDbyUserData:
        return GetLocalIDbyUserData(args, argCount, result);
    case kUserDatabyLocalID:
        return UserDatabyLocalID(args, argCount, result);
    case kStopUpload:
        return StopUpload(args, argCount, result);
    case kResumeFileLocal:
        return ResumeFileLocal(args, argCount, result);
    case kReleaseLocal:
        return ReleaseLocal(args, argCount, result);
    case kGetFileSize:
        return GetFileSize(args, argCount, result);
    case kSelectFiles:
        return SelectFiles(args, argCount, result);
    case kSelectFilesAsync:
        return SelectFilesAsync(args, argCount, result);
    case kIsSupportUrlDlg:
        if (!begin(this, "IsSupportUrlDlg", "", args, argCount))
            return false;
        intResult(0, result);
        return true;
    case kTestFunc:
        return begin(this, "TestFunc", "", args, argCount);
    default:
        return false;
    }
}

// The common end of the methods that start a thread: takes over the object, stores the page's user
// data, lists it and starts it. Answers the local id, 853 for the first object, or -1 when nothing
// was started.
int32_t CZunPluginObject::StartZunObject(std::unique_ptr<CZunObject> object,
                                         const NPVariant& userdata)
{
    // The callers leave the object null when an argument could not be used, so a bad path or port
    // ends here as -1 and needs no check of its own.
    if (!object || m_shutDown)
        return -1;
    object->SetOwner(this);
    if (!object->EventParam().UserData.Set(m_npp, userdata))
        return -1;  // no browser memory for the page's value
    // The list gets the pointer while the unique_ptr still owns the object: if appending throws,
    // the object is destroyed on the way out. Only after that is ownership let go.
    const uint32_t id = m_objectList.AddObject(object.get());
    CZunObject* started = object.release();  // the list's now
    // Attached before the thread starts, or the first events could be sent with nobody listening.
    // The id, the owner and the user data are in place by now for the same reason.
    started->Attach(m_sink.get());
    if (started->RunThread() != 0) {
        // Takes the entry out of the list again and destroys the object, so a failed start leaves
        // no id behind.
        m_objectList.DeleteObject(started);
        return -1;
    }
    return static_cast<int32_t>(id);
}

bool CZunPluginObject::FileSign(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    // The arguments are the path and the user data. A path that cannot be converted leaves
    // `object` null, and the page gets -1.
    if (!begin(this, "FileSign", "sg", args, argCount))
        return false;
    std::string path;
    std::unique_ptr<CZunObject> object;
    if (localPath(args[0], path)) {
        auto sign = std::make_unique<CZunFileSign>(path);
        // Set before StartZunObject starts the thread; low, so that reading and hashing a file
        // gives way to other threads.
        sign->SetPriority(PR_PRIORITY_LOW);
        object = std::move(sign);
    }
    intResult(StartZunObject(std::move(object), args[1]), result);
    return true;
}

// Serves both "UploadFile" and "ResumeFile". The resumed form has one more argument, the offset at
// index 6, which moves the user data from index 6 to 7; a fresh upload starts at offset 0.
bool CZunPluginObject::UploadFile(const NPVariant* args, uint32_t argCount, NPVariant* result,
                                  bool resume)
{
    if (!begin(this, resume ? "ResumeFile" : "UploadFile", resume ? "snssssng" : "snssssg", args,
               argCount))
        return false;
    const std::string server = text(args[0]);
    unsigned int port = 0;
    std::string path;
    uint32_t offset = 0;
    std::unique_ptr<CZunObject> object;
    // The server goes into the request's target and "Host" line: a text
    // that would change them is refused like a bad port.
    if (portValue(args[1], port) && CZunCgiExchange::AcceptsRequest("", "", server, port) &&
        localPath(args[5], path) && (!resume || unsignedValue(args[6], offset))) {
        // A page may ask for any block size; no upload holds more than
        // kMaxBlockSize in memory at a time.
        uploadParam_t settings = m_param;
        // Only the copy for this upload is cut down, so the page still reads back the "BlockSize"
        // it set. The copy also means that settings changed later apply to later uploads.
        settings.nBlockSize = std::min(settings.nBlockSize, kMaxBlockSize);
        object = std::make_unique<CZunFileUpload>(settings, server, port, text(args[2]),
                                                  text(args[3]), text(args[4]), path, offset);
    }
    intResult(StartZunObject(std::move(object), args[resume ? 7 : 6]), result);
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
    // The numbers and the path are converted before anything is built; if one of them is unusable,
    // Make is not called and the answer is -1.
    if (unsignedValue(args[0], uin) && portValue(args[4], port) && localPath(args[5], path)) {
        object = CZunFileCreate::Make(uin, text(args[1]), text(args[2]), text(args[3]), port, path,
                                      text(args[6]), text(args[7]), text(args[8]));
    }
    intResult(StartZunObject(std::move(object), args[9]), result);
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
    // No local file is involved here, so the uin and the port are the only arguments that need
    // converting.
    if (unsignedValue(args[0], uin) && portValue(args[4], port)) {
        object = CZunResumeInfo::Make(uin, text(args[1]), text(args[2]), text(args[3]), port,
                                      text(args[5]));
    }
    intResult(StartZunObject(std::move(object), args[6]), result);
    return true;
}

bool CZunPluginObject::MailUpdateProgress(const NPVariant* args, uint32_t argCount,
                                          NPVariant* result)
{
    if (!begin(this, "Mail_UpdateProgress", "nsssnsnng", args, argCount))
        return false;
    // Set first, so that each early return below answers -1 while the call still counts as
    // handled. Only a pushed task replaces it.
    intResult(-1, result);
    uint32_t uin = 0, uploaded = 0, size = 0;
    unsigned int port = 0;
    if (m_shutDown || !unsignedValue(args[0], uin) || !portValue(args[4], port) ||
        !unsignedValue(args[6], uploaded) || !unsignedValue(args[7], size))
        return true;
    // The pool is not started with the plug-in object but from here, when a task needs it, and
    // each further task asks again. Stopping it is left to Shutdown.
    if (m_pool.Start() != 0)
        return true;
    // Used twice: the task gets it for its request, and the pool gets it as the key the task is
    // queued under.
    const std::string fileKey = text(args[5]);
    std::unique_ptr<CZunUpdateProgress> task = CZunUpdateProgress::Make(
        uin, text(args[1]), text(args[2]), text(args[3]), port, fileKey, uploaded, size);
    if (!task)
        return true;
    task->SetOwner(this);
    // Until the push the unique_ptr owns the task, so returning here destroys it.
    if (!task->EventParam().UserData.Set(m_npp, args[8]))
        return true;
    task->Attach(m_sink.get());
    // The pool takes the task over and gives the id. These tasks do not go into the object list,
    // so the id is not one of those the list counts from 853.
    intResult(static_cast<int32_t>(m_pool.PushTask(fileKey, task.release())), result);
    return true;
}

bool CZunPluginObject::GetLocalIDbyUserData(const NPVariant* args, uint32_t argCount,
                                            NPVariant* result)
{
    if (!begin(this, "GetLocalIDbyUserData", "gs", args, argCount))
        return false;
    CZunObject* object =
        m_objectList.GetObjectByUserData(args[0], this, classForMethod(text(args[1])));
    // The list does not give out 0, so 0 tells the page that nothing was found.
    intResult(object ? static_cast<int32_t>(object->EventParam().LocalID) : 0, result);
    return true;
}

bool CZunPluginObject::UserDatabyLocalID(const NPVariant* args, uint32_t argCount,
                                         NPVariant* result)
{
    // The argument count picks the direction: two arguments store new user data, and any other
    // count is checked as the one-argument read, so a call with none or three fails.
    const bool set = argCount == 2;
    if (!begin(this, set ? "Set_UserDatabyLocalID" : "Get_UserDatabyLocalID", set ? "ng" : "n",
               args, argCount))
        return false;
    uint32_t id = 0;
    CZunObject* object = unsignedValue(args[0], id) ? m_objectList.GetObjectByID(id) : nullptr;
    if (!object)
        return true;  // no such object: no answer value
    if (set)
        object->EventParam().UserData.Set(m_npp, args[1]);
    else
        object->EventParam().UserData.CopyTo(*result);
    return true;
}

// Finds an upload by its local id. The class name is compared because signing, creating and
// resume-info objects share the same list and ids; for one of those the answer is null, and
// "StopUpload" or "ResumeFileLocal" gives -1.
CZunObject* CZunPluginObject::FindUpload(const NPVariant& localid)
{
    uint32_t id = 0;
    if (!unsignedValue(localid, id))
        return nullptr;
    CZunObject* object = m_objectList.GetObjectByID(id);
    return object && object->GetName() == "CZunFileUpload" ? object : nullptr;
}

bool CZunPluginObject::StopUpload(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "StopUpload", "n", args, argCount))
        return false;
    // A stopped upload stays in the list with its id and user data, so "ResumeFileLocal" can start
    // it again; "ReleaseLocal" is what removes it.
    CZunObject* upload = FindUpload(args[0]);
    if (upload)
        upload->StopThread(0);  // raises the flag, does not wait
    intResult(upload ? 0 : -1, result);
    return true;
}

bool CZunPluginObject::ResumeFileLocal(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "ResumeFileLocal", "n", args, argCount))
        return false;
    // The same object runs again, so it keeps its local id, user data and sink. An upload that is
    // still running is left alone and the answer is -1.
    CZunObject* upload = FindUpload(args[0]);
    // Only a run that has ended is started again; RunThread joins its
    // thread before it starts the next.
    const bool started = upload && !m_shutDown && upload->state() == vx::nspr::CThread::kFinished &&
                         upload->RunThread() == 0;
    intResult(started ? 0 : -1, result);
    return true;
}

bool CZunPluginObject::ReleaseLocal(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "ReleaseLocal", "n", args, argCount))
        return false;
    uint32_t id = 0;
    // Blocks the page until the object's thread has ended, since the list joins it before
    // destroying it. The answer is 0 whether or not the id was known.
    if (unsignedValue(args[0], id))
        m_objectList.DeleteObjectByeID(id);
    intResult(0, result);
    return true;
}

bool CZunPluginObject::GetFileSize(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "GetFileSize", "s", args, argCount))
        return false;
    std::string path;
    PRFileInfo64 info;
    // Stays as it is when the path cannot be converted or the file cannot be examined.
    std::string answer = "-1";
    if (localPath(args[0], path) && PR_GetFileInfo64(path.c_str(), &info) == PR_SUCCESS) {
        // The size goes to the page as text because an Int32 ends at 2147483647; a file of
        // 3221225472 bytes gives "3221225472". The largest 64-bit value has 20 digits, so it fits
        // together with the NUL.
        char digits[24];
        std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(info.size));
        answer = digits;
    }
    return stringResult(answer, result);
}

bool CZunPluginObject::SelectFiles(const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (!begin(this, "SelectFiles", "o", args, argCount))
        return false;
    std::list<std::string> paths;
    CHelper::SelectFiles(nullptr, paths);
    std::string answer;
    // Each path is followed by a line break, the last one too: two files give "a\r\nb\r\n", and an
    // empty choice gives an empty string.
    for (const std::string& path : paths)
        answer += path + "\r\n";
    return stringResult(answer, result);
}

// Answers Void; the chooser calls the page's function later.
bool CZunPluginObject::SelectFilesAsync(const NPVariant* args, uint32_t argCount, NPVariant*)
{
    if (!begin(this, "SelectFilesAsync", "oo", args, argCount))
        return false;
    // The tag goes with the request so that Shutdown can close this object's choosers, and no new
    // one is opened once the shut-down has begun.
    if (!m_shutDown)
        CHelper::SelectFiles(const_cast<void*>(ChooserTag()), args[1].value.objectValue, m_npp);
    return true;
}

// --- Events ---

void CZunPluginObject::DoOnSubjectUpdate(void* data)
{
    // Takes the block over from OnSubjectUpdate, so it is freed on each way out. Its reference
    // also keeps the sink alive while the event is delivered, even if the page's function ends the
    // plug-in object.
    std::unique_ptr<HandOff> block(static_cast<HandOff*>(data));
    if (!block)
        return;
    const uint32_t event = block->record.EventType;
    try {
        // Null once the plug-in object has shut down: the event is dropped.
        if (CZunPluginObject* object = block->sink->Owner())
            object->DeliverEvent(block->record);
    } catch (...) {
        // Called by the browser, so an exception must not go any further; the event is lost and
        // only logged.
        PR_LOG(s_pluginlogm, PR_LOG_ERROR,
               ("CZunPluginObject::DoOnSubjectUpdate(), catch exception! event: %d\n",
                static_cast<int>(event)));
    }
}

void CZunPluginObject::DeliverEvent(const uploadEventParam_t& record)
{
    // Without a handler the event is dropped and m_lastEvent keeps the previous record, so
    // "EventParam" shows the last event for which a handler was there.
    if (!m_pEventHandler) {
        PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
               ("[%x] CZunPluginObject::DoSubjectUpdate(), m_pEventHandler is NULL!\n",
                ZunAddr(this)));
        return;
    }
    if (!InstanceLive())
        return;
    CUploadEventParamObject* event = CUploadEventParamObject::Create(m_npp);
    if (!event) {
        PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
               ("[%x] CZunPluginObject::DoSubjectUpdate(), Get EventParamObject failed!\n",
                ZunAddr(this)));
        return;
    }
    // Stored before the page's function runs, so reading "EventParam" inside it already gives this
    // event. The object passed as the argument has its own copy.
    m_lastEvent = record;
    event->EventParam() = m_lastEvent;
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::DoOnSubjectUpdate() pre! localid: %d, updateInfo: %x, event: "
            "%d, processed: %d, filesize: %d, step: %d, err: %d\n",
            ZunAddr(this), static_cast<int>(record.LocalID), ZunAddr(&record),
            static_cast<int>(record.EventType), static_cast<int>(record.uProcessed),
            static_cast<int>(record.uFileSize), static_cast<int>(record.Step),
            static_cast<int>(record.ErrorCode)));

    // The page's function may release this object, replace "OnEvent", or
    // even end the instance: this object and the function are held for the
    // call, and the instance is asked for again before anything is touched.
    const NPP npp = m_npp;
    // Copied into locals, as is the NPP, because the members cannot be read after the call if the
    // instance has taken this object with it.
    const uint64_t generation = m_instanceGeneration;
    NPObject* handler = NPN_RetainObject(m_pEventHandler);
    NPN_RetainObject(this);
    NPVariant argument;
    // The variant only borrows the reference from the creation. That one is given back through
    // `event` below, so the argument must not be released as well.
    OBJECT_TO_NPVARIANT(event, argument);
    NPVariant result;
    // Void to begin with, so releasing it below does nothing if the call fails without writing an
    // answer.
    VOID_TO_NPVARIANT(result);
    NPN_InvokeDefault(npp, handler, &argument, 1, &result);
    if (!CLiveInstances::IsLive(npp, generation))
        return;  // the browser may have freed the instance's objects with it
    // `record` lives in the hand-off block and not in this object, so it can still be read here
    // whatever the page's function did.
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::DoOnSubjectUpdate(), post! localid: %d, updateInfo: %x, "
            "event: %d\n",
            ZunAddr(this), static_cast<int>(record.LocalID), ZunAddr(&record),
            static_cast<int>(record.EventType)));
    NPN_ReleaseVariantValue(&result);
    NPN_ReleaseObject(event);  // lives on only if the page kept it
    NPN_ReleaseObject(handler);
    NPN_ReleaseObject(this);  // last: it may end this object
}
