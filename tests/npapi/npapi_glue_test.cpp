// The browser-call layer against the test browser: the table check, the
// version gates, variant copy and release and the main-thread hand-off.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "plugins/npapi/npn.h"
#include "tests/npapi/host.h"

namespace {

// Each test gets a fresh host whose table is already saved in NPNFuncs, so the NPN_ wrappers
// called in the bodies reach that host. A test in this fixture also promises to leave no fault
// behind; tests that provoke faults on purpose use plain TEST with their own host instead.
class GlueTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so no test calls through slots that
    // were not saved.
    void SetUp() override { ASSERT_EQ(saveBrowserFuncs(&host.table()), NPERR_NO_ERROR); }
    void TearDown() override
    {
        // Hand-offs still queued must run while the host exists, and before the check below, so
        // that faults they cause are counted.
        host.runPending();
        // The streamed text is evaluated only when the expectation fails, so front() is never
        // asked of an empty list.
        EXPECT_TRUE(host.faults().empty()) << host.faults().front();
    }

    nphost::BrowserHost host;
};

bool sameTable(const NPNetscapeFuncs& a, const NPNetscapeFuncs& b)
{
    // Comparing bytes covers all the slots without naming them, so a slot added to the struct is
    // covered too.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(GlueTest, RefusedTablesLeaveTheSavedCopyAlone)
{
    struct Case {
        const char* what;
        uint16_t version;
        uint16_t size;
        bool null;
        NPError expected;
    };
    // The high byte of the version is the major number: 0x0100 is major 1, minor 0, while
    // NP_VERSION_MINOR alone leaves the major at 0. The null row never uses its version and size.
    const Case cases[] = {
        {"null table", 0, 0, true, NPERR_INVALID_FUNCTABLE_ERROR},
        {"major version 1", 0x0100, sizeof(NPNetscapeFuncs), false,
         NPERR_INCOMPATIBLE_VERSION_ERROR},
        // The version is looked at before the size.
        {"major version 1, size 391", 0x0100, 391, false, NPERR_INCOMPATIBLE_VERSION_ERROR},
        {"size 391", NP_VERSION_MINOR, 391, false, NPERR_INVALID_FUNCTABLE_ERROR},
    };
    // Taken after SetUp saved a good table, so the comparison below also catches a refusal that
    // clears the copy.
    const NPNetscapeFuncs before = NPNFuncs;
    for (const Case& c : cases) {
        NPNetscapeFuncs table = host.table();
        table.version = c.version;
        table.size = c.size;
        // A refused table must not leak into the copy: give it other slots.
        table.getvalue = nullptr;
        EXPECT_EQ(saveBrowserFuncs(c.null ? nullptr : &table), c.expected) << c.what;
        EXPECT_TRUE(sameTable(NPNFuncs, before)) << c.what;
    }
}

TEST_F(GlueTest, SavedCopyKeepsTheListedSlotsOnly)
{
    const NPNetscapeFuncs& browser = host.table();
    EXPECT_EQ(NPNFuncs.size, browser.size);
    EXPECT_EQ(NPNFuncs.version, browser.version);
    // The range runs from geturl up to and including setexception; adding one pointer size to the
    // last offset takes in that slot itself. A slot inserted between the two is compared as well.
    const size_t first = offsetof(NPNetscapeFuncs, geturl);
    const size_t end = offsetof(NPNetscapeFuncs, setexception) + sizeof(void*);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&NPNFuncs) + first,
                          reinterpret_cast<const char*>(&browser) + first, end - first),
              0);
    EXPECT_EQ(NPNFuncs.enumerate, browser.enumerate);
    EXPECT_EQ(NPNFuncs.pluginthreadasynccall, browser.pluginthreadasynccall);
    EXPECT_EQ(NPNFuncs.construct, browser.construct);
    // The host sets every slot of its table, so a null here means the save left the slot out, not
    // that the browser lacked it.
    EXPECT_EQ(NPNFuncs.pushpopupsenabledstate, nullptr);
    EXPECT_EQ(NPNFuncs.poppopupsenabledstate, nullptr);
    EXPECT_EQ(NPNFuncs.getvalueforurl, nullptr);
    EXPECT_EQ(NPNFuncs.urlredirectresponse, nullptr);

    // Enumerate and Construct reach the browser.
    NPObject* window = host.windowObject();
    uint32_t count = 0;
    NPIdentifier* ids = nullptr;
    NPN_Enumerate(nullptr, window, &ids, &count);
    NPVariant result;
    NPN_Construct(nullptr, window, nullptr, 0, &result);
    EXPECT_EQ(host.callCount("NPN_Enumerate"), 1u);
    EXPECT_EQ(host.callCount("NPN_Construct"), 1u);
    // The integer form of NPN_GetStringIdentifier is the browser's
    // GetIntIdentifier.
    NPIdentifier seven = NPN_GetStringIdentifier(int32_t(7));
    EXPECT_FALSE(NPN_IdentifierIsString(seven));
    EXPECT_EQ(NPN_IntFromIdentifier(seven), 7);
    EXPECT_EQ(host.callCount("NPN_GetIntIdentifier"), 1u);
}

