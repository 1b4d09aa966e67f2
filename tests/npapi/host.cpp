/*
 * Plays the browser's side of NPAPI inside a test process, so that plug-in libraries can be
 * loaded, driven and checked. Calls from a plug-in enter through a table of plain functions, which
 * find the one current BrowserHost, log themselves under their NPN name and then work on its
 * records of objects, memory and identifiers. PluginLibrary opens a library and hands it that
 * table; PluginInstance creates and destroys an instance and tells the host around the destroy.
 * The host must exist before a library is started and outlive its calls. Work handed over from
 * other threads waits in GLib's default main context until runPending or runUntil turns it.
 */
#include "tests/npapi/host.h"

#include <dlfcn.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Under AddressSanitizer (clang 14 with glibc 2.36) the interception of
// __tls_get_addr misreads the dynamic TLS of libraries loaded with dlopen, and
// the leak check at exit then crashes walking a thread that used a plug-in's
// TLS. A browser host loads plug-ins that way, so it leaves the call alone;
// flags given in ASAN_OPTIONS still win.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

namespace nphost {

namespace {

// The table entries are bare function pointers with no host argument, so this is how they reach
// their host. It is read without a lock, so the host has to outlive every thread that may still
// call the table.
BrowserHost* s_current = nullptr;

const char kUserAgent[] = "Mozilla/5.0 (X11; Linux x86_64) VorlaTestHost/1.0";

BrowserHost& host()
{
    // A caller needs a reference back and there is no host to record a fault in, so the process
    // ends here instead of returning.
    if (!s_current) {
        std::fprintf(stderr, "npapi host: browser function called with no host\n");
        std::abort();
    }
    return *s_current;
}

// ---------------------------------------------------------------------------
// Page callbacks and the window object.

NPObject* allocatePageCallback(NPP, NPClass*)
{
    // createObject fills in _class and referenceCount afterwards. The object comes from new, so it
    // has to go through deallocatePageCallback and not through free.
    return new PageCallback;
}

void deallocatePageCallback(NPObject* object)
{
    delete static_cast<PageCallback*>(object);
}

bool invokeDefaultPageCallback(NPObject* object, const NPVariant* args, uint32_t argc,
                               NPVariant* result)
{
    auto* callback = static_cast<PageCallback*>(object);
    std::vector<RecordedValue> values;
    // The arguments belong to the caller and may be released after the call, so strings are copied
    // into the record. Object arguments are noted as bare pointers with no reference added.
    for (uint32_t i = 0; i < argc; ++i)
        values.push_back(host().record(args[i]));
    callback->calls.push_back(std::move(values));
    // The call is already stored at this point, so a hook that looks at calls finds the current
    // one as the last entry.
    if (callback->onCall)
        callback->onCall();
    // Void is written even when the callback is set to fail, so the caller can release the result
    // either way.
    VOID_TO_NPVARIANT(*result);
    return callback->succeed;
}

bool noMethod(NPObject*, NPIdentifier)
{
    // Serves as both hasMethod and hasProperty in the class tables below, since the two hooks
    // share one signature.
    return false;
}

// The hooks are positional: allocate, deallocate, invalidate, hasMethod, invoke, invokeDefault,
// hasProperty, getProperty, setProperty, removeProperty, enumerate, construct. A page callback can
// thus be called as a function but has no named members.
NPClass s_pageCallbackClass = {
    NP_CLASS_STRUCT_VERSION, allocatePageCallback, deallocatePageCallback, nullptr, noMethod,
    nullptr, invokeDefaultPageCallback, noMethod, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The page's window: a plain object without behaviour.
NPClass s_windowClass = {
    NP_CLASS_STRUCT_VERSION, nullptr, nullptr, nullptr, noMethod, nullptr, nullptr, noMethod,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// ---------------------------------------------------------------------------
// The browser table. Each entry records itself first.

#define ENTER(name) BrowserHost& h = host(); h.enter(name)

// Reports success but fetches nothing, and no stream is opened in answer. A test sees the request
// through the call log.
NPError geturl(NPP, const char*, const char*)
{
    ENTER("NPN_GetURL");
    return NPERR_NO_ERROR;
}
NPError posturl(NPP, const char*, const char*, uint32_t, const char*, NPBool)
{
    ENTER("NPN_PostURL");
    return NPERR_NO_ERROR;
}
NPError requestread(NPStream*, NPByteRange*)
{
    ENTER("NPN_RequestRead");
    return NPERR_NO_ERROR;
}
NPError newstream(NPP, NPMIMEType, const char*, NPStream**)
{
    ENTER("NPN_NewStream");
    return NPERR_NO_ERROR;
}
int32_t writeStream(NPP, NPStream*, int32_t len, void*)
{
    // Claims that all the bytes were taken, so a plug-in writing in a loop comes to its end.
    ENTER("NPN_Write");
    return len;
}
NPError destroystream(NPP, NPStream*, NPReason)
{
    ENTER("NPN_DestroyStream");
    return NPERR_NO_ERROR;
}
void status(NPP, const char*)
{
    ENTER("NPN_Status");
}
const char* uagent(NPP)
{
    ENTER("NPN_UserAgent");
    // Points at static storage, so the plug-in must not pass it to NPN_MemFree; the host would
    // record that as a fault.
    return kUserAgent;
}
void* memalloc(uint32_t size)
{
    ENTER("NPN_MemAlloc");
    return h.memAlloc(size);
}
void memfree(void* p)
{
    ENTER("NPN_MemFree");
    h.memFree(p);
}
uint32_t memflush(uint32_t)
{
    ENTER("NPN_MemFlush");
    return 0;
}
void reloadplugins(NPBool)
{
    ENTER("NPN_ReloadPlugins");
}
void* getJavaEnv()
{
    ENTER("NPN_GetJavaEnv");
    return nullptr;
}
void* getJavaPeer(NPP)
{
    ENTER("NPN_GetJavaPeer");
    return nullptr;
}
// The notify data is dropped and no notification follows, so a test must not wait for the plug-in
// to hear back.
NPError geturlnotify(NPP, const char*, const char*, void*)
{
    ENTER("NPN_GetURLNotify");
    return NPERR_NO_ERROR;
}
NPError posturlnotify(NPP, const char*, const char*, uint32_t, const char*, NPBool, void*)
{
    ENTER("NPN_PostURLNotify");
    return NPERR_NO_ERROR;
}
NPError getvalue(NPP, NPNVariable variable, void* value)
{
    ENTER("NPN_GetValue");
    switch (variable) {
    // The window goes out with one more reference, which the plug-in has to give back with
    // NPN_ReleaseObject.
    case NPNVWindowNPObject:
        *static_cast<NPObject**>(value) = h.retainObject(h.windowObject(), "NPN_GetValue");
        return NPERR_NO_ERROR;
    case NPNVSupportsXEmbedBool:
    case NPNVSupportsWindowless:
        *static_cast<NPBool*>(value) = 1;
        return NPERR_NO_ERROR;
    // Other variables are refused and the caller's storage is left untouched.
    default:
        return NPERR_GENERIC_ERROR;
    }
}
NPError setvalue(NPP, NPPVariable, void*)
{
    ENTER("NPN_SetValue");
    return NPERR_NO_ERROR;
}
void invalidaterect(NPP, NPRect*)
{
    ENTER("NPN_InvalidateRect");
}
void invalidateregion(NPP, NPRegion)
{
    ENTER("NPN_InvalidateRegion");
}
void forceredraw(NPP)
{
    ENTER("NPN_ForceRedraw");
}
NPIdentifier getstringidentifier(const NPUTF8* name)
{
    ENTER("NPN_GetStringIdentifier");
    return h.stringIdentifier(name);
}
void getstringidentifiers(const NPUTF8** names, int32_t count, NPIdentifier* ids)
{
    ENTER("NPN_GetStringIdentifiers");
    // A batch is logged as one call, whatever its size. A refused or null name leaves a null
    // identifier in its own slot and the rest are still filled in.
    for (int32_t i = 0; i < count; ++i)
        ids[i] = h.stringIdentifier(names[i]);
}
NPIdentifier getintidentifier(int32_t value)
{
    ENTER("NPN_GetIntIdentifier");
    return h.intIdentifier(value);
}
bool identifierisstring(NPIdentifier id)
{
    ENTER("NPN_IdentifierIsString");
    return h.isStringIdentifier(id);
}
NPUTF8* utf8fromidentifier(NPIdentifier id)
{
    ENTER("NPN_UTF8FromIdentifier");
    return h.utf8FromIdentifier(id);
}
int32_t intfromidentifier(NPIdentifier id)
{
    ENTER("NPN_IntFromIdentifier");
    return h.intFromIdentifier(id);
}
NPObject* createobject(NPP npp, NPClass* aClass)
{
    ENTER("NPN_CreateObject");
    return h.createObject(npp, aClass);
}
NPObject* retainobject(NPObject* object)
{
    ENTER("NPN_RetainObject");
    return h.retainObject(object, "NPN_RetainObject");
}
void releaseobject(NPObject* object)
{
    ENTER("NPN_ReleaseObject");
    h.releaseObject(object, "NPN_ReleaseObject");
}
bool invoke(NPP, NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t argc,
            NPVariant* result)
{
    ENTER("NPN_Invoke");
    // The liveness check comes first because _class must not be read from an object that has gone.
    // A dead object is recorded as a fault, a missing hook is not; both answer false and leave the
    // result unwritten. The other entries that forward to a class follow the same pattern.
    if (!h.checkLive(object, "NPN_Invoke") || !object->_class->invoke)
        return false;
    return object->_class->invoke(object, name, args, argc, result);
}
bool invokeDefault(NPP, NPObject* object, const NPVariant* args, uint32_t argc, NPVariant* result)
{
    ENTER("NPN_InvokeDefault");
    if (!h.checkLive(object, "NPN_InvokeDefault") || !object->_class->invokeDefault)
        return false;
    return object->_class->invokeDefault(object, args, argc, result);
}
bool evaluate(NPP, NPObject*, NPString*, NPVariant* result)
{
    ENTER("NPN_Evaluate");
    // No script is run. The void result lets a caller release it without looking at the answer.
    VOID_TO_NPVARIANT(*result);
    return false;
}
bool getproperty(NPP, NPObject* object, NPIdentifier name, NPVariant* result)
{
    ENTER("NPN_GetProperty");
    if (!h.checkLive(object, "NPN_GetProperty") || !object->_class->getProperty)
        return false;
    return object->_class->getProperty(object, name, result);
}
bool setproperty(NPP, NPObject* object, NPIdentifier name, const NPVariant* value)
{
    ENTER("NPN_SetProperty");
    if (!h.checkLive(object, "NPN_SetProperty") || !object->_class->setProperty)
        return false;
    return object->_class->setProperty(object, name, value);
}
bool removeproperty(NPP, NPObject* object, NPIdentifier name)
{
    ENTER("NPN_RemoveProperty");
    if (!h.checkLive(object, "NPN_RemoveProperty") || !object->_class->removeProperty)
        return false;
    return object->_class->removeProperty(object, name);
}
bool hasproperty(NPP, NPObject* object, NPIdentifier name)
{
    ENTER("NPN_HasProperty");
    if (!h.checkLive(object, "NPN_HasProperty") || !object->_class->hasProperty)
        return false;
    return object->_class->hasProperty(object, name);
}
bool hasmethod(NPP, NPObject* object, NPIdentifier name)
{
    ENTER("NPN_HasMethod");
    if (!h.checkLive(object, "NPN_HasMethod") || !object->_class->hasMethod)
        return false;
    return object->_class->hasMethod(object, name);
}
void releasevariantvalue(NPVariant* v)
{
    ENTER("NPN_ReleaseVariantValue");
    // String bytes must have come from NPN_MemAlloc, or memFree records a fault and leaves them
    // alone. An object loses one reference.
    if (v->type == NPVariantType_String)
        h.memFree(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
    else if (v->type == NPVariantType_Object)
        h.releaseObject(v->value.objectValue, "NPN_ReleaseVariantValue");
    // Once void, the variant holds nothing, so a second release of it does nothing.
    VOID_TO_NPVARIANT(*v);
}
void setexception(NPObject*, const NPUTF8*)
{
    ENTER("NPN_SetException");
}
void pushpopupsenabledstate(NPP, NPBool)
{
    ENTER("NPN_PushPopupsEnabledState");
}
void poppopupsenabledstate(NPP)
{
    ENTER("NPN_PopPopupsEnabledState");
}
bool enumerate(NPP, NPObject* object, NPIdentifier** ids, uint32_t* count)
{
    ENTER("NPN_Enumerate");
    if (!h.checkLive(object, "NPN_Enumerate") || !object->_class->enumerate)
        return false;
    return object->_class->enumerate(object, ids, count);
}

// Heap copy of one hand-off, needed because the calling thread goes on before the function runs.
// The GLib source owns it.
struct AsyncCall {
    NPN_AsyncCallFunction func;
    void* userData;
};

gboolean runAsyncCall(gpointer data)
{
    auto* call = static_cast<AsyncCall*>(data);
    call->func(call->userData);
    // Makes the hand-off run once; an idle source that stays would be dispatched again and again.
    return G_SOURCE_REMOVE;
}

void freeAsyncCall(gpointer data)
{
    // GLib calls this when the source is destroyed, whether or not it ever ran, which is why
    // runAsyncCall does not delete the data itself.
    delete static_cast<AsyncCall*>(data);
}

void pluginthreadasynccall(NPP, NPN_AsyncCallFunction func, void* userData)
{
    ENTER("NPN_PluginThreadAsyncCall");
    // The null context means the default one, which runPending and runUntil iterate. Attaching is
    // allowed from other threads. The context takes its own reference, so the one from creation is
    // dropped at once, and the source dies after its single run.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, runAsyncCall, new AsyncCall{func, userData}, freeAsyncCall);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}
bool construct(NPP, NPObject* object, const NPVariant* args, uint32_t argc, NPVariant* result)
{
    ENTER("NPN_Construct");
    if (!h.checkLive(object, "NPN_Construct") || !object->_class->construct)
        return false;
    return object->_class->construct(object, args, argc, result);
}
NPError getvalueforurl(NPP, NPNURLVariable, const char*, char**, uint32_t*)
{
    ENTER("NPN_GetValueForURL");
    return NPERR_GENERIC_ERROR;
}
NPError setvalueforurl(NPP, NPNURLVariable, const char*, const char*, uint32_t)
{
    ENTER("NPN_SetValueForURL");
    return NPERR_GENERIC_ERROR;
}
NPError getauthenticationinfo(NPP, const char*, const char*, int32_t, const char*, const char*,
                              char**, uint32_t*, char**, uint32_t*)
{
    ENTER("NPN_GetAuthenticationInfo");
    return NPERR_GENERIC_ERROR;
}
uint32_t scheduletimer(NPP, uint32_t, NPBool, NPN_TimerFunction)
{
    ENTER("NPN_ScheduleTimer");
    // No timer is started, so the callback is not called.
    return 0;
}
void unscheduletimer(NPP, uint32_t)
{
    ENTER("NPN_UnscheduleTimer");
}
NPError popupcontextmenu(NPP, NPMenu*)
{
    ENTER("NPN_PopUpContextMenu");
    return NPERR_GENERIC_ERROR;
}
NPBool convertpoint(NPP, double, double, NPCoordinateSpace, double*, double*, NPCoordinateSpace)
{
    ENTER("NPN_ConvertPoint");
    // Zero reports that nothing was converted; the output coordinates are not written.
    return 0;
}
NPBool handleevent(NPP, void*, NPBool)
{
    ENTER("NPN_HandleEvent");
    return 0;
}
NPBool unfocusinstance(NPP, NPFocusDirection)
{
    ENTER("NPN_UnfocusInstance");
    return 0;
}
void urlredirectresponse(NPP, void*, NPBool)
{
    ENTER("NPN_URLRedirectResponse");
}

#undef ENTER

NPNetscapeFuncs makeTable()
{
    NPNetscapeFuncs t;
    // Entries not assigned below stay null, which a plug-in can test for.
    std::memset(&t, 0, sizeof t);
    t.size = sizeof t;
    // The major number goes in the high byte and the minor in the low one: 1 and 2 would give
    // 0x0102, or 258. A plug-in compares this, along with size, to learn which entries it may use.
    t.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    t.geturl = geturl;
    t.posturl = posturl;
    t.requestread = requestread;
    t.newstream = newstream;
    t.write = writeStream;
    t.destroystream = destroystream;
    t.status = status;
    t.uagent = uagent;
    t.memalloc = memalloc;
    t.memfree = memfree;
    t.memflush = memflush;
    t.reloadplugins = reloadplugins;
    t.getJavaEnv = getJavaEnv;
    t.getJavaPeer = getJavaPeer;
    t.geturlnotify = geturlnotify;
    t.posturlnotify = posturlnotify;
    t.getvalue = getvalue;
    t.setvalue = setvalue;
    t.invalidaterect = invalidaterect;
    t.invalidateregion = invalidateregion;
    t.forceredraw = forceredraw;
    t.getstringidentifier = getstringidentifier;
    t.getstringidentifiers = getstringidentifiers;
    t.getintidentifier = getintidentifier;
    t.identifierisstring = identifierisstring;
    t.utf8fromidentifier = utf8fromidentifier;
    t.intfromidentifier = intfromidentifier;
    t.createobject = createobject;
    t.retainobject = retainobject;
    t.releaseobject = releaseobject;
    t.invoke = invoke;
    t.invokeDefault = invokeDefault;
    t.evaluate = evaluate;
    t.getproperty = getproperty;
    t.setproperty = setproperty;
    t.removeproperty = removeproperty;
    t.hasproperty = hasproperty;
    t.hasmethod = hasmethod;
    t.releasevariantvalue = releasevariantvalue;
    t.setexception = setexception;
    t.pushpopupsenabledstate = pushpopupsenabledstate;
    t.poppopupsenabledstate = poppopupsenabledstate;
    t.enumerate = enumerate;
    t.pluginthreadasynccall = pluginthreadasynccall;
    t.construct = construct;
    t.getvalueforurl = getvalueforurl;
    t.setvalueforurl = setvalueforurl;
    t.getauthenticationinfo = getauthenticationinfo;
    t.scheduletimer = scheduletimer;
    t.unscheduletimer = unscheduletimer;
    t.popupcontextmenu = popupcontextmenu;
    t.convertpoint = convertpoint;
    t.handleevent = handleevent;
    t.unfocusinstance = unfocusinstance;
    t.urlredirectresponse = urlredirectresponse;
    return t;
}

}  // namespace

NPClass* PageCallback::npClass()
{
    return &s_pageCallbackClass;
}

// ---------------------------------------------------------------------------
// BrowserHost

BrowserHost::BrowserHost()
    : m_mainThread(pthread_self()), m_table(makeTable())
{
    // The table functions could not tell two hosts apart, so a second one ends the process.
    if (s_current) {
        std::fprintf(stderr, "npapi host: only one host at a time\n");
        std::abort();
    }
    s_current = this;
    // The host keeps this first reference until its destructor; a null instance keeps the window
    // out of the clean-up done for plug-in instances.
    m_window = createObject(nullptr, &s_windowClass);
}

BrowserHost::~BrowserHost()
{
    // Hand-offs still queued would run against a host that has gone.
    runPending();
    releaseObject(m_window, "host");
    // Cleared last, because the hand-offs run above may call the table, and that aborts when there
    // is no current host.
    s_current = nullptr;
}

BrowserHost* BrowserHost::current()
{
    return s_current;
}

void BrowserHost::enter(const char* function)
{
    // The thread that constructed the host counts as the main one.
    const bool onMain = pthread_equal(pthread_self(), m_mainThread);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.emplace_back(function);
    // Off the main thread, a call passes if its name is in the allowed set, or if it is
    // NPN_PluginThreadAsyncCall while strict mode is off. After restrictOffMainThread with just
    // NPN_MemAlloc, a worker's NPN_PluginThreadAsyncCall is therefore a fault. The call has been
    // logged in either case.
    if (onMain || (!m_strictThreads && std::strcmp(function, "NPN_PluginThreadAsyncCall") == 0) ||
        m_offThreadAllowed.count(function))
        return;
    const std::string text = std::string(function) + " called off the main thread";
    std::fprintf(stderr, "npapi host: %s\n", text.c_str());
    // Pushed directly and not through fault, which would lock the mutex already held here and
    // hang.
    m_faults.push_back(text);
}

void BrowserHost::fault(const std::string& text)
{
    std::fprintf(stderr, "npapi host: %s\n", text.c_str());
    // Callers must not hold m_mutex, as it cannot be locked twice by one thread. Functions that
    // find a fault under the lock close that scope first.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(text);
}

void BrowserHost::allowOffMainThread(const std::string& function)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offThreadAllowed.insert(function);
}

void BrowserHost::restrictOffMainThread(const std::set<std::string>& functions)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the whole set, so names added earlier with allowOffMainThread are lost; names added
    // later still count.
    m_offThreadAllowed = functions;
    m_strictThreads = true;
}

void BrowserHost::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

size_t BrowserHost::liveObjectsBesidesWindow() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count is 0 or 1, so the result stays right even if the window has already gone. With the
    // window and two others alive, 3 - 1 gives 2.
    return m_liveObjects.size() - m_liveObjects.count(m_window);
}

std::vector<std::string> BrowserHost::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Hands out a copy made under the lock, so a test can walk it while plug-in threads keep
    // logging.
    return m_calls;
}

size_t BrowserHost::callCount(const std::string& function) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const std::string& c : m_calls)
        n += c == function;
    return n;
}

