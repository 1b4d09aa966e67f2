// The scriptable-object framework and the argument letters, driven through
// the test browser as page script would drive them, and page callbacks
// fired from worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugins/npapi/npn.h"
#include "plugins/parlen/chelper.h"
#include "plugins/parlen/scriptable.h"
#include "tests/npapi/host.h"
#include "tests/npapi/letter_rule.h"

namespace {

using nphost::BrowserHost;
using nphost::PageCallback;

// --- Argument letters ---

TEST(CHelperTest, LetterAgainstEveryType)
{
    // Check_NPVariant is overloaded for one letter and for a string of letters. The lambda selects
    // the one-letter form, which could not be passed by its name alone.
    nphost::expectLetterRule(
        [](char letter, const NPVariant& v) { return CHelper::Check_NPVariant(letter, v); });
}

TEST(CHelperTest, LetterStringMatchesCountAndPositions)
{
    NPVariant args[2];
    INT32_TO_NPVARIANT(1, args[0]);
    // The macro stores a pointer to the literal and copies nothing, so these arguments must not be
    // released.
    STRINGN_TO_NPVARIANT("x", 1, args[1]);
    // No letters match no arguments, and the null array must not be read in that case.
    EXPECT_TRUE(CHelper::Check_NPVariant(std::string(), nullptr, 0));
    EXPECT_TRUE(CHelper::Check_NPVariant("is", args, 2));
    // A letter can stand for more than one exact type: here 'n' takes the integer and 'g' the
    // string, which "is" matched as well.
    EXPECT_TRUE(CHelper::Check_NPVariant("ng", args, 2));
    EXPECT_FALSE(CHelper::Check_NPVariant("si", args, 2));
    EXPECT_FALSE(CHelper::Check_NPVariant("ss", args, 1));  // two letters, one argument
    // Too few letters fail just as too many do. The counts have to be equal, so an extra argument
    // is not ignored.
    EXPECT_FALSE(CHelper::Check_NPVariant("i", args, 2));
    EXPECT_FALSE(CHelper::Check_NPVariant("", args, 1));
}

TEST(CHelperTest, StringTakesExactlyItsBytes)
{
    // The array tells three mistakes apart: stopping at the NUL would give "a", ignoring the
    // length would bring in the X, and only the stated four bytes give the expected string.
    const char bytes[] = {'a', '\0', 'b', 'c', 'X'};  // no NUL after "a\0bc"
    NPString s{bytes, 4};
    EXPECT_EQ(CHelper::NPString_to_String(s), std::string("a\0bc", 4));
    NPString empty{nullptr, 0};
    EXPECT_EQ(CHelper::NPString_to_String(empty), "");
}

// --- Objects ---

// A scriptable object as the page sees it: a method, properties of each
// kind and a callback property, and a way to fire that callback.
class TestObject : public ScriptablePluginObjectBase {
public:
    explicit TestObject(NPP npp) : ScriptablePluginObjectBase(npp)
    {
        // addMethod's answer is kept because a name for which the browser gives no identifier is
        // not registered, and a constructor has no other way to report that.
        registered = addMethod("count", this, &TestObject::Count);
        addProperty("rw", this, &TestObject::SetValue, &TestObject::GetValue);
        // A null setter makes a property read-only and a null getter makes it write-only. "rw",
        // "ro" and "wo" share one stored value.
        addProperty("ro", this, nullptr, &TestObject::GetValue);
        addProperty("wo", this, &TestObject::SetValue, nullptr);
        addProperty("OnEvent", this, &TestObject::SetOnEvent, nullptr);
    }
    ~TestObject() override
    {
        if (m_onEvent)
            NPN_ReleaseObject(m_onEvent);
        // The flag belongs to the test and not to the object, so it can still be read after the
        // object's memory has gone. It stays null for objects whose end no test watches.
        if (destroyed)
            *destroyed = true;
    }
    static NPObject* AllocateScriptablePluginObject(NPP npp, NPClass*) { return new TestObject(npp); }

