/*
 * Runs one browser and one loaded plug-in for the whole test program and lets a test act as the
 * page that embeds the plug-in. A global test environment creates both before the first test and
 * deletes them after the last. A page starts an instance, passes script calls and properties
 * through the browser to the instance's object, and records each event its callback receives while
 * the browser's loop runs. Tests share the browser, so the fixture resets its switches before each
 * test and afterwards checks for faults, live objects and unfreed memory.
 */
#include "tests/npzun/hvzun_page.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>

namespace hvzuntest {

namespace {

// Null until the environment's SetUp has run, and again after its TearDown. host() and plugin()
// dereference these without a check, so neither may be called from a static initializer.
nphost::BrowserHost* s_host = nullptr;
nphost::PluginLibrary* s_plugin = nullptr;

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        s_host = new nphost::BrowserHost;
        s_host->restrictOffMainThread({"NPN_MemAlloc", "NPN_MemFree"});
        s_plugin = new nphost::PluginLibrary(nphost::bundledPlugin("hvzun.plugin", "libhvzun.so"));
        ASSERT_TRUE(s_plugin->loaded()) << s_plugin->error();
        ASSERT_EQ(s_plugin->start(*s_host), NPERR_NO_ERROR);
    }
    void TearDown() override
    {
        // The plug-in was started with this browser, so it has to go first: its shutdown can still
        // call into the browser.
        delete s_plugin;  // NP_Shutdown
        s_plugin = nullptr;
        delete s_host;
        s_host = nullptr;
    }
};

// Registers during static initialization, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may.
const auto* const s_environment = ::testing::AddGlobalTestEnvironment(new Environment);

int32_t intProperty(NPObject* o, const char* name)
{
    NPVariant v;
    if (!host().getProperty(o, name, &v) || v.type != NPVariantType_Int32) {
        ADD_FAILURE() << "event property " << name << " is no Int32";
        return 0;
    }
    return v.value.intValue;
}

std::string stringProperty(NPObject* o, const char* name)
{
    NPVariant v;
    if (!host().getProperty(o, name, &v)) {
        ADD_FAILURE() << "event property " << name << " cannot be read";
        return std::string();
    }
    // The recorded copy has to be made before the release, which gives up the memory the variant's
    // string points to.
    const nphost::RecordedValue r = host().record(v);
    host().releaseVariant(&v);
    return r.stringValue;
}

}  // namespace

nphost::BrowserHost& host()
{
    return *s_host;
}

nphost::PluginLibrary& plugin()
{
    return *s_plugin;
}

Event readEvent(NPObject* o)
{
    Event e;
    e.type = intProperty(o, "EventType");
    e.localId = intProperty(o, "LocalID");
    e.error = intProperty(o, "ErrorCode");
    e.step = intProperty(o, "Step");
    e.processed = intProperty(o, "Processed");
    e.fileSize = intProperty(o, "FileSize");
    e.port = intProperty(o, "OCPort");
    e.path = stringProperty(o, "Path");
    e.fileIndex = stringProperty(o, "FileIndex");
    e.md5 = stringProperty(o, "Md5");
    e.sha = stringProperty(o, "SHA");
    e.sha3 = stringProperty(o, "SHA3");
    e.server = stringProperty(o, "OCServer");
    e.key = stringProperty(o, "SvrKey");
    e.testx = stringProperty(o, "testx");
    NPVariant v;
    // Unlike the other fields, this may hold any type and may be unreadable: it then keeps its
    // default and no failure is added.
    if (host().getProperty(o, "UserData", &v)) {
        e.userData = host().record(v);
        host().releaseVariant(&v);
    }
    return e;
}

// --- Page ---

Page::Page() : m_instance(plugin(), kMime)
{
    EXPECT_EQ(m_instance.newResult(), NPERR_NO_ERROR);
    m_object = m_instance.scriptableObject();
    EXPECT_NE(m_object, nullptr);
    m_onEvent = callback();
    // The call is already in `calls` when this runs, so back() is the current one. The event given
    // to the hook is a reference into m_events and lasts only until another event is recorded.
    m_onEvent->onCall = [this] {
        const auto& args = m_onEvent->calls.back();
        if (args.size() != 1 || args[0].type != NPVariantType_Object) {
            ADD_FAILURE() << "OnEvent called without one event object";
            return;
        }
        m_events.push_back(readEvent(args[0].objectValue));
        if (hook)
            hook(m_events.back(), args[0].objectValue);
    };
}

Page::~Page()
{
    // An instance that a test ended early must not be destroyed again, and its object pointer is
    // no longer the page's. The callbacks outlive the instance either way, so their references are
    // given back in both cases.
    if (!m_destroyed) {
        if (m_object)
            host().release(m_object);
        m_instance.destroy();
    }
    for (nphost::PageCallback* c : m_callbacks)
        host().release(c);
}

void Page::destroyHolding()
{
    m_instance.destroy();
    m_destroyed = true;
    // Dropped without a release: a test that counts references must take object() beforehand and
    // release it itself.
    m_object = nullptr;
}

