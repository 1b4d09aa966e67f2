// The event object as page script sees it through the test browser, and the
// event record's copies and user data across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "npzun/uploadEventParamObject.h"
#include "tests/npzun/zun_host.h"

namespace {

using nphost::doubleVariant;
using zuntest::host;
using zuntest::stringOf;

// These names read back as Int32. The loops below hold each of them to the same rules, so a name
// added here is at once checked for its empty value, its conversions and Clean.
const char* const kNumbers[] = {"EventType", "LocalID", "ErrorCode", "Step",
                                "Processed", "FileSize", "OCPort"};
// UserData is in neither table: it takes values of several types and reads as Null when empty, not
// as 0 or "".
const char* const kTexts[] = {"Path", "Md5", "SHA", "SHA3", "OCServer", "SvrKey", "FileIndex",
                              "testx"};

// The length is passed on its own, so a NUL inside the bytes counts as content. The variant points
// at the caller's bytes without copying them, so they must outlive it; the tests pass literals.
NPVariant bytesVariant(const char* bytes, uint32_t length)
{
    NPVariant v;
    STRINGN_TO_NPVARIANT(bytes, length, v);
    return v;
}

// Gives each test a fresh event object and holds one reference to it, which TearDown gives back
// through the test browser.
class EventObjectTest : public zuntest::ZunHostTest {
protected:
    void SetUp() override
    {
        ZunHostTest::SetUp();
        object = CUploadEventParamObject::Create(zuntest::testInstance());
        ASSERT_NE(object, nullptr);
    }
    void TearDown() override
    {
        // googletest runs TearDown even after the assertion in SetUp has failed, so the pointer
        // can be null here. The release comes before the base class's TearDown, while the test
        // browser is still there to take it.
        if (object)
            host().release(object);
        ZunHostTest::TearDown();
    }

    // Reads a property; the page's copy is checked and freed here.
    nphost::RecordedValue read(const char* name)
    {
        NPVariant v;
        EXPECT_TRUE(host().getProperty(object, name, &v)) << name;
        // The value is recorded before the variant is released, since the string's memory belongs
        // to the variant and goes with it.
        nphost::RecordedValue r = host().record(v);
        if (v.type == NPVariantType_String) {
            EXPECT_TRUE(r.stringInBrowserMemory && r.stringTerminated) << name;
        }
        host().releaseVariant(&v);
        return r;
    }
    // A wrong type is reported but does not stop the test, so one run shows every property that
    // fails.
    int32_t readInt(const char* name)
    {
        const nphost::RecordedValue r = read(name);
        EXPECT_EQ(r.type, NPVariantType_Int32) << name;
        return r.intValue;
    }

    CUploadEventParamObject* object = nullptr;
};

TEST_F(EventObjectTest, NewObjectReadsEmpty)
{
    for (const char* name : kNumbers)
        EXPECT_EQ(readInt(name), 0) << name;
    for (const char* name : kTexts) {
        const nphost::RecordedValue r = read(name);
        EXPECT_EQ(r.type, NPVariantType_String) << name;
        EXPECT_EQ(r.stringValue, "") << name;
    }
    EXPECT_EQ(read("UserData").type, NPVariantType_Null);
}

TEST_F(EventObjectTest, NumbersTakeInt32AndDoubles)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A double loses its fraction toward zero and is then reduced modulo 2^32 into the int32
    // range: 3e9 gives 3000000000 - 4294967296 = -1294967296. NaN and the infinities are accepted
    // and store 0, while a string is refused even when it holds digits.
    struct Case {
        NPVariant value;
        bool accepted;
        int32_t stored;
    } cases[] = {
        {nphost::int32Variant(5), true, 5},
        {nphost::int32Variant(-1), true, -1},
        {doubleVariant(-2.7), true, -2},
        {doubleVariant(2.9), true, 2},
        {doubleVariant(4294967298.9), true, 2},          // low 32 bits of 4294967298
        {doubleVariant(-4294967297.5), true, -1},        // -4294967297 mod 2^32
        {doubleVariant(3e9), true, static_cast<int32_t>(3000000000u)},
        {doubleVariant(1e300), true, 0},                 // a multiple of 2^32
        {doubleVariant(nan), true, 0},
        {doubleVariant(inf), true, 0},
        {doubleVariant(-inf), true, 0},
        {nphost::stringVariant("7"), false, 0},
    };
    for (const char* name : kNumbers) {
        for (const Case& c : cases) {
            // The preset tells a refused value from a stored 0: after a refusal the property must
            // still read 0x1234.
            ASSERT_TRUE(host().setProperty(object, name, nphost::int32Variant(0x1234)));
            EXPECT_EQ(host().setProperty(object, name, c.value), c.accepted) << name;
            EXPECT_EQ(readInt(name), c.accepted ? c.stored : 0x1234) << name;
        }
        // A boolean is refused too; the number properties do not take it as 0 or 1.
        NPVariant b;
        BOOLEAN_TO_NPVARIANT(true, b);
        EXPECT_FALSE(host().setProperty(object, name, b)) << name;
    }
    // The fields behind the properties, by their own types.
    host().setProperty(object, "ErrorCode", doubleVariant(-2.7));
    EXPECT_EQ(object->EventParam().ErrorCode, -2);
    host().setProperty(object, "Processed", doubleVariant(-1));
    // The field is unsigned, so -1 wraps to 0xFFFFFFFF, although the property itself reads back as
    // -1.
    EXPECT_EQ(object->EventParam().uProcessed, 0xFFFFFFFFu);
}