    bool Count(const NPVariant*, uint32_t argc, NPVariant* result)
    {
        INT32_TO_NPVARIANT(static_cast<int32_t>(argc), *result);
        return true;
    }
    bool GetValue(NPVariant* result)
    {
        INT32_TO_NPVARIANT(m_value, *result);
        return true;
    }
    bool SetValue(const NPVariant* value)
    {
        // Returning false makes the page's assignment fail, and the old value stays because the
        // type is checked before anything is stored.
        if (!CHelper::Check_NPVariant('i', *value))
            return false;
        m_value = value->value.intValue;
        return true;
    }
    // As the page-facing objects do it: release the old callback, keep the
    // new one.
    bool SetOnEvent(const NPVariant* value)
    {
        if (!CHelper::Check_NPVariant('o', *value))
            return false;
        if (m_onEvent)
            NPN_ReleaseObject(m_onEvent);
        m_onEvent = NPN_RetainObject(value->value.objectValue);
        return true;
    }

    // Hands over the address of the member, not the callback it holds now. The callback is looked
    // up when the main loop delivers the event, so one set in the meantime receives it.
    void fire(std::vector<EventValue> args) { asyncFireEvent(&m_onEvent, std::move(args)); }
    // Differs from fire in that delivery also gives back the reference taken by holdWhileBusy,
    // which may free this object.
    void fireFinal(std::vector<EventValue> args) { asyncFireFinalEvent(&m_onEvent, std::move(args)); }
    void endWork() override { workEnded = true; }
    size_t methodCount() const { return m_methods.size(); }
    size_t propertyCount() const { return m_properties.size(); }

    bool registered = false;
    bool* destroyed = nullptr;
    bool workEnded = false;

private:
    int32_t m_value = 0;
    NPObject* m_onEvent = nullptr;
};

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the NPN_ functions work through the table saved here, and the
        // instance has to be started before its objects are made, since events of an instance that
        // is not running are dropped.
        ASSERT_EQ(saveBrowserFuncs(&host.table()), NPERR_NO_ERROR);
        ScriptablePluginObjectBase::instanceStarted(&npp);
        object = static_cast<TestObject*>(host.table().createobject(&npp, scriptableClass<TestObject>()));
        ASSERT_NE(object, nullptr);
        object->destroyed = &objectDestroyed;
    }
    void TearDown() override
    {
        // Some tests release the object themselves. Its flag shows that, and prevents a second
        // release of freed memory.
        if (!objectDestroyed)
            host.release(object);
        EXPECT_TRUE(objectDestroyed);
        ScriptablePluginObjectBase::instanceEnded(&npp);
        // Runs what is still queued after the object and its instance have gone. Such deliveries
        // must not touch either, and must leave nothing behind, or the two counts below show it.
        host.runPending();
        EXPECT_EQ(host.outstandingAllocations(), 0u);
        EXPECT_EQ(host.liveObjectCount(), 1u);  // the window only
        const auto faults = host.faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
    }

    // The page sets its callback and drops its own reference to it, so the
    // object holds the only one.
    PageCallback* setCallback(bool succeed = true)
    {
        // The callback starts with one reference, the property setter adds a second, and the
        // release leaves one. The returned pointer owns nothing and is valid only while the object
        // keeps this callback or the test retains it itself.
        PageCallback* callback = host.createPageCallback(succeed);
        EXPECT_TRUE(host.setProperty(object, "OnEvent", nphost::objectVariant(callback)));
        host.release(callback);
        return callback;
    }

    void fireFromWorker(std::vector<EventValue> args)
    {
        // Joined at once, so the event is queued when this returns and the lambda may capture by
        // reference. The call still comes from a thread that is not the main one, which is what
        // matters here.
        std::thread([&] { object->fire(std::move(args)); }).join();
    }

    BrowserHost host;
    NPP_t npp{};
    TestObject* object = nullptr;
    bool objectDestroyed = false;
};