void BrowserHost::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

std::vector<std::string> BrowserHost::faults() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

// --- Identifiers ---

NPIdentifier BrowserHost::identifier(const std::string& name)
{
    // Skips the table, so the lookup does not show up in the call log.
    return stringIdentifier(name.c_str());
}

NPIdentifier BrowserHost::stringIdentifier(const NPUTF8* name)
{
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_refusedIds.count(name))
        return nullptr;
    // The same name yields the same pointer for the life of the host, since plug-ins compare
    // identifiers by address. The entry is held by unique_ptr, so its address stays put as the map
    // grows.
    std::unique_ptr<Identifier>& id = m_stringIds[name];
    if (!id)
        id.reset(new Identifier{true, name, 0});
    return id.get();
}

void BrowserHost::refuseIdentifier(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Affects later lookups. A pointer handed out before stays valid, because its entry is not
    // removed.
    m_refusedIds.insert(name);
}

NPIdentifier BrowserHost::intIdentifier(int32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unique_ptr<Identifier>& id = m_intIds[value];
    // Kept apart from the names: the integer 5 and the string "5" are two different identifiers.
    if (!id)
        id.reset(new Identifier{false, std::string(), value});
    return id.get();
}

bool BrowserHost::isStringIdentifier(NPIdentifier id) const
{
    return id && static_cast<const Identifier*>(id)->isString;
}

