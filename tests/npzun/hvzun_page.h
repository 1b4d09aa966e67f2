// The page's side of the upload plug-in for the tests that load the built
// libhvzun.so: one test browser and the loaded plug-in for the whole
// program (the plug-in keeps the browser's identifiers for the life of the
// process, as a browser's are), and a page that embeds the plug-in, calls
// its object and records every event its "OnEvent" function receives.
#ifndef VORLA_TESTS_NPZUN_HVZUN_PAGE_H
#define VORLA_TESTS_NPZUN_HVZUN_PAGE_H

#include "tests/npapi/host.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvzuntest {

constexpr const char kMime[] = "application/hvzun";

nphost::BrowserHost& host();
nphost::PluginLibrary& plugin();

// An event as the page read it from its event object, inside the call.
struct Event {
    int32_t type = 0, localId = 0, error = 0, step = 0, processed = 0, fileSize = 0, port = 0;
    std::string path, fileIndex, md5, sha, sha3, server, key, testx;
    nphost::RecordedValue userData;
};

// Reads every field of an event object as page script does.
Event readEvent(NPObject* event);

using nphost::doubleVariant;
using nphost::nullVariant;
using nphost::voidVariant;

class Page {
public:
    Page();
    // Lets go of the page's references, then ends the instance.
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    NPObject* object() const { return m_object; }
    NPP npp() { return m_instance.npp(); }
    nphost::PluginInstance& instance() { return m_instance; }
    nphost::PageCallback* onEvent() const { return m_onEvent; }

    // Sets "OnEvent" to the page's recording function.
    bool listen();
    // A page function of its own, released with the page.
    nphost::PageCallback* callback();

    // The scripted call; `ok` answers whether the call succeeded.
    NPVariant call(const std::string& method, const std::vector<NPVariant>& args, bool* ok);
    // A call that must succeed with an Int32, a String, or anything.
    int32_t callInt(const std::string& method, const std::vector<NPVariant>& args);
    std::string callString(const std::string& method, const std::vector<NPVariant>& args);
    nphost::RecordedValue callValue(const std::string& method, const std::vector<NPVariant>& args);
    bool fails(const std::string& method, const std::vector<NPVariant>& args);

    // A property that must be readable, and whether one is.
    nphost::RecordedValue get(const std::string& property);
    bool readable(const std::string& property);
    bool set(const std::string& property, const NPVariant& value);

    // Runs the browser's loop until an event of that type (and local id,
    // when not 0) has arrived; answers its index or -1.
    int waitForEvent(int32_t type, int32_t localId = 0, int timeoutMs = 20000);
    const std::vector<Event>& events() const { return m_events; }
    std::vector<Event> eventsOf(int32_t localId) const;

    // Runs inside each event call, after the event was read.
    std::function<void(const Event&, NPObject* eventObject)> hook;

    // NPP_Destroy while the page still holds its references, as when the
    // browser frees them itself; the page forgets them afterwards.
    void destroyHolding();
    // Inside an event call: the page ends its own instance, first letting go
    // of its reference to the object when `releaseFirst` (a browser that
    // counts references), else leaving it to the browser's free.
    void endInsideEvent(bool releaseFirst);

private:
    nphost::PluginInstance m_instance;
    NPObject* m_object = nullptr;
    nphost::PageCallback* m_onEvent = nullptr;
    std::vector<nphost::PageCallback*> m_callbacks;
    std::vector<Event> m_events;
    bool m_destroyed = false;
};

// Every test starts with no faults and ends with the browser's checks: no
// call off the main thread but for memory, no misuse of objects or memory,
// nothing of the plug-in left alive and no browser memory outstanding.
class HvzunTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 20000);
    // Runs the loop for a while: what is posted arrives.
    void settle(int ms);
};

}  // namespace hvzuntest

#endif