TEST_F(FrameworkTest, CallsReachTheRegisteredMembers)
{
    EXPECT_TRUE(object->registered);
    EXPECT_TRUE(host.hasMethod(object, "count"));
    EXPECT_FALSE(host.hasMethod(object, "rw"));
    NPVariant result;
    ASSERT_TRUE(host.invoke(object, "count", {nphost::int32Variant(1), nphost::int32Variant(2)},
                            &result));
    EXPECT_EQ(result.type, NPVariantType_Int32);
    EXPECT_EQ(result.value.intValue, 2);

    EXPECT_TRUE(host.setProperty(object, "rw", nphost::int32Variant(41)));
    ASSERT_TRUE(host.getProperty(object, "rw", &result));
    EXPECT_EQ(result.value.intValue, 41);
    EXPECT_FALSE(host.setProperty(object, "rw", nphost::stringVariant("no")));  // member refuses
    // Read-only and write-only.
    EXPECT_TRUE(host.getProperty(object, "ro", &result));
    EXPECT_FALSE(host.setProperty(object, "ro", nphost::int32Variant(1)));
    EXPECT_TRUE(host.setProperty(object, "wo", nphost::int32Variant(1)));
    EXPECT_FALSE(host.getProperty(object, "wo", &result));
}

TEST_F(FrameworkTest, UnknownNamesAnswerFalseAndChangeNothing)
{
    // The counts are compared at the end to show that looking up an unknown name does not add an
    // entry for it.
    const size_t methods = object->methodCount();
    const size_t properties = object->propertyCount();
    NPVariant result;
    EXPECT_FALSE(host.hasMethod(object, "nothing"));
    EXPECT_FALSE(host.invoke(object, "nothing", {}, &result));
    EXPECT_FALSE(host.hasProperty(object, "nothing"));
    EXPECT_FALSE(host.getProperty(object, "nothing", &result));
    EXPECT_FALSE(host.setProperty(object, "nothing", nphost::int32Variant(1)));
    EXPECT_FALSE(host.table().removeproperty(nullptr, object, host.identifier("nothing")));
    EXPECT_FALSE(host.table().removeproperty(nullptr, object, nullptr));
    // The failed calls leave a void result, so a page never reads a value that was not set.
    EXPECT_EQ(result.type, NPVariantType_Void);
    EXPECT_EQ(object->methodCount(), methods);
    EXPECT_EQ(object->propertyCount(), properties);
    // The defaults of the rest.
    EXPECT_FALSE(host.table().invokeDefault(nullptr, object, nullptr, 0, &result));
    EXPECT_FALSE(host.table().construct(nullptr, object, nullptr, 0, &result));
    uint32_t count = 0;
    NPIdentifier* ids = nullptr;
    EXPECT_FALSE(host.table().enumerate(nullptr, object, &ids, &count));
}

TEST_F(FrameworkTest, RemovedPropertyIsGoneForGood)
{
    // The browser gives the same identifier for the same name, so this one matches the entry made
    // when the object was constructed. The second removal finds nothing and answers false.
    NPIdentifier rw = host.identifier("rw");
    ASSERT_TRUE(host.table().removeproperty(nullptr, object, rw));
    EXPECT_FALSE(host.hasProperty(object, "rw"));
    NPVariant result;
    EXPECT_FALSE(host.getProperty(object, "rw", &result));
    EXPECT_FALSE(host.table().removeproperty(nullptr, object, rw));
}

TEST_F(FrameworkTest, NameWithoutIdentifierIsNotRegistered)
{
    // Names are registered in the constructor, so the refusal has to be in place before the second
    // object is made. The fixture's object has its identifiers already and is not affected.
    host.refuseIdentifier("count");
    bool destroyed = false;
    auto* other = static_cast<TestObject*>(host.table().createobject(&npp, scriptableClass<TestObject>()));
    other->destroyed = &destroyed;
    EXPECT_FALSE(other->registered);
    // "count" is the only method, so leaving it out gives an empty table and no entry under a null
    // identifier.
    EXPECT_EQ(other->methodCount(), 0u);
    host.release(other);
    EXPECT_TRUE(destroyed);  // deallocated through the base's trampoline
}

// --- Page callbacks fired from workers ---