NPUTF8* BrowserHost::utf8FromIdentifier(NPIdentifier id)
{
    if (!isStringIdentifier(id))
        return nullptr;
    const std::string& name = static_cast<const Identifier*>(id)->name;
    // The copy comes from browser memory, so the receiver frees it with NPN_MemFree and it counts
    // as outstanding until then. One byte is added for the terminator: "play" takes 5. Null comes
    // back when the allocation is made to fail.
    auto* copy = static_cast<NPUTF8*>(memAlloc(static_cast<uint32_t>(name.size() + 1)));
    if (copy)
        std::memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
}

int32_t BrowserHost::intFromIdentifier(NPIdentifier id) const
{
    // Null and string identifiers answer 0, the same as the integer identifier 0; ask
    // isStringIdentifier first to tell them apart.
    if (!id || isStringIdentifier(id))
        return 0;
    return static_cast<const Identifier*>(id)->value;
}

// --- Objects ---

NPObject* BrowserHost::createObject(NPP npp, NPClass* aClass)
{
    if (!aClass)
        return nullptr;
    {
        // The lock ends with this block because allocate below is plug-in code and may call the
        // host again. The counter makes the next creations fail: after failObjectCreation(2), two
        // give null and the third succeeds.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failObjectCreation > 0) {
            --m_failObjectCreation;
            return nullptr;
        }
    }
    NPObject* object = nullptr;
    bool plain = false;
    if (aClass->allocate) {
        object = aClass->allocate(npp, aClass);
    } else {
        // A class without allocate gets a bare NPObject. It is remembered as plain so that
        // freeObject uses free and not the class's hook.
        object = static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
        plain = true;
    }
    if (!object)
        return nullptr;
    // Set after allocate has run, so whatever the hook left in these two fields is overwritten.
    // The single reference belongs to the caller.
    object->_class = aClass;
    object->referenceCount = 1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_liveObjects.insert(object);
    if (plain)
        m_plainObjects.insert(object);
    m_objectInstance[object] = npp;
    return object;
}