TEST_F(EventObjectTest, TextsStoreBytesAndReadUpToNul)
{
    for (const char* name : kTexts) {
        // The two bytes after the v are one non-ASCII character in UTF-8. They must come back
        // unchanged, and the refused integer below must leave them in place.
        EXPECT_TRUE(host().setProperty(object, name, nphost::stringVariant("v\xC3\xA4"))) << name;
        EXPECT_EQ(read(name).stringValue, "v\xC3\xA4") << name;
        EXPECT_FALSE(host().setProperty(object, name, nphost::int32Variant(3))) << name;
        EXPECT_EQ(read(name).stringValue, "v\xC3\xA4") << name;
    }
    // A path is cut at its first NUL when stored; the other texts keep their
    // bytes and read up to the NUL.
    ASSERT_TRUE(host().setProperty(object, "Path", bytesVariant("/a\0b", 4)));
    EXPECT_EQ(object->EventParam().Path, "/a");
    EXPECT_EQ(read("Path").stringValue, "/a");
    ASSERT_TRUE(host().setProperty(object, "SvrKey", bytesVariant("k\0x", 3)));
    // The expected value needs its explicit length, because a plain literal would end at the NUL
    // and compare as "k".
    EXPECT_EQ(object->EventParam().SvrKey, std::string("k\0x", 3));
    EXPECT_EQ(read("SvrKey").stringValue, "k");
}

TEST_F(EventObjectTest, UnknownNamesAndClean)
{
    EXPECT_TRUE(host().hasMethod(object, "Clean"));
    EXPECT_FALSE(host().hasMethod(object, "Path"));
    // Clean is reported as a property as well as a method, yet reading or setting it as one fails
    // below.
    EXPECT_TRUE(host().hasProperty(object, "Clean"));
    for (const char* name : kNumbers)
        EXPECT_TRUE(host().hasProperty(object, name));
    EXPECT_TRUE(host().hasProperty(object, "UserData"));
    // Names are matched with their case.
    EXPECT_FALSE(host().hasProperty(object, "clean"));

    NPVariant v;
    EXPECT_FALSE(host().getProperty(object, "Clean", &v));
    EXPECT_FALSE(host().getProperty(object, "Nope", &v));
    EXPECT_FALSE(host().setProperty(object, "Nope", nphost::int32Variant(1)));
    EXPECT_FALSE(host().setProperty(object, "Clean", nphost::int32Variant(1)));
    EXPECT_FALSE(host().invoke(object, "Path", {}, &v));

    // Everything gets a value other than its empty one first, so a field that Clean skipped would
    // show up in the checks below.
    for (const char* name : kNumbers)
        host().setProperty(object, name, nphost::int32Variant(9));
    for (const char* name : kTexts)
        host().setProperty(object, name, nphost::stringVariant("t"));
    host().setProperty(object, "UserData", nphost::stringVariant("u"));
    // Clean answers true and leaves the result as it was.
    NPVariant result = nphost::int32Variant(77);
    // The class's invoke is called directly so that the result variant can be filled beforehand;
    // the 77 shows that it was not written to.
    EXPECT_TRUE(object->_class->invoke(object, host().identifier("Clean"), nullptr, 0, &result));
    EXPECT_EQ(result.type, NPVariantType_Int32);
    EXPECT_EQ(result.value.intValue, 77);
    for (const char* name : kNumbers)
        EXPECT_EQ(readInt(name), 0) << name;
    for (const char* name : kTexts)
        EXPECT_EQ(read(name).stringValue, "") << name;
    EXPECT_EQ(read("UserData").type, NPVariantType_Null);
}