TEST_F(FrameworkTest, FiredArgumentsArriveAsGivenAfterTheCallerFreedThem)
{
    PageCallback* callback = setCallback();
    {
        std::vector<EventValue> args;
        std::string text = "progress";
        args.push_back(EventValue::object(object));
        args.push_back(EventValue::int32(2));
        args.push_back(EventValue::string(text));
        args.push_back(EventValue::number(0.25));
        args.push_back(EventValue::boolean(true));
        // If the event had only referred to this buffer, the page would see 64 times 'x', or freed
        // memory, instead of "progress".
        text.assign(64, 'x');  // the caller's own copy changes at once
        fireFromWorker(std::move(args));
    }
    EXPECT_TRUE(callback->calls.empty());  // nothing before the main loop runs
    host.runPending();
    ASSERT_EQ(callback->calls.size(), 1u);
    const auto& got = callback->calls[0];
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].type, NPVariantType_Object);
    EXPECT_EQ(got[0].objectValue, static_cast<NPObject*>(object));
    EXPECT_EQ(got[1].type, NPVariantType_Int32);
    EXPECT_EQ(got[1].intValue, 2);
    EXPECT_EQ(got[2].type, NPVariantType_String);
    EXPECT_EQ(got[2].stringValue, "progress");
    // The string reaches the page as a copy made with the browser's own allocator, ended by a NUL
    // for callbacks that ignore the length.
    EXPECT_TRUE(got[2].stringInBrowserMemory);
    EXPECT_TRUE(got[2].stringTerminated);
    EXPECT_EQ(got[3].type, NPVariantType_Double);
    EXPECT_EQ(got[3].doubleValue, 0.25);
    EXPECT_EQ(got[4].type, NPVariantType_Bool);
    EXPECT_TRUE(got[4].boolValue);
    // Every copy was given back: the object's and the callback's references
    // are as before, the string's memory is free (checked in TearDown).
    EXPECT_EQ(object->referenceCount, 1u);
    EXPECT_EQ(callback->referenceCount, 1u);
}