// Tries each wrapper with the browser at minor 7, 8 and 9. A gated wrapper must answer its error
// without reaching the browser. At minor 8, for example, NPN_NewStream and NPN_Write go through,
// while NPN_GetURLNotify, which needs 9, answers NPERR_INCOMPATIBLE_VERSION_ERROR and the host
// counts no call.
TEST_F(GlueTest, VersionGatesByBrowserMinorVersion)
{
    struct Call {
        const char* browserFunction;
        std::function<int(void)> call;
        // Lowest browser minor at which the call is passed on; 0 marks a call that is passed on at
        // every minor tried.
        unsigned neededMinor;
        // The two answers are plain ints because NPN_Write returns a byte count, not an NPError:
        // -1 when refused, and here 5, the length asked for, when passed.
        int refused;
        int passed;
    };
    char url[] = "http://127.0.0.1/";
    char type[] = "text/plain";
    char data[] = "x";
    NPStream stream{};
    const std::vector<Call> calls = {
        {"NPN_GetURL", [&] { return NPN_GetURL(nullptr, url, nullptr); }, 0, 0, 0},
        {"NPN_PostURL", [&] { return NPN_PostURL(nullptr, url, nullptr, 1, data, 0); }, 0, 0, 0},
        {"NPN_RequestRead", [&] { return NPN_RequestRead(&stream, nullptr); }, 0, 0, 0},
        {"NPN_GetURLNotify", [&] { return NPN_GetURLNotify(nullptr, url, nullptr, nullptr); }, 9,
         NPERR_INCOMPATIBLE_VERSION_ERROR, 0},
        {"NPN_PostURLNotify",
         [&] { return NPN_PostURLNotify(nullptr, url, nullptr, 1, data, 0, nullptr); }, 9,
         NPERR_INCOMPATIBLE_VERSION_ERROR, 0},
        {"NPN_NewStream",
         [&] {
             NPStream* out = nullptr;
             return NPN_NewStream(nullptr, type, nullptr, &out);
         },
         8, NPERR_INCOMPATIBLE_VERSION_ERROR, 0},
        {"NPN_Write", [&] { return NPN_Write(nullptr, &stream, 5, data); }, 8, -1, 5},
        {"NPN_DestroyStream", [&] { return NPN_DestroyStream(nullptr, &stream, NPRES_DONE); }, 8,
         NPERR_INCOMPATIBLE_VERSION_ERROR, 0},
    };
    for (unsigned minor : {7u, 8u, 9u}) {
        NPNetscapeFuncs table = host.table();
        // With only the minor set the major stays 0, so the save succeeds and replaces the table
        // stored by SetUp.
        table.version = static_cast<uint16_t>(minor);
        ASSERT_EQ(saveBrowserFuncs(&table), NPERR_NO_ERROR);
        for (const Call& c : calls) {
            // Cleared before each call so that the count below belongs to this call alone.
            host.clearCalls();
            const bool passes = minor >= c.neededMinor;
            EXPECT_EQ(c.call(), passes ? c.passed : c.refused)
                << c.browserFunction << " at minor " << minor;
            EXPECT_EQ(host.callCount(c.browserFunction), passes ? 1u : 0u)
                << c.browserFunction << " at minor " << minor;
        }
        // The starting values differ from all the expected answers, so an output that NPN_Version
        // fails to write is noticed.
        uint32_t pMajor = 9, pMinor = 9, bMajor = 9, bMinor = 0;
        NPN_Version(&pMajor, &pMinor, &bMajor, &bMinor);
        EXPECT_EQ(pMajor, 0u);
        EXPECT_EQ(pMinor, 22u);
        EXPECT_EQ(bMajor, 0u);
        EXPECT_EQ(bMinor, minor);
    }
}

TEST(HostTest, ReportsBrowserCallsOffTheMainThread)
{
    nphost::BrowserHost host;
    host.allowOffMainThread("NPN_MemAlloc");
    // Joining at once keeps the faults in the order of the worker's calls, which the exact list
    // below depends on.
    std::thread([&] {
        host.table().getstringidentifier("x");
        host.table().memfree(host.table().memalloc(4));
        host.table().pluginthreadasynccall(nullptr, [](void*) {}, nullptr);
    }).join();
    host.runPending();
    // NPN_MemAlloc was allowed, NPN_PluginThreadAsyncCall is always allowed.
    EXPECT_EQ(host.faults(), (std::vector<std::string>{
                                 "NPN_GetStringIdentifier called off the main thread",
                                 "NPN_MemFree called off the main thread"}));
}

