// What the tests of the loaded upload plug-in against the fake transfer
// service share: the service's peers, the page's values and settings, and
// the check that an ended instance is heard from no more.
#ifndef VORLA_TESTS_NPZUN_HVZUN_SERVICE_H
#define VORLA_TESTS_NPZUN_HVZUN_SERVICE_H

#include "tests/npzun/hvzun_page.h"

#include "blockserver.h"
#include "cgiserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hvzuntest {

using fakeservice::Behaviour;
using fakeservice::BlockServer;
using fakeservice::CgiReply;
using fakeservice::CgiServer;
using nphost::int32Variant;
using nphost::objectVariant;
using nphost::stringVariant;
using Clock = std::chrono::steady_clock;

constexpr int32_t kBlock = 65536;
constexpr int32_t kPiece = 16384;
constexpr char kKey[] = "0a1b2c3d4e5f";
constexpr char kIndex[] = "/zun/files/7";

// A page string that points into `s`, which must outlive it.
inline NPVariant text(const std::string& s)
{
    NPVariant v;
    STRINGN_TO_NPVARIANT(s.data(), static_cast<uint32_t>(s.size()), v);
    return v;
}

inline int32_t count(const std::vector<Event>& events, int32_t type)
{
    int32_t n = 0;
    for (const Event& e : events)
        n += e.type == type;
    return n;
}

// Has the page keep a reference to the first event object it receives, as
// a page that stores one does; `kept` stays null until then.
inline void keepFirstEvent(Page& page, NPObject*& kept)
{
    kept = nullptr;
    page.hook = [&kept](const Event&, NPObject* event) {
        if (!kept)
            kept = host().table().retainobject(event);
    };
}

// A second plug-in object of the page's instance, with the page's
// "OnEvent"; the page's to release.
inline void makeSecondObject(Page& page, NPVariant* second)
{
    ASSERT_TRUE(host().table().construct(page.npp(), page.object(), nullptr, 0, second));
    ASSERT_TRUE(
        host().setProperty(second->value.objectValue, "OnEvent", objectVariant(page.onEvent())));
}

// A test with its own registration server and block server.
class HvzunServiceTest : public HvzunTest {
protected:
    // After an instance's end: for `ms` no more than its `calls` reach the
    // page's "OnEvent", and for another `ms` the block server gets no more
    // requests.
    void expectHeardFromNoMore(const Page& page, size_t calls, int ms)
    {
        settle(ms);
        EXPECT_EQ(page.onEvent()->calls.size(), calls) << "an event reached a gone instance";
        const size_t requests = blocks.requestCount();
        settle(ms);
        EXPECT_EQ(blocks.requestCount(), requests) << "the upload goes on after its instance";
    }

    CgiServer cgi;
    BlockServer blocks;
};

}  // namespace hvzuntest

#endif
