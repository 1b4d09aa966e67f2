#include "npzun/uploadEventParam.h"

#include "npzun/helper.h"
#include "plugins/npapi/npn.h"

#include <pthread.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

struct CUserData::Value {
    NPP npp;
    pthread_t mainThread;  // where it was made, and where it must be released
    NPVariant variant;     // the owned copy; Null once released
};

namespace {

// Every value alive in a holder, and the releases handed to the main thread.
struct Registry {
    std::mutex lock;
    std::set<CUserData::Value*> live;
    std::vector<NPVariant> pending;
    // True from the posting of a drain until the next drain runs, so that a burst of releases
    // posts one call.
    bool drainPosted = false;
};

Registry& registry()
{
    static Registry* const r = new Registry;  // outlives every static holder
    return *r;
}

// Strings and objects are the variant types that own something in the browser; numbers, booleans,
// Null and Void can simply be forgotten.
bool holdsBrowserResource(const NPVariant& v)
{
    return v.type == NPVariantType_String || v.type == NPVariantType_Object;
}

NPVariant nullVariant()
{
    NPVariant v;
    NULL_TO_NPVARIANT(v);
    return v;
}

void releaseAll(std::vector<NPVariant>& values)
{
    for (NPVariant& v : values)
        NPN_ReleaseVariantValue(&v);
    values.clear();
}

void drainOnMainThread(void*)
{
    DrainUserDataReleases();
}

// The deleter of a holder's value: the last copy has gone.
void dropValue(CUserData::Value* value)
{
    Registry& r = registry();
    NPVariant variant;
    bool onMain;
    bool post = false;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        r.live.erase(value);
        // Taken under the lock because ReleaseInstanceUserData may have emptied this value
        // already; the variant is then Null and nothing is released twice.
        variant = std::exchange(value->variant, nullVariant());
        onMain = pthread_equal(pthread_self(), value->mainThread);
        if (!onMain && holdsBrowserResource(variant)) {
            r.pending.push_back(variant);
            // If a worker drops two values in a row, the first finds false and posts a drain, the
            // second finds true and just queues. The one drain releases both.
            post = !std::exchange(r.drainPosted, true);
        }
    }
    delete value;
    // Runs after the lock is released: letting an object go can run plug-in code that drops
    // another value and would lock the same non-recursive mutex again.
    if (onMain && holdsBrowserResource(variant))
        NPN_ReleaseVariantValue(&variant);
    if (post)
        NPN_PluginThreadAsyncCall_mac(drainOnMainThread, nullptr);
}

} // namespace

CUserData::CUserData(const CUserData& other) : m_value(other.Load()) {}

// Load has let go of the other holder's lock before Store takes this one's, so the two are not
// held together and opposite assignments on two threads cannot deadlock.
CUserData& CUserData::operator=(const CUserData& other)
{
    if (this != &other)
        Store(other.Load());
    return *this;
}

CUserData::~CUserData() = default;

// The returned pointer counts as a holder, so the value survives even if another thread replaces
// `m_value` right afterwards.
std::shared_ptr<CUserData::Value> CUserData::Load() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_value;
}

void CUserData::Store(std::shared_ptr<Value> value)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_value.swap(value);
    }
    // The old value goes here, outside the lock: its release may call back
    // into the plug-in (an event object kept as user data).
}

bool CUserData::Set(NPP npp, const NPVariant& value)
{
    // Starts as Null because the copy releases what its target held before. A failed copy is
    // deleted directly, as it is not in the registry yet and owns nothing.
    auto* fresh = new Value{npp, pthread_self(), nullVariant()};
    if (!CHelper::NPVariant_Copy(fresh->variant, value)) {
        delete fresh;
        return false;
    }
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        r.live.insert(fresh);
    }
    // Registered first and shared second: from here on the last holder may go at any time, and
    // dropValue expects to find the value in the registry.
    Store(std::shared_ptr<Value>(fresh, dropValue));
    return true;
}

void CUserData::Reset()
{
    Store(nullptr);
}

NPVariant CUserData::Peek() const
{
    const std::shared_ptr<Value> value = Load();
    // The temporary reference ends on return, so the variant is borrowed from the value that
    // `m_value` still holds.
    return value ? value->variant : nullVariant();
}

bool CUserData::CopyTo(NPVariant& out) const
{
    return CHelper::NPVariant_Copy(out, Peek());
}

bool CUserData::IsNull() const
{
    return Peek().type == NPVariantType_Null;
}

void ReleaseInstanceUserData(NPP npp)
{
    Registry& r = registry();
    std::vector<NPVariant> batch;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        for (CUserData::Value* value : r.live) {
            // Swapping in Null leaves the Value itself to its holders, and dropValue later finds
            // nothing to release. Numbers and booleans own nothing in the browser and stay
            // readable.
            if (value->npp == npp && holdsBrowserResource(value->variant))
                batch.push_back(std::exchange(value->variant, nullVariant()));
        }
    }
    releaseAll(batch);
    // Releases already handed over may belong to this instance too.
    DrainUserDataReleases();
}

void ForgetUserDataObject(const NPObject* object)
{
    const auto holds = [object](const NPVariant& v) {
        return v.type == NPVariantType_Object && v.value.objectValue == object;
    };
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (CUserData::Value* value : r.live) {
        if (holds(value->variant))
            value->variant = nullVariant();
    }
    r.pending.erase(std::remove_if(r.pending.begin(), r.pending.end(), holds), r.pending.end());
}

void DrainUserDataReleases()
{
    Registry& r = registry();
    std::vector<NPVariant> batch;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        // Taking the whole queue and clearing the flag under one lock means a release queued later
        // posts a new drain. A posted drain that finds the queue already emptied does nothing.
        batch.swap(r.pending);
        r.drainPosted = false;
    }
    releaseAll(batch);
}

// Counts Value records, so those emptied by ReleaseInstanceUserData still count while a holder
// remains, and queued releases do not.
size_t LiveUserDataValues()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.live.size();
}

uploadEventParam_t::uploadEventParam_t()
{
    init();
}

uploadEventParam_t::uploadEventParam_t(const uploadEventParam_t& other) = default;

// Written out field by field, whereas the copy constructor is defaulted: a new field must be added
// here and in init() by hand.
uploadEventParam_t& uploadEventParam_t::operator=(const uploadEventParam_t& other)
{
    if (this == &other)
        return *this;
    EventType = other.EventType;
    LocalID = other.LocalID;
    ErrorCode = other.ErrorCode;
    Step = other.Step;
    uProcessed = other.uProcessed;
    uFileSize = other.uFileSize;
    OCPort = other.OCPort;
    Path = other.Path;
    FileIndex = other.FileIndex;
    Md5 = other.Md5;
    SHA = other.SHA;
    SHA3 = other.SHA3;
    OCServer = other.OCServer;
    SvrKey = other.SvrKey;
    testx = other.testx;
    UserData = other.UserData;
    return *this;
}

uploadEventParam_t::~uploadEventParam_t() = default;

void uploadEventParam_t::init()
{
    EventType = 0;
    LocalID = 0;
    ErrorCode = 0;
    Step = 0;
    uProcessed = 0;
    uFileSize = 0;
    OCPort = 0;
    Path.clear();
    FileIndex.clear();
    Md5.clear();
    SHA.clear();
    SHA3.clear();
    OCServer.clear();
    SvrKey.clear();
    testx.clear();
    UserData.Reset();
}

void uploadEventParam_t::reset()
{
    init();
}