TEST_F(EventObjectTest, UserDataObjectKeepsExactCounts)
{
    // The reference from creation belongs to the test and is given back in the last line; the
    // counts below are that one plus those taken through UserData.
    nphost::PageCallback* page = host().createPageCallback();
    ASSERT_EQ(page->referenceCount, 1u);
    ASSERT_TRUE(host().setProperty(object, "UserData", nphost::objectVariant(page)));
    EXPECT_EQ(page->referenceCount, 2u);  // the record's copy

    NPVariant got;
    ASSERT_TRUE(host().getProperty(object, "UserData", &got));
    ASSERT_EQ(got.type, NPVariantType_Object);
    EXPECT_EQ(got.value.objectValue, page);
    EXPECT_EQ(page->referenceCount, 3u);  // one more for the caller
    host().releaseVariant(&got);
    EXPECT_EQ(page->referenceCount, 2u);

    // Copies of the record share one holder.
    {
        // Together with the object's own record there are now three records, but the count stays
        // at 2 because the shared holder has a single reference to the page object.
        uploadEventParam_t a = object->EventParam();
        uploadEventParam_t b;
        b = a;
        const uploadEventParam_t& same = b;
        // An assignment that let go of the old value before taking the new one could lose it here,
        // where both are the same.
        b = same;  // self-assignment keeps the value
        EXPECT_EQ(page->referenceCount, 2u);
        EXPECT_EQ(b.UserData.Peek().value.objectValue, page);
    }
    EXPECT_EQ(page->referenceCount, 2u);

    // Replacing it releases the old value at once on the main thread.
    ASSERT_TRUE(host().setProperty(object, "UserData", nphost::stringVariant("text")));
    EXPECT_EQ(page->referenceCount, 1u);
    EXPECT_EQ(read("UserData").stringValue, "text");

    ASSERT_TRUE(host().setProperty(object, "UserData", nphost::objectVariant(page)));
    EXPECT_EQ(page->referenceCount, 2u);
    NPVariant ignored;
    // Clean must drop the reference held for UserData as well as empty the property.
    ASSERT_TRUE(host().invoke(object, "Clean", {}, &ignored));
    EXPECT_EQ(page->referenceCount, 1u);
    host().release(page);
}

TEST_F(EventObjectTest, UserDataStringFailsCleanlyWithoutMemory)
{
    ASSERT_TRUE(host().setProperty(object, "UserData", nphost::int32Variant(4)));
    // The next browser allocation fails, so the string cannot be stored. The setter must answer
    // false and leave the earlier 4 untouched, which means the old value may go only once the new
    // one is complete.
    host().failAllocations(1);
    EXPECT_FALSE(host().setProperty(object, "UserData", nphost::stringVariant("x")));
    EXPECT_EQ(read("UserData").intValue, 4);
}

TEST_F(EventObjectTest, ConstructGivesAnEmptyEventObject)
{
    // The source object gets a value other than 0 so that a constructed object that copied its
    // state would be noticed.
    host().setProperty(object, "EventType", nphost::int32Variant(3));
    NPVariant made;
    ASSERT_TRUE(host().table().construct(nullptr, object, nullptr, 0, &made));
    ASSERT_EQ(made.type, NPVariantType_Object);
    NPObject* other = made.value.objectValue;
    EXPECT_NE(other, object);
    EXPECT_EQ(other->_class, &CUploadEventParamObject::sCUploadEventParamObject_NPClass);
    // The single reference belongs to the variant, so releasing the variant below gives up the new
    // object.
    EXPECT_EQ(other->referenceCount, 1u);
    NPVariant type;
    ASSERT_TRUE(host().getProperty(other, "EventType", &type));
    EXPECT_EQ(type.value.intValue, 0);
    host().releaseVariant(&made);

    // When the browser cannot create the object, construct must answer false.
    host().failObjectCreation(1);
    EXPECT_FALSE(host().table().construct(nullptr, object, nullptr, 0, &made));
}

// --- The record across threads ---