void BrowserHost::failObjectCreation(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failObjectCreation = count;
}

bool BrowserHost::isLive(const NPObject* object) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_liveObjects.count(object) != 0;
}

size_t BrowserHost::liveObjectCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_liveObjects.size();
}

bool BrowserHost::checkLive(NPObject* object, const char* function)
{
    // The lookup compares addresses and does not read the object, so it can be asked about a
    // pointer that was already freed. Null is a fault too.
    if (object && isLive(object))
        return true;
    fault(std::string(function) + " on an object that does not exist");
    return false;
}

NPObject* BrowserHost::retainObject(NPObject* object, const char* function)
{
    if (!checkLive(object, function))
        return object;
    ++object->referenceCount;
    return object;
}

void BrowserHost::releaseObject(NPObject* object, const char* function)
{
    if (!checkLive(object, function))
        return;
    // The last reference frees the object: a count of 2 goes to 1 and returns, 1 goes to 0 and
    // falls through.
    if (--object->referenceCount > 0)
        return;
    freeObject(object);
}

void BrowserHost::freeObject(NPObject* object)
{
    bool plain;
    {
        // The object leaves the records before its memory goes, so a release from inside its own
        // deallocate is caught as a fault instead of freeing twice. The lock is dropped first
        // since deallocate may call back, for instance to release child objects.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_liveObjects.erase(object);
        m_objectInstance.erase(object);
        plain = m_plainObjects.erase(object) != 0;
    }
    if (plain)
        std::free(object);
    else if (object->_class->deallocate)
        object->_class->deallocate(object);
    else
        fault("an object made by its class's allocate has no deallocate");
}