void Page::endInsideEvent(bool releaseFirst)
{
    if (releaseFirst && m_object)
        host().release(m_object);
    m_object = nullptr;
    m_instance.destroy();
    m_destroyed = true;
}

bool Page::listen()
{
    return set("OnEvent", nphost::objectVariant(m_onEvent));
}

nphost::PageCallback* Page::callback()
{
    m_callbacks.push_back(host().createPageCallback());
    return m_callbacks.back();
}

// The caller owns the returned variant and has to hand it to releaseVariant.
NPVariant Page::call(const std::string& method, const std::vector<NPVariant>& args, bool* ok)
{
    NPVariant result;
    *ok = host().invoke(m_object, method, args, &result);
    return result;
}

int32_t Page::callInt(const std::string& method, const std::vector<NPVariant>& args)
{
    bool ok = false;
    NPVariant r = call(method, args, &ok);
    EXPECT_TRUE(ok) << method << " failed";
    EXPECT_EQ(r.type, NPVariantType_Int32) << method << " answered no Int32";
    // The expectations above don't stop the test, so an answer of another type continues as
    // -12345.
    const int32_t value = r.type == NPVariantType_Int32 ? r.value.intValue : -12345;
    host().releaseVariant(&r);
    return value;
}

std::string Page::callString(const std::string& method, const std::vector<NPVariant>& args)
{
    const nphost::RecordedValue r = callValue(method, args);
    EXPECT_EQ(r.type, NPVariantType_String) << method << " answered no String";
    // The browser frees a returned string itself, so NPAPI requires it to come from the browser's
    // allocator.
    EXPECT_TRUE(r.stringInBrowserMemory && r.stringTerminated) << method;
    return r.stringValue;
}

nphost::RecordedValue Page::callValue(const std::string& method, const std::vector<NPVariant>& args)
{
    bool ok = false;
    NPVariant r = call(method, args, &ok);
    EXPECT_TRUE(ok) << method << " failed";
    const nphost::RecordedValue value = host().record(r);
    host().releaseVariant(&r);
    return value;
}

bool Page::fails(const std::string& method, const std::vector<NPVariant>& args)
{
    bool ok = true;
    NPVariant r = call(method, args, &ok);
    host().releaseVariant(&r);
    return !ok;
}

nphost::RecordedValue Page::get(const std::string& property)
{
    NPVariant v;
    if (!host().getProperty(m_object, property, &v)) {
        ADD_FAILURE() << property << " cannot be read";
        return nphost::RecordedValue();
    }
    const nphost::RecordedValue r = host().record(v);
    host().releaseVariant(&v);
    return r;
}

// Adds no test failure when the read fails, unlike get().
bool Page::readable(const std::string& property)
{
    NPVariant v;
    const bool ok = host().getProperty(m_object, property, &v);
    if (ok)
        host().releaseVariant(&v);
    return ok;
}

bool Page::set(const std::string& property, const NPVariant& value)
{
    return host().setProperty(m_object, property, value);
}

int Page::waitForEvent(int32_t type, int32_t localId, int timeoutMs)
{
    int found = -1;
    const auto look = [&] {
        // Searches from the start each time, so events recorded before the call count too. With
        // types 4, 4, 3, waiting for 3 answers 2, and waiting for 3 again answers the same index,
        // not a later event.
        for (size_t i = 0; i < m_events.size(); ++i) {
            if (m_events[i].type == type && (localId == 0 || m_events[i].localId == localId)) {
                found = static_cast<int>(i);
                return true;
            }
        }
        return false;
    };
    host().runUntil(look, timeoutMs);
    return found;
}

std::vector<Event> Page::eventsOf(int32_t localId) const
{
    std::vector<Event> of;
    for (const Event& e : m_events) {
        // Here 0 is no wildcard, unlike in waitForEvent: it matches just events whose id is 0.
        if (e.localId == localId)
            of.push_back(e);
    }
    return of;
}

// --- HvzunTest ---

void HvzunTest::SetUp()
{
    ASSERT_NE(s_plugin, nullptr);
    host().clearFaults();
    host().failAllocations(0);
    host().failObjectCreation(0);
    host().freeObjectsAtDestroy(false);
    host().freeObjectsBeforeDestroy(false);
}

void HvzunTest::TearDown()
{
    // Lets hand-offs already posted to the main loop run first, since they may hold the last
    // references or buffers counted below.
    settle(50);
    for (const std::string& fault : host().faults())
        ADD_FAILURE() << "browser fault: " << fault;
    EXPECT_EQ(host().liveObjectsBesidesWindow(), 0u) << "objects left alive";
    EXPECT_EQ(host().outstandingAllocations(), 0u) << "browser memory not freed";
    host().freeObjectsAtDestroy(false);
    host().freeObjectsBeforeDestroy(false);
    unsetenv("VORLA_FILE_CHOOSER");
}

bool HvzunTest::runUntil(const std::function<bool()>& done, int timeoutMs)
{
    return host().runUntil(done, timeoutMs);
}

void HvzunTest::settle(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The limit lies a second past the end, so the clock ends the wait and not the time-out:
    // settle(50) stops after about 50 ms, with a limit of 1050.
    host().runUntil([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
    host().runPending();
}

}  // namespace hvzuntest