TEST_F(FrameworkTest, CallsFromOneWorkerArriveInOrder)
{
    PageCallback* callback = setCallback();
    std::thread([&] {
        // The order is promised for events of one thread. Each event carries its number, so a swap
        // shows at the exact position.
        for (int i = 0; i < 20; ++i)
            object->fire({EventValue::int32(i)});
    }).join();
    host.runPending();
    ASSERT_EQ(callback->calls.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(callback->calls[i][0].intValue, i);
}

TEST_F(FrameworkTest, FailingPageCallbackStillFreesEveryCopy)
{
    PageCallback* callback = setCallback(false);
    // An object stands between two strings, so a clean-up that stopped early after the failed call
    // would leave a reference or an allocation, which the counts here and in TearDown would show.
    fireFromWorker({EventValue::string("a"), EventValue::object(object), EventValue::string("b")});
    host.runPending();
    EXPECT_EQ(callback->calls.size(), 1u);
    EXPECT_EQ(object->referenceCount, 1u);
    EXPECT_EQ(callback->referenceCount, 1u);
}

TEST_F(FrameworkTest, ReplacedCallbackIsReadAtDelivery)
{
    PageCallback* first = setCallback();
    fireFromWorker({EventValue::int32(1)});
    // The page replaces the callback before the main loop delivers; the
    // setter drops the only reference on the first one, which goes away.
    PageCallback* second = setCallback();
    // first is a dangling pointer from here on: it may be compared as an address, as isLive is
    // given it, but not read.
    EXPECT_FALSE(host.isLive(first));
    host.runPending();
    ASSERT_EQ(second->calls.size(), 1u);
    EXPECT_EQ(second->calls[0][0].intValue, 1);
}

TEST_F(FrameworkTest, CallbackReplacedFromInsideItselfStaysAliveForTheCall)
{
    PageCallback* first = setCallback();
    PageCallback* second = host.createPageCallback();
    // Runs inside the delivery. Setting the property releases the object's only reference to first
    // while first is still executing, so the delivery has to hold a reference of its own for the
    // length of the call.
    first->onCall = [&] {
        host.setProperty(object, "OnEvent", nphost::objectVariant(second));
        host.release(second);
    };
    fireFromWorker({EventValue::string("x")});
    host.runPending();
    EXPECT_FALSE(host.isLive(first));  // freed after the call, not during it
    fireFromWorker({EventValue::int32(2)});
    host.runPending();
    ASSERT_EQ(second->calls.size(), 1u);
}

TEST_F(FrameworkTest, NoCallbackAtDeliveryCallsNothing)
{
    fireFromWorker({EventValue::string("unused")});
    // Cleared after firing, so that the empty list below speaks only of the delivery.
    host.clearCalls();
    host.runPending();
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(FrameworkTest, EndedInstanceDropsPendingDeliveries)
{
    PageCallback* callback = setCallback();
    fireFromWorker({EventValue::string("late"), EventValue::object(object)});
    // The event is queued but not delivered when the instance ends. Whether the instance is still
    // running is therefore checked at delivery, not only when the event is fired.
    ScriptablePluginObjectBase::instanceEnded(&npp);
    host.clearCalls();
    host.runPending();
    EXPECT_TRUE(callback->calls.empty());
    EXPECT_TRUE(host.calls().empty());  // not even a copy was made

    // A new instance at the same address is not the old one.
    ScriptablePluginObjectBase::instanceStarted(&npp);
    // The object still belongs to the ended instance, although a new one now has the same NPP
    // address. Comparing addresses alone would let this event through.
    fireFromWorker({EventValue::int32(3)});
    host.runPending();
    EXPECT_TRUE(callback->calls.empty());
}

TEST_F(FrameworkTest, ShutdownDropsPendingDeliveries)
{
    PageCallback* callback = setCallback();
    fireFromWorker({EventValue::int32(1)});
    // Ends every instance without naming one, and must stop queued events just as instanceEnded
    // does for a single instance. TearDown then ends this instance once more, which has to be
    // harmless.
    ScriptablePluginObjectBase::allInstancesEnded();
    host.runPending();
    EXPECT_TRUE(callback->calls.empty());
}

TEST_F(FrameworkTest, DeallocatedFiringObjectDropsItsDelivery)
{
    // The returned pointer is not kept, because the callback's only reference goes when the object
    // is freed below.
    setCallback();
    fireFromWorker({EventValue::string("orphan")});
    host.release(object);
    ASSERT_TRUE(objectDestroyed);
    host.clearCalls();
    host.runPending();
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(FrameworkTest, ArgumentObjectThatWentAwayArrivesAsNull)
{
    PageCallback* callback = setCallback();
    bool otherDestroyed = false;
    auto* other = static_cast<TestObject*>(host.table().createobject(&npp, scriptableClass<TestObject>()));
    other->destroyed = &otherDestroyed;
    fireFromWorker({EventValue::object(other)});
    // A queued event does not keep its argument objects alive. The argument's place is filled with
    // null rather than left out, so those after it would keep their positions.
    host.release(other);
    host.runPending();
    ASSERT_EQ(callback->calls.size(), 1u);
    EXPECT_EQ(callback->calls[0][0].type, NPVariantType_Null);
}

TEST_F(FrameworkTest, StringWithoutBrowserMemoryArrivesAsVoid)
{
    PageCallback* callback = setCallback();
    fireFromWorker({EventValue::string("big"), EventValue::int32(5)});
    // Set after the event was fired: the string is copied into browser memory only at delivery,
    // and that is the allocation to fail. The call still goes out, with void in the string's
    // place.
    host.failAllocations(1);
    host.runPending();
    ASSERT_EQ(callback->calls.size(), 1u);
    EXPECT_EQ(callback->calls[0][0].type, NPVariantType_Void);
    EXPECT_EQ(callback->calls[0][1].intValue, 5);
}

// --- Lifetime ---

TEST_F(FrameworkTest, TokenOfAFreedObjectReachesNothing)
{
    // The token is shared and may outlive the object. with() runs the function only while the
    // object exists and tells whether it did, so workers can keep a token where a plain pointer
    // would dangle.
    std::shared_ptr<LiveToken> token = object->liveToken();
    int reached = 0;
    EXPECT_TRUE(token->with([&](ScriptablePluginObjectBase&) { ++reached; }));
    host.release(object);
    ASSERT_TRUE(objectDestroyed);
    std::thread([&] { EXPECT_FALSE(token->with([&](ScriptablePluginObjectBase&) { ++reached; })); }).join();
    EXPECT_EQ(reached, 1);
}

TEST_F(FrameworkTest, FreeingWaitsForAWorkerInsideTheToken)
{
    std::shared_ptr<LiveToken> token = object->liveToken();
    // inside lets the main thread wait until the worker holds the token. The sleep then gives the
    // release time to begin while the worker is still in there; workerDone is set last, so finding
    // it true after the release shows that freeing waited.
    std::atomic<bool> inside{false};
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        token->with([&](ScriptablePluginObjectBase& o) {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            static_cast<TestObject&>(o).fire({EventValue::int32(1)});
            workerDone = true;
        });
    });
    while (!inside)
        std::this_thread::yield();
    host.release(object);  // the browser frees it while the worker uses it
    EXPECT_TRUE(workerDone);
    ASSERT_TRUE(objectDestroyed);
    worker.join();
    host.clearCalls();
    host.runPending();  // the worker's event is dropped: its object has gone
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(FrameworkTest, HeldObjectOutlivesThePageUntilItsFinalEvent)
{
    PageCallback* callback = setCallback();
    host.table().retainobject(callback);  // the page keeps it: the object's goes with the object
    // The object's count goes from 1 to 2 here and back to 1 when the page lets go. The ordinary
    // event leaves it alone; the final one brings it to 0 after the callback has run.
    object->holdWhileBusy();
    EXPECT_EQ(object->referenceCount, 2u);
    host.release(object);  // the page lets go during the work
    ASSERT_FALSE(objectDestroyed);
    fireFromWorker({EventValue::int32(2)});
    std::thread([&] { object->fireFinal({EventValue::int32(3)}); }).join();
    host.runPending();
    ASSERT_EQ(callback->calls.size(), 2u);
    EXPECT_EQ(callback->calls[1][0].intValue, 3);
    EXPECT_TRUE(objectDestroyed);  // freed after its final event
    // Gives back the extra reference taken at the start, without which the callback would have
    // died with the object and its calls could not have been read.
    host.release(callback);
}

TEST_F(FrameworkTest, FinalEventOfAnEndedInstanceStillGivesTheObjectBack)
{
    PageCallback* callback = setCallback();
    // The count is now 2. The final event is not shown to the page once the instance has ended,
    // yet its delivery must still drop this reference, or the object would never be freed. The one
    // left is for TearDown.
    object->holdWhileBusy();
    std::thread([&] { object->fireFinal({EventValue::int32(1)}); }).join();
    ScriptablePluginObjectBase::instanceEnded(&npp);
    host.runPending();
    EXPECT_TRUE(callback->calls.empty());
    EXPECT_EQ(object->referenceCount, 1u);
}

TEST_F(FrameworkTest, EndedInstanceEndsTheWorkOfItsObjectsOnly)
{
    // Two instances run side by side with one object each. Ending an instance calls endWork on its
    // own objects only, so each flag has to change at its own step.
    NPP_t otherNpp{};
    ScriptablePluginObjectBase::instanceStarted(&otherNpp);
    auto* other = static_cast<TestObject*>(host.table().createobject(&otherNpp, scriptableClass<TestObject>()));
    ScriptablePluginObjectBase::instanceEnded(&npp);
    EXPECT_TRUE(object->workEnded);
    EXPECT_FALSE(other->workEnded);
    ScriptablePluginObjectBase::instanceEnded(&otherNpp);
    EXPECT_TRUE(other->workEnded);
    // The object is released after its instance has ended, so freeing it must not depend on a
    // running instance.
    host.release(other);
}

}  // namespace