void BrowserHost::freeObjectsAtDestroy(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The two modes exclude each other, so turning one on turns the other off. With both off, an
    // instance's objects live until their references are gone.
    m_freeObjectsAtDestroy = on;
    if (on)
        m_freeObjectsBeforeDestroy = false;
}

void BrowserHost::freeObjectsBeforeDestroy(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_freeObjectsBeforeDestroy = on;
    if (on)
        m_freeObjectsAtDestroy = false;
}

size_t BrowserHost::instanceDestroying(NPP npp)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // PluginInstance::destroy calls this ahead of the plug-in's own destroy, so in this mode
        // that code runs when its objects have already been freed.
        if (!m_freeObjectsBeforeDestroy)
            return 0;
    }
    return freeInstanceObjects(npp);
}

size_t BrowserHost::liveObjectCount(NPP npp) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    // Instances are matched by address. A null npp counts the window and the page callbacks, which
    // are created without an instance.
    for (const auto& entry : m_objectInstance)
        n += entry.second == npp;
    return n;
}

size_t BrowserHost::instanceDestroyed(NPP npp)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_freeObjectsAtDestroy)
            return 0;
    }
    return freeInstanceObjects(npp);
}

size_t BrowserHost::freeInstanceObjects(NPP npp)
{
    // The list is copied because the hooks called below may create or release objects, which
    // changes the map and needs the lock.
    std::vector<NPObject*> doomed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_objectInstance) {
            if (entry.second == npp)
                doomed.push_back(const_cast<NPObject*>(entry.first));
        }
    }
    // Every object is invalidated before any is freed, so an invalidate may
    // still touch the others.
    for (NPObject* object : doomed) {
        // Checked again for each object, as an earlier invalidate may have released this one.
        if (isLive(object) && object->_class->invalidate)
            object->_class->invalidate(object);
    }
    size_t freed = 0;
    for (NPObject* object : doomed) {
        // Freeing one object can drop the last reference to another. If A's deallocate releases B,
        // B is skipped here and the answer is 1, not 2. Objects are freed whatever their reference
        // count.
        if (!isLive(object))
            continue;
        freeObject(object);
        ++freed;
    }
    return freed;
}