TEST(HostTest, ReportsUseOfObjectsThatHaveGone)
{
    nphost::BrowserHost host;
    nphost::PageCallback* callback = host.createPageCallback();
    // This drops the only reference, so the pointer is stale from here on. The host has to
    // recognise it by its address, since reading through it would touch freed memory.
    host.release(callback);
    host.table().retainobject(callback);
    // Stack memory that NPN_MemAlloc never returned; freeing it is the second of the two faults
    // expected.
    char stray[4];
    host.table().memfree(stray);
    EXPECT_EQ(host.faults().size(), 2u);
}

// --- Variants ---

NPVariant variantOf(NPVariantType type)
{
    NPVariant v;
    std::memset(&v, 0xAB, sizeof v);  // stale contents the copy must replace
    // Set after the fill, which would otherwise overwrite it. The value keeps its 0xAB bytes, so
    // its pointers are not null and its lengths not 0 until a copy writes them.
    v.type = type;
    return v;
}

TEST_F(GlueTest, CopyAndReleaseOfTheValueTypes)
{
    NPVariant b, i, d;
    BOOLEAN_TO_NPVARIANT(true, b);
    INT32_TO_NPVARIANT(-17, i);
    DOUBLE_TO_NPVARIANT(2.5, d);
    NPVariant copies[3];
    const NPVariant* sources[3] = {&b, &i, &d};
    for (int k = 0; k < 3; ++k) {
        copies[k] = variantOf(NPVariantType_Void);
        NPVariantCopy(&copies[k], sources[k]);
        EXPECT_EQ(copies[k].type, sources[k]->type);
    }
    EXPECT_TRUE(copies[0].value.boolValue);
    EXPECT_EQ(copies[1].value.intValue, -17);
    EXPECT_EQ(copies[2].value.doubleValue, 2.5);
    for (NPVariant& copy : copies) {
        NPVariantRelease(&copy);
        EXPECT_EQ(copy.type, NPVariantType_Void);
    }
    // Bool, Int32 and Double values live inside the variant, so copying them must leave no browser
    // memory in use.
    EXPECT_EQ(host.outstandingAllocations(), 0u);

    // Only the type of src is set here. The null pointer and zero length expected in dst have to
    // replace the 0xAB bytes.
    for (NPVariantType type : {NPVariantType_Void, NPVariantType_Null}) {
        NPVariant src;
        src.type = type;
        NPVariant dst = variantOf(NPVariantType_Int32);
        NPVariantCopy(&dst, &src);
        EXPECT_EQ(dst.type, type);
        EXPECT_EQ(dst.value.objectValue, nullptr);
        EXPECT_EQ(dst.value.stringValue.UTF8Length, 0u);
    }
}

TEST_F(GlueTest, CopyOfStringsGoesIntoBrowserMemory)
{
    // The explicit length keeps the NUL inside the third text: a copy that stopped at the first
    // NUL would yield "a" instead of three characters.
    const std::string texts[] = {"", "abc", std::string("a\0b", 3)};
    for (const std::string& text : texts) {
        NPVariant src;
        STRINGN_TO_NPVARIANT(text.data(), static_cast<uint32_t>(text.size()), src);
        NPVariant dst = variantOf(NPVariantType_Void);
        NPVariantCopy(&dst, &src);
        ASSERT_EQ(dst.type, NPVariantType_String);
        const NPString& s = dst.value.stringValue;
        EXPECT_NE(s.UTF8Characters, text.data());
        EXPECT_TRUE(host.isBrowserMemory(s.UTF8Characters));
        EXPECT_EQ(s.UTF8Length, text.size());
        EXPECT_EQ(std::string(s.UTF8Characters, s.UTF8Length), text);
        // The terminator lies beyond UTF8Length, so the block is one byte longer than the text:
        // "abc" needs 4 bytes. The empty text needs 1, which is why it too counts as an
        // outstanding allocation.
        EXPECT_EQ(s.UTF8Characters[s.UTF8Length], '\0');
        EXPECT_EQ(host.outstandingAllocations(), 1u);

        NPVariantRelease(&dst);
        EXPECT_EQ(dst.type, NPVariantType_Void);
        EXPECT_EQ(dst.value.stringValue.UTF8Characters, nullptr);
        EXPECT_EQ(dst.value.stringValue.UTF8Length, 0u);
        EXPECT_EQ(host.outstandingAllocations(), 0u);
    }
}

