/*
 * Keeps one browser host for the whole test program, made before the first test and given to the
 * engine as its table of browser functions. Tests reach it through host(), which is valid only
 * between the environment's SetUp and TearDown. Each fixture resets the injected failures at its
 * start and checks for faults and leftovers at its end.
 */
#include "tests/npzun/zun_host.h"

#include <memory>

namespace zuntest {

namespace {

nphost::BrowserHost* s_host = nullptr;
NPP_t s_instance{};

class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_host = std::make_unique<nphost::BrowserHost>();
        s_host = m_host.get();
        s_host->restrictOffMainThread({"NPN_MemAlloc", "NPN_MemFree"});
        ASSERT_EQ(saveBrowserFuncs(&s_host->table()), NPERR_NO_ERROR);
    }
    void TearDown() override
    {
        // Cleared before the host is destroyed, so the pointer never refers to a dead object.
        s_host = nullptr;
        m_host.reset();
    }

private:
    std::unique_ptr<nphost::BrowserHost> m_host;
};

// Registered during static initialisation, before the tests run; googletest takes ownership and
// deletes the environment.
const auto* const s_environment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

} // namespace

nphost::BrowserHost& host()
{
    return *s_host;
}

NPP testInstance()
{
    return &s_instance;
}

void ZunHostTest::SetUp()
{
    host().clearFaults();
    host().failAllocations(0);
    host().failObjectCreation(0);
}

void ZunHostTest::TearDown()
{
    // Releases handed to the main thread run here, as the browser's loop
    // would run them.
    host().runPending();
    // Read after the pending work, so faults raised by that work are reported too.
    for (const std::string& fault : host().faults())
        ADD_FAILURE() << "browser fault: " << fault;
    EXPECT_EQ(host().liveObjectsBesidesWindow(), 0u) << "objects left alive";
    EXPECT_EQ(host().outstandingAllocations(), 0u) << "browser memory not freed";
    EXPECT_EQ(LiveUserDataValues(), 0u) << "user data holders left";
}

bool ZunHostTest::runUntil(const std::function<bool()>& done, int timeoutMs)
{
    return host().runUntil(done, timeoutMs);
}

std::string stringOf(const NPVariant& v)
{
    if (v.type != NPVariantType_String)
        return std::string();
    // An NPAPI string carries its length and need not end in a zero byte.
    return std::string(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length);
}

} // namespace zuntest