PageCallback* BrowserHost::createPageCallback(bool succeed)
{
    // Belongs to no instance, so destroying one does not free it. The caller holds the one
    // reference.
    auto* callback = static_cast<PageCallback*>(createObject(nullptr, PageCallback::npClass()));
    callback->succeed = succeed;
    return callback;
}

bool BrowserHost::hasMethod(NPObject* object, const std::string& name)
{
    // This and the helpers below go through the table as a plug-in would, so they are logged and
    // their objects checked for life.
    return m_table.hasmethod(nullptr, object, identifier(name));
}

bool BrowserHost::invoke(NPObject* object, const std::string& name,
                         const std::vector<NPVariant>& args, NPVariant* result)
{
    // The table leaves the result unwritten when it refuses a call, so it is made void beforehand
    // and can be released either way.
    VOID_TO_NPVARIANT(*result);
    return m_table.invoke(nullptr, object, identifier(name), args.data(),
                          static_cast<uint32_t>(args.size()), result);
}

bool BrowserHost::hasProperty(NPObject* object, const std::string& name)
{
    return m_table.hasproperty(nullptr, object, identifier(name));
}

bool BrowserHost::getProperty(NPObject* object, const std::string& name, NPVariant* result)
{
    VOID_TO_NPVARIANT(*result);
    return m_table.getproperty(nullptr, object, identifier(name), result);
}

bool BrowserHost::setProperty(NPObject* object, const std::string& name, const NPVariant& value)
{
    return m_table.setproperty(nullptr, object, identifier(name), &value);
}

void BrowserHost::release(NPObject* object)
{
    m_table.releaseobject(object);
}

void BrowserHost::releaseVariant(NPVariant* value)
{
    m_table.releasevariantvalue(value);
}

// --- Memory ---

void* BrowserHost::memAlloc(uint32_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Noted before the forced failure, so a request that is refused still counts towards the
    // largest.
    if (size > m_largestAllocation)
        m_largestAllocation = size;
    if (m_failAllocations > 0) {
        --m_failAllocations;
        return nullptr;
    }
    // A request for 0 bytes gets a real block of 1, so null always means failure. The recorded
    // size stays 0.
    void* p = std::malloc(size ? size : 1);
    if (p)
        m_allocations[p] = size;
    return p;
}

void BrowserHost::memFree(void* p)
{
    if (!p)
        return;
    // The result is carried out of the locked block because fault takes the same mutex. An unknown
    // pointer is reported and not freed, which also catches a second free while the address is not
    // in use again.
    bool known;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        known = m_allocations.erase(p) != 0;
    }
    if (!known) {
        fault("NPN_MemFree of memory the browser did not give");
        return;
    }
    std::free(p);
}