TEST_F(GlueTest, FailedAllocationLeavesTheCopyVoid)
{
    NPVariant src = nphost::stringVariant("text");
    // Starting as an Object with a 0xAB pointer makes a forgotten reset visible: if the type
    // stayed Object, the release below would act on a wild pointer.
    NPVariant dst = variantOf(NPVariantType_Object);
    host.failAllocations(1);
    NPVariantCopy(&dst, &src);
    EXPECT_EQ(dst.type, NPVariantType_Void);
    EXPECT_EQ(dst.value.objectValue, nullptr);
    EXPECT_EQ(host.outstandingAllocations(), 0u);
    NPVariantRelease(&dst);  // a Void copy is safe to release
    EXPECT_EQ(host.callCount("NPN_MemFree"), 0u);
}

TEST_F(GlueTest, CopyOfAnObjectHoldsOneReference)
{
    nphost::PageCallback* object = host.createPageCallback();
    NPVariant src = nphost::objectVariant(object);
    NPVariant dst = variantOf(NPVariantType_Void);
    NPVariantCopy(&dst, &src);
    EXPECT_EQ(dst.type, NPVariantType_Object);
    EXPECT_EQ(dst.value.objectValue, object);
    // One reference from createPageCallback and one taken by the copy. Releasing the copy gives
    // back only its own, so the object lives until host.release drops the last.
    EXPECT_EQ(object->referenceCount, 2u);
    NPVariantRelease(&dst);
    EXPECT_EQ(dst.type, NPVariantType_Void);
    EXPECT_EQ(object->referenceCount, 1u);
    host.release(object);
    EXPECT_FALSE(host.isLive(object));
}

TEST_F(GlueTest, CopyIgnoresNullPointersAndUnknownTypes)
{
    NPVariant src = nphost::int32Variant(5);
    NPVariant dst = nphost::int32Variant(9);
    NPVariantCopy(&dst, nullptr);
    NPVariantCopy(nullptr, &src);
    EXPECT_EQ(dst.type, NPVariantType_Int32);
    EXPECT_EQ(dst.value.intValue, 9);
    NPVariant unknown = nphost::int32Variant(5);
    // The types run from Void, 0, to Object, 6, so 7 is the first value outside the range.
    unknown.type = static_cast<NPVariantType>(7);
    NPVariantCopy(&dst, &unknown);
    EXPECT_EQ(dst.type, NPVariantType_Int32);
    EXPECT_EQ(dst.value.intValue, 9);
    NPVariantRelease(nullptr);
    // None of the ignored calls may reach the browser, not even to release what dst held before.
    EXPECT_TRUE(host.calls().empty());
}

// --- Hand-off ---

struct Delivery {
    // The vector and the thread slot belong to the test and must outlive the run of the main loop
    // that writes to them.
    std::vector<int>* order;
    int id;
    pthread_t* thread;
};

void recordDelivery(void* data)
{
    // Takes over the heap object made by the poster and frees it on return, so a callback must run
    // exactly once: no run leaks it, and a second would read freed memory.
    std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
    // No lock is needed: the callback is expected on the main thread, where the tests also read
    // the vector.
    d->order->push_back(d->id);
    *d->thread = pthread_self();
}

TEST_F(GlueTest, HandOffsRunOnTheMainLoopInOrderEachOnce)
{
    std::vector<int> order;
    pthread_t ranOn[3] = {};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            NPN_PluginThreadAsyncCall_mac(recordDelivery, new Delivery{&order, i, &ranOn[i]});
    });
    worker.join();  // the posts returned without the main loop running
    EXPECT_TRUE(order.empty());
    host.runPending();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (pthread_t t : ranOn)
        EXPECT_TRUE(pthread_equal(t, pthread_self()));
    // A second run finds out whether a hand-off stays queued after it has run; the count must
    // remain 3.
    host.runPending();
    EXPECT_EQ(order.size(), 3u);
}

TEST_F(GlueTest, HandOffFromTheMainThreadWaitsForTheLoop)
{
    std::vector<int> order;
    pthread_t ranOn{};
    NPN_PluginThreadAsyncCall_mac(recordDelivery, new Delivery{&order, 7, &ranOn});
    // Even on the main thread the call is queued and not run in place, so callers can rely on it
    // running after they return to the loop.
    EXPECT_TRUE(order.empty());
    host.runPending();
    EXPECT_EQ(order, std::vector<int>{7});
}

TEST_F(GlueTest, HandOffWithoutCallbackRunsNothing)
{
    // The helper is still freed: the sanitizer build would report it.
    NPN_PluginThreadAsyncCall_mac(nullptr, nullptr);
    host.runPending();
    // An empty list also shows that the hand-off does not go through the browser's own
    // NPN_PluginThreadAsyncCall.
    EXPECT_TRUE(host.calls().empty());
}

}  // namespace
