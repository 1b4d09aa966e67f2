#include "npzun/uploadEventParamObject.h"

#include "npzun/helper.h"
#include "npzun/pageValues.h"
#include "npzun/scriptableNames.h"
#include "plugins/npapi/npn.h"

#include <cstring>

// Each object's header points at this one record, which is why it is static and not built per
// object.
NPClass CUploadEventParamObject::sCUploadEventParamObject_NPClass =
    vx::nspr::CScriptableObjectBase::MakeNPClass(&AllocateUploadEventParamObject);

bool CUploadEventParamObject::sHasInitIDs = false;
NPIdentifier CUploadEventParamObject::sIDs[CUploadEventParamObject::kIdCount] = {};

namespace {

// In the order of the slots of CUploadEventParamObject::Id.
const char* const kNames[] = {
    "EventType", "LocalID", "ErrorCode", "Step", "Processed", "FileSize", "OCPort",
    "Path", "Md5", "SHA", "SHA3", "OCServer", "SvrKey", "FileIndex", "testx", "UserData",
    "Clean",
};

} // namespace

NPObject* AllocateUploadEventParamObject(NPP npp, NPClass* npClass)
{
    // Must come from new, since _Deallocate ends the object with delete.
    return new CUploadEventParamObject(npp, npClass);
}

CUploadEventParamObject::CUploadEventParamObject(NPP npp, NPClass* npClass)
    : CScriptableObjectBase(npp, npClass)
{
    // The identifiers are made with the first object, through the browser, and reused by later
    // ones.
    if (!sHasInitIDs)
        InitIDs();
}

CUploadEventParamObject::~CUploadEventParamObject()
{
    // Freed while a page's value still holds it: only a browser freeing the
    // instance's objects whatever their counts does that; the value must not
    // release it again.
    ForgetUserDataObject(this);
}

void CUploadEventParamObject::InitIDs()
{
    MakeIdentifiers(kNames, sIDs);
    sHasInitIDs = true;
}

int CUploadEventParamObject::Find(NPIdentifier name)
{
    return FindIdentifier(sIDs, name);
}

uint32_t CUploadEventParamObject::GetNumber(int id) const
{
    const uploadEventParam_t& p = m_eventParam;
    switch (id) {
    case kEventType: return p.EventType;
    case kLocalID: return p.LocalID;
    // Carried as a bit pattern: -5 becomes 0xFFFFFFFB here and turns back into -5 when GetProperty
    // casts it to int32_t. SetNumber does the reverse.
    case kErrorCode: return static_cast<uint32_t>(p.ErrorCode);
    case kStep: return p.Step;
    case kProcessed: return p.uProcessed;
    case kFileSize: return p.uFileSize;
    case kOCPort: return p.OCPort;
    default: return 0;
    }
}

void CUploadEventParamObject::SetNumber(int id, uint32_t bits)
{
    uploadEventParam_t& p = m_eventParam;
    switch (id) {
    case kEventType: p.EventType = bits; break;
    case kLocalID: p.LocalID = bits; break;
    case kErrorCode: p.ErrorCode = static_cast<int32_t>(bits); break;
    case kStep: p.Step = bits; break;
    case kProcessed: p.uProcessed = bits; break;
    case kFileSize: p.uFileSize = bits; break;
    case kOCPort: p.OCPort = bits; break;
    default: break;
    }
}

// Returns null for a slot that is not a text; the callers rule those out first.
std::string* CUploadEventParamObject::TextField(int id)
{
    uploadEventParam_t& p = m_eventParam;
    switch (id) {
    case kPath: return &p.Path;
    case kMd5: return &p.Md5;
    case kSHA: return &p.SHA;
    case kSHA3: return &p.SHA3;
    case kOCServer: return &p.OCServer;
    case kSvrKey: return &p.SvrKey;
    case kFileIndex: return &p.FileIndex;
    case kTestx: return &p.testx;
    default: return nullptr;
    }
}

bool CUploadEventParamObject::HasMethod(NPIdentifier name)
{
    return Find(name) == kClean;
}

bool CUploadEventParamObject::Invoke(NPIdentifier name, const NPVariant*, uint32_t, NPVariant*)
{
    if (Find(name) != kClean)
        return false;
    m_eventParam.reset();
    return true;
}

bool CUploadEventParamObject::HasProperty(NPIdentifier name)
{
    return Find(name) >= 0;  // "Clean" included
}

bool CUploadEventParamObject::GetProperty(NPIdentifier name, NPVariant* result)
{
    const int id = Find(name);
    if (id < 0 || id == kClean)
        return false;
    if (id <= kOCPort) {
        INT32_TO_NPVARIANT(static_cast<int32_t>(GetNumber(id)), *result);
        return true;
    }
    if (id == kUserData) {
        VOID_TO_NPVARIANT(*result);
        m_eventParam.UserData.CopyTo(*result);
        return true;
    }
    if (id == kPath) {
        NPString path{nullptr, 0};
        if (CHelper::ansi_to_utf8(m_eventParam.Path, path) < 0) {
            VOID_TO_NPVARIANT(*result);
            return true;
        }
        STRINGN_TO_NPVARIANT(path.UTF8Characters, path.UTF8Length, *result);
        return true;
    }
    PageText(*TextField(id), *result);  // Void when the browser gives no memory
    return true;
}

bool CUploadEventParamObject::SetProperty(NPIdentifier name, const NPVariant* value)
{
    const int id = Find(name);
    if (id < 0 || id == kClean || !value)
        return false;
    if (id <= kOCPort) {
        // A value of the wrong type is refused before anything is stored, so the field keeps its
        // old content.
        if (!CHelper::Check_NPVariant('n', *value))
            return false;
        SetNumber(id, static_cast<uint32_t>(CHelper::NPVariant_ToInt32(*value)));
        return true;
    }
    // Takes a deep copy tied to this object's instance, so that ReleaseInstanceUserData can find
    // it when the instance closes.
    if (id == kUserData)
        return m_eventParam.UserData.Set(m_npp, *value);
    if (!CHelper::Check_NPVariant('s', *value))
        return false;
    const NPString& s = value->value.stringValue;
    // The path goes through the inverse of the conversion in GetProperty; other texts are stored
    // byte for byte, by length, because a page string need not end in NUL.
    if (id == kPath)
        CHelper::utf8_to_ansi(s, m_eventParam.Path);
    else
        TextField(id)->assign(s.UTF8Characters ? s.UTF8Characters : "", s.UTF8Length);
    return true;
}

// Script's `new` on an event object yields a blank record for the same instance; this object's
// fields are not copied and the arguments are ignored. The new object's reference passes to
// `result`.
bool CUploadEventParamObject::Construct(const NPVariant*, uint32_t, NPVariant* result)
{
    CUploadEventParamObject* object = Create(m_npp);
    if (!object)
        return false;
    OBJECT_TO_NPVARIANT(object, *result);
    return true;
}

CUploadEventParamObject* CUploadEventParamObject::Create(NPP npp)
{
    // Going through the browser rather than calling new directly lets it set up the object; it
    // calls back into AllocateUploadEventParamObject. The caller owns the returned reference.
    NPObject* object = NPN_CreateObject(npp, &sCUploadEventParamObject_NPClass);
    return object ? static_cast<CUploadEventParamObject*>(FromNPObject(object)) : nullptr;
}