void BrowserHost::failAllocations(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failAllocations = count;
}

uint32_t BrowserHost::largestAllocation() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_largestAllocation;
}

void BrowserHost::resetLargestAllocation()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_largestAllocation = 0;
}

size_t BrowserHost::outstandingAllocations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts blocks, not bytes.
    return m_allocations.size();
}

bool BrowserHost::isBrowserMemory(const void* p) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Matches the start of a block; a pointer into its middle answers false.
    return m_allocations.count(p) != 0;
}

RecordedValue BrowserHost::record(const NPVariant& v) const
{
    RecordedValue r;
    r.type = v.type;
    switch (v.type) {
    case NPVariantType_Bool:
        r.boolValue = v.value.boolValue;
        break;
    case NPVariantType_Int32:
        r.intValue = v.value.intValue;
        break;
    case NPVariantType_Double:
        r.doubleValue = v.value.doubleValue;
        break;
    case NPVariantType_String: {
        const NPString& s = v.value.stringValue;
        if (s.UTF8Characters) {
            // Copies by length, so zero bytes inside the string are kept and no terminator is
            // needed.
            r.stringValue.assign(s.UTF8Characters, s.UTF8Length);
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_allocations.find(s.UTF8Characters);
            // The block must be larger than the string before the byte after it may be read. "abc"
            // in a 4-byte block passes and index 3 is checked; in a 3-byte block both flags stay
            // false. The lock keeps memFree from releasing the block meanwhile.
            r.stringInBrowserMemory = it != m_allocations.end() && it->second > s.UTF8Length;
            r.stringTerminated = r.stringInBrowserMemory && s.UTF8Characters[s.UTF8Length] == '\0';
        }
        break;
    }
    case NPVariantType_Object:
        r.objectValue = v.value.objectValue;
        break;
    default:
        break;
    }
    return r;
}

// --- Main loop ---

void BrowserHost::runPending()
{
    // FALSE means do not wait for events. The loop goes on until a pass dispatches nothing, so
    // hand-offs queued by other hand-offs run as well.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool BrowserHost::runUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // time-out of 0. A callback that is running is not cut short by the deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Sleeps a millisecond when nothing was dispatched, to spare the processor while other
        // threads work.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
    return true;
}

// ---------------------------------------------------------------------------
// PluginLibrary

PluginLibrary::PluginLibrary(const std::string& path)
    : m_path(path)
{
    // Zeroed so that PluginInstance finds a null newp if the library was not started.
    std::memset(&pluginFuncs, 0, sizeof pluginFuncs);
    // RTLD_NOW makes unresolved functions fail here, with a reason in m_error, and not in the
    // middle of a test. RTLD_LOCAL keeps the exported names from serving libraries loaded later.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        // Read once and kept, because dlerror clears its message when called.
        const char* why = dlerror();
        m_error = why ? why : "dlopen failed";
        return;
    }
    // A missing export leaves a null pointer and no error; start and shutdown test for the ones
    // they need.
    NP_Initialize = reinterpret_cast<NP_InitializeFunc>(symbol("NP_Initialize"));
    NP_GetEntryPoints = reinterpret_cast<NP_GetEntryPointsFunc>(symbol("NP_GetEntryPoints"));
    NP_GetValue = reinterpret_cast<NP_GetValueFunc>(symbol("NP_GetValue"));
    NP_GetMIMEDescription =
        reinterpret_cast<NP_GetMIMEDescriptionFunc>(symbol("NP_GetMIMEDescription"));
    NP_Shutdown = reinterpret_cast<NP_ShutdownFunc>(symbol("NP_Shutdown"));
}

PluginLibrary::~PluginLibrary()
{
    // Must come before dlclose, which may unmap the code that shutdown calls.
    if (m_started)
        shutdown();
    if (m_handle)
        dlclose(m_handle);
}