TEST_F(EventObjectTest, LastCopyOnAWorkerIsReleasedOnTheMainThread)
{
    nphost::PageCallback* page = host().createPageCallback();
    auto* record = new uploadEventParam_t;
    ASSERT_TRUE(record->UserData.Set(zuntest::testInstance(), nphost::objectVariant(page)));
    // One reference is the test's and one is the record's; the copy made below adds none.
    EXPECT_EQ(page->referenceCount, 2u);

    auto* string = new uploadEventParam_t;
    ASSERT_TRUE(string->UserData.Set(zuntest::testInstance(), nphost::stringVariant("s")));

    // A worker takes copies, the main thread drops its own, the worker's
    // copies are the last: the browser must still be called on the main
    // thread only (the host reports any other call as a fault).
    uploadEventParam_t* copy = new uploadEventParam_t(*record);
    uploadEventParam_t* stringCopy = new uploadEventParam_t(*string);
    delete record;
    delete string;
    // Joining at once orders the worker's deletes before the checks that follow, so those read a
    // settled count.
    std::thread([&] {
        delete copy;
        delete stringCopy;
    }).join();
    EXPECT_EQ(page->referenceCount, 2u);  // not yet: waits for the main thread
    // Releases handed over by the worker are carried out here, on the main thread. The object's
    // count drops, and the string's memory goes back to the browser, as the allocation count
    // shows.
    host().runPending();
    EXPECT_EQ(page->referenceCount, 1u);
    EXPECT_EQ(host().outstandingAllocations(), 0u);
    host().release(page);
}

// The main thread keeps replacing the user data of a record while a worker copies that same record
// without a lock of its own, so UserData has to do the synchronising.
TEST_F(EventObjectTest, ReplacementRacesWithWorkerCopies)
{
    uploadEventParam_t record;
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    std::thread worker([&] {
        while (!stop.load()) {
            uploadEventParam_t copy = record;  // never a half-replaced value
            const NPVariant v = copy.UserData.Peek();
            // Null is allowed because the worker may copy the record before the first Set.
            if (v.type != NPVariantType_String && v.type != NPVariantType_Null)
                ADD_FAILURE() << "user data of type " << v.type;
            copies.fetch_add(1);
        }
    });
    const char* texts[] = {"one", "two", "three"};
    // The loop goes on until there have been both 3000 replacements and 1000 copies, so a worker
    // that starts late still overlaps with replacements.
    for (int i = 0; i < 3000 || copies.load() < 1000; ++i) {
        record.UserData.Set(zuntest::testInstance(), nphost::stringVariant(texts[i % 3]));
        // Draining on each round carries out the releases that fall to the worker when its copy is
        // the last one.
        host().runPending();
    }
    stop.store(true);
    worker.join();
    record.UserData.Reset();
}

TEST_F(EventObjectTest, InstanceGoneReleasesItsUserDataFirst)
{
    // A second instance that exists only in this test; user data set with its address belongs to
    // it and not to the test instance.
    NPP_t other{};
    nphost::PageCallback* page = host().createPageCallback();
    uploadEventParam_t mine, theirs;
    mine.UserData.Set(zuntest::testInstance(), nphost::objectVariant(page));
    theirs.UserData.Set(&other, nphost::objectVariant(page));
    uploadEventParam_t kept = theirs;
    // One for the test, one for mine and one for theirs; kept shares the holder of theirs.
    EXPECT_EQ(page->referenceCount, 3u);

    // This empties the value in each record that shares it, so theirs and kept both turn Null,
    // while the value set for the test instance stays.
    ReleaseInstanceUserData(&other);
    EXPECT_EQ(page->referenceCount, 2u);
    EXPECT_TRUE(theirs.UserData.IsNull());
    EXPECT_TRUE(kept.UserData.IsNull());
    EXPECT_EQ(mine.UserData.Peek().value.objectValue, page);

    // Nothing reaches the gone instance's value again.
    theirs.reset();
    kept.reset();
    EXPECT_EQ(page->referenceCount, 2u);
    mine.reset();
    EXPECT_EQ(page->referenceCount, 1u);

    // A release handed over by a worker is done at once when the instance
    // goes, not left for a main loop that runs after it has gone.
    auto* last = new uploadEventParam_t;
    last->UserData.Set(&other, nphost::objectVariant(page));
    std::thread([&] { delete last; }).join();
    // The worker's delete has only queued the release, so the reference still counts.
    EXPECT_EQ(page->referenceCount, 2u);
    ReleaseInstanceUserData(&other);
    EXPECT_EQ(page->referenceCount, 1u);
    host().release(page);
}

} // namespace