void* PluginLibrary::symbol(const char* name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

NPError PluginLibrary::start(BrowserHost& host)
{
    if (!NP_Initialize || !NP_GetEntryPoints)
        return NPERR_INVALID_PLUGIN_ERROR;
    // The plug-in gets the address of the host's own table and may keep it, so the host has to
    // outlive the library's use.
    NPError result = NP_Initialize(&host.table(), nullptr);
    if (result != NPERR_NO_ERROR)
        return result;
    std::memset(&pluginFuncs, 0, sizeof pluginFuncs);
    pluginFuncs.size = sizeof pluginFuncs;
    result = NP_GetEntryPoints(&pluginFuncs);
    // Set once both calls have succeeded; the destructor relies on it to decide whether to shut
    // down.
    m_started = result == NPERR_NO_ERROR;
    return result;
}

NPError PluginLibrary::shutdown()
{
    // Cleared before the call, so the destructor does not shut down a second time whatever the
    // answer.
    m_started = false;
    if (!NP_Shutdown)
        return NPERR_INVALID_PLUGIN_ERROR;
    return NP_Shutdown();
}

// ---------------------------------------------------------------------------
// PluginInstance

PluginInstance::PluginInstance(PluginLibrary& library, const std::string& mimeType,
                               const Attributes& attributes)
    : m_library(library)
{
    if (!library.pluginFuncs.newp)
        return;
    std::vector<std::string> names, values;
    // NPP_New takes writable char pointers, so names and values are copied. Pointers are taken in
    // a second loop, after both vectors are full: growing a vector moves its strings, and a short
    // string keeps its bytes inside itself.
    for (const auto& a : attributes) {
        names.push_back(a.first);
        values.push_back(a.second);
    }
    std::vector<char*> argn, argv;
    for (size_t i = 0; i < attributes.size(); ++i) {
        argn.push_back(&names[i][0]);
        argv.push_back(&values[i][0]);
    }
    std::string mime = mimeType;
    // The copies live until this constructor returns, so the plug-in must duplicate what it wants
    // to keep.
    m_newResult = library.pluginFuncs.newp(&mime[0], &m_npp, NP_EMBED,
                                           static_cast<int16_t>(attributes.size()), argn.data(),
                                           argv.data(), nullptr);
    m_alive = m_newResult == NPERR_NO_ERROR;
}

PluginInstance::~PluginInstance()
{
    if (m_alive)
        destroy();
}

NPError PluginInstance::setWindow(void* nativeWindow)
{
    // The window record is a member, so a plug-in that keeps the pointer can still read it after
    // this call.
    m_window.window = nativeWindow;
    m_window.width = 1;
    m_window.height = 1;
    m_window.type = NPWindowTypeWindow;
    return m_library.pluginFuncs.setwindow(&m_npp, &m_window);
}

NPError PluginInstance::getValue(NPPVariable variable, void* value)
{
    return m_library.pluginFuncs.getvalue(&m_npp, variable, value);
}

NPObject* PluginInstance::scriptableObject()
{
    // By NPAPI custom the plug-in hands over a retained object, so the caller releases it. Null
    // means the plug-in refused or left it unset.
    NPObject* object = nullptr;
    if (getValue(NPPVpluginScriptableNPObject, &object) != NPERR_NO_ERROR)
        return nullptr;
    return object;
}

NPError PluginInstance::destroy()
{
    // Cleared first so that the destructor does not destroy the instance again.
    m_alive = false;
    // The host may already have gone, in which case there are no records to clean up. One of the
    // two notices around the plug-in's destroy frees the instance's objects, depending on the mode
    // chosen in the host.
    if (BrowserHost* host = BrowserHost::current())
        host->instanceDestroying(&m_npp);
    const NPError result = m_library.pluginFuncs.destroy(&m_npp, nullptr);
    if (BrowserHost* host = BrowserHost::current())
        host->instanceDestroyed(&m_npp);
    return result;
}

// ---------------------------------------------------------------------------

std::string bundledPlugin(const std::string& bundleName, const std::string& libraryName)
{
    const char* bundle = std::getenv("VORLA_BUNDLE_DIR");
    // The environment wins over the built-in directory, and an empty value counts as unset. With
    // "/b", "X.plugin" and "X" the path is /b/Contents/PlugIns/X.plugin/Contents/MacOS/X.
    std::string dir = bundle && *bundle ? bundle : "";
#ifdef VORLA_BUNDLE_DIR
    if (dir.empty())
        dir = VORLA_BUNDLE_DIR;
#endif
    return dir + "/Contents/PlugIns/" + bundleName + "/Contents/MacOS/" + libraryName;
}

NPVariant stringVariant(const char* s)
{
    NPVariant v;
    // Points at the caller's characters without copying, so they must outlive the variant. They
    // are not browser memory, so releaseVariant would record a fault. "abc" gets length 3, without
    // the terminator.
    STRINGN_TO_NPVARIANT(s, static_cast<uint32_t>(std::strlen(s)), v);
    return v;
}

NPVariant int32Variant(int32_t i)
{
    NPVariant v;
    INT32_TO_NPVARIANT(i, v);
    return v;
}

NPVariant doubleVariant(double d)
{
    NPVariant v;
    DOUBLE_TO_NPVARIANT(d, v);
    return v;
}

NPVariant objectVariant(NPObject* o)
{
    NPVariant v;
    // Adds no reference; the object must stay alive as long as the variant is used.
    OBJECT_TO_NPVARIANT(o, v);
    return v;
}

NPVariant nullVariant()
{
    NPVariant v;
    NULL_TO_NPVARIANT(v);
    return v;
}

NPVariant voidVariant()
{
    NPVariant v;
    VOID_TO_NPVARIANT(v);
    return v;
}

NPVariant variantOfType(NPVariantType type, NPObject* o)
{
    // Gives one sample of each type, for trying a plug-in with arguments it may not expect. The
    // integer 5 and the string "5" let a test see whether a number in text is taken for a number.
    // The object sample is the caller's own pointer.
    switch (type) {
    case NPVariantType_Null:
        return nullVariant();
    case NPVariantType_Bool: {
        NPVariant v;
        BOOLEAN_TO_NPVARIANT(true, v);
        return v;
    }
    case NPVariantType_Int32:
        return int32Variant(5);
    case NPVariantType_Double:
        return doubleVariant(0.5);
    case NPVariantType_String:
        return stringVariant("5");
    case NPVariantType_Object:
        return objectVariant(o);
    case NPVariantType_Void:
        break;
    }
    // Reached for void and for a type value outside the enumeration.
    return voidVariant();
}

}  // namespace nphost
