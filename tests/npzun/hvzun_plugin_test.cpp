// The built libhvzun.so, loaded from its bundle by the test browser as a
// browser loads it: its exports and entry points, the instance handlers,
// the plug-in object's property and method tables, the file size, and the
// modeless chooser through a stand-in program, also across instances that
// end while it is open.
#include "tests/npzun/hvzun_page.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

namespace {

using hvzuntest::doubleVariant;
using hvzuntest::host;
using hvzuntest::nullVariant;
using hvzuntest::Page;
using hvzuntest::plugin;
using nphost::int32Variant;
using nphost::objectVariant;
using nphost::RecordedValue;
using nphost::stringVariant;

// The name and the description both answer this text, and the bundle's property list has to
// contain it as well.
const char kName[] = "Halvane ZUN Plug-in";

class HvzunPlugin : public hvzuntest::HvzunTest {};

// --- Exports and entry points ---

TEST_F(HvzunPlugin, ExportsOnlyTheEntryPoints)
{
    int status = -1;
    const std::string symbols =
        testsupport::capture({"nm", "-D", "--defined-only", plugin().path()}, &status);
    ASSERT_EQ(status, 0);
    std::set<std::string> exported;
    // For a defined symbol nm prints address, type and name, which the loop reads as three words.
    // Undefined symbols have no address and would shift the words, which is why they are left out
    // of the listing.
    std::istringstream lines(symbols);
    for (std::string address, type, name; lines >> address >> type >> name;)
        exported.insert(name);
    // The sets must be equal, so a helper function or library symbol that becomes visible by
    // accident fails the test just as a missing entry point does.
    EXPECT_EQ(exported, (std::set<std::string>{"NP_GetEntryPoints", "NP_GetMIMEDescription",
                                               "NP_GetValue", "NP_Initialize", "NP_Shutdown"}));
}

TEST_F(HvzunPlugin, MimeTypeAndNameWithoutAnInstance)
{
    // The three parts are type, file extensions and description. The middle one is empty, so the
    // plug-in claims no extension.
    EXPECT_STREQ(plugin().NP_GetMIMEDescription(), "application/hvzun::Halvane zun plugin");
    for (const NPPVariable variable : {NPPVpluginNameString, NPPVpluginDescriptionString}) {
        const char* text = nullptr;
        EXPECT_EQ(plugin().NP_GetValue(nullptr, variable, &text), NPERR_NO_ERROR);
        EXPECT_STREQ(text, kName);
    }
    NPObject* object = nullptr;
    // The name can be told without an instance, but the scriptable object belongs to one, so this
    // request is refused and the pointer stays null.
    EXPECT_EQ(plugin().NP_GetValue(nullptr, NPPVpluginScriptableNPObject, &object),
              NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(object, nullptr);
    // The bundle tells the same to a browser that reads its property list.
    const std::string plist = testsupport::readFile(
        plugin().path().substr(0, plugin().path().rfind("/MacOS/")) + "/Info.plist");
    // The list lies beside the MacOS directory that holds the library, so the path is cut before
    // its last "/MacOS/".
    EXPECT_NE(plist.find("<key>application/hvzun</key>"), std::string::npos);
    EXPECT_NE(plist.find(std::string("<string>") + kName + "</string>"), std::string::npos);
    EXPECT_NE(plist.find("<string>libhvzun.so</string>"), std::string::npos);
}

TEST_F(HvzunPlugin, PluginTableSizesAndSlots)
{
    EXPECT_EQ(plugin().NP_GetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);

    NPPluginFuncs small;
    std::memset(&small, 0, sizeof small);
    // One byte short of the smallest size accepted below. A refused table must stay as it was,
    // here all zero.
    small.size = 119;
    EXPECT_EQ(plugin().NP_GetEntryPoints(&small), NPERR_INVALID_FUNCTABLE_ERROR);
    EXPECT_EQ(small.version, 0);
    EXPECT_EQ(small.newp, nullptr);

    NPPluginFuncs table;
    std::memset(&table, 0, sizeof table);
    // With 8-byte pointers this covers the table exactly up to setvalue: 8 bytes for size, version
    // and padding, then 14 slots of 8 bytes, 8 + 112 = 120. A browser with such a table has no
    // room for later slots.
    table.size = 120;
    // A made-up address that is not called. It stands in the first slot behind setvalue, so a
    // plug-in that fills the table beyond the stated size would overwrite it.
    auto* const sentinel = reinterpret_cast<NPP_GotFocusPtr>(0x1234);
    table.gotfocus = sentinel;
    table.javaClass = reinterpret_cast<void*>(0x99);
    ASSERT_EQ(plugin().NP_GetEntryPoints(&table), NPERR_NO_ERROR);
    EXPECT_EQ(table.size, 120);
    EXPECT_EQ(table.version, 22);
    for (const void* slot :
         {(void*)table.newp, (void*)table.destroy, (void*)table.setwindow, (void*)table.newstream,
          (void*)table.destroystream, (void*)table.asfile, (void*)table.writeready,
          (void*)table.write, (void*)table.print, (void*)table.event, (void*)table.urlnotify,
          (void*)table.getvalue, (void*)table.setvalue})
        EXPECT_NE(slot, nullptr);
    // Was set to a non-null value above, so null here shows that the slot was written and not
    // skipped.
    EXPECT_EQ(table.javaClass, nullptr);
    EXPECT_EQ(table.gotfocus, sentinel) << "a slot after setvalue was written";
    EXPECT_EQ(table.newp, plugin().pluginFuncs.newp);
}

// The browser's table is checked before anything is kept: a refused table
// leaves the plug-in working with the one it had.
TEST_F(HvzunPlugin, BrowserTableGates)
{
    EXPECT_EQ(plugin().NP_Initialize(nullptr, nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    NPNetscapeFuncs other = host().table();
    // The upper byte of the version is the major version, so this table claims major version 1. It
    // is refused for that before its size could matter, as the size is unchanged.
    other.version = 0x0100;
    EXPECT_EQ(plugin().NP_Initialize(&other, nullptr), NPERR_INCOMPATIBLE_VERSION_ERROR);
    other = host().table();
    other.size = 391;
    other.memalloc = nullptr;  // would crash the plug-in if it were kept
    EXPECT_EQ(plugin().NP_Initialize(&other, nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    {
        Page page;
        // The answer is a string in browser memory, so this call needs a working memalloc. It
        // succeeds only if the refused tables left the earlier one in place.
        EXPECT_EQ(page.callString("GetFileSize", {stringVariant("/no/such/file")}), "-1");
    }

    // The two-argument form Linux browsers call fills the plug-in's table.
    NPPluginFuncs table;
    std::memset(&table, 0, sizeof table);
    table.size = sizeof table;
    // The browser table handed over is the one already in use, so later tests go on with the same
    // functions.
    EXPECT_EQ(plugin().NP_Initialize(&host().table(), &table), NPERR_NO_ERROR);
    EXPECT_EQ(table.newp, plugin().pluginFuncs.newp);
    EXPECT_EQ(table.version, 22);
}

TEST_F(HvzunPlugin, HandlersRefuseANullInstance)
{
    const NPPluginFuncs& f = plugin().pluginFuncs;
    // The handlers take a writable char pointer, so this is an array and not a literal.
    char mime[] = "application/hvzun";
    NPWindow window{};
    NPStream stream{};
    const char* text = nullptr;
    EXPECT_EQ(f.newp(mime, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr),
              NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(f.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(f.setwindow(nullptr, &window), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(f.getvalue(nullptr, NPPVpluginNameString, &text), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(f.setvalue(nullptr, NPNVWindowNPObject, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(f.newstream(nullptr, mime, &stream, 0, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(f.destroystream(nullptr, &stream, 0), NPERR_INVALID_INSTANCE_ERROR);
    // These two answer byte counts when an instance is given. Without one they return the error
    // code as the number.
    EXPECT_EQ(f.writeready(nullptr, &stream), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(f.write(nullptr, &stream, 0, 5, mime), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(f.event(nullptr, nullptr), 0);
    // These handlers return nothing, so getting past the three calls without a crash is the whole
    // check.
    f.asfile(nullptr, &stream, nullptr);
    f.urlnotify(nullptr, nullptr, 0, nullptr);
    f.print(nullptr, nullptr);
}

TEST_F(HvzunPlugin, InstanceHandlers)
{
    Page page;
    nphost::PluginInstance& instance = page.instance();
    const NPPluginFuncs& f = plugin().pluginFuncs;
    for (const NPPVariable variable : {NPPVpluginNameString, NPPVpluginDescriptionString}) {
        const char* text = nullptr;
        EXPECT_EQ(instance.getValue(variable, &text), NPERR_NO_ERROR);
        EXPECT_STREQ(text, kName);
    }
    int other = 0;
    // A variable the plug-in does not support is an error even with a valid instance.
    EXPECT_EQ(instance.getValue(NPPVpluginNeedsXEmbed, &other), NPERR_GENERIC_ERROR);

    // The same object on every request, with one more reference each time.
    const uint32_t before = page.object()->referenceCount;
    NPObject* again = instance.scriptableObject();
    EXPECT_EQ(again, page.object());
    EXPECT_EQ(page.object()->referenceCount, before + 1);
    NPObject* third = instance.scriptableObject();
    EXPECT_EQ(third, page.object());
    EXPECT_EQ(page.object()->referenceCount, before + 2);
    // The receiver owns the reference that comes with each request. Without these two releases the
    // object would outlive the page and TearDown would report it.
    host().release(again);
    host().release(third);

    // No window structure at all is an error, while a structure without a platform window, as in
    // the next line, is accepted.
    EXPECT_EQ(f.setwindow(page.npp(), nullptr), NPERR_GENERIC_ERROR);
    EXPECT_EQ(instance.setWindow(nullptr), NPERR_NO_ERROR);  // no platform window: nothing
    EXPECT_EQ(instance.setWindow(reinterpret_cast<void*>(0x4242)), NPERR_NO_ERROR);
    EXPECT_EQ(f.setvalue(page.npp(), NPNVWindowNPObject, nullptr), NPERR_NO_ERROR);

    char mime[] = "text/plain";
    char data[5] = "data";
    NPStream stream{};
    EXPECT_EQ(f.newstream(page.npp(), mime, &stream, 0, nullptr), NPERR_NO_ERROR);
    // The plug-in does nothing that can be seen with stream data, but it offers room for a large
    // block and reports all 4 bytes as taken, so a browser can finish the stream normally.
    EXPECT_EQ(f.writeready(page.npp(), &stream), 0x0FFFFFFF);
    EXPECT_EQ(f.write(page.npp(), &stream, 0, 4, data), 4);
    EXPECT_EQ(f.destroystream(page.npp(), &stream, 0), NPERR_NO_ERROR);
    EXPECT_EQ(f.event(page.npp(), nullptr), 0);
}

// --- Properties ---

TEST_F(HvzunPlugin, PropertyTable)
{
    Page page;
    struct Default {
        const char* name;
        int32_t value;
    };
    for (const Default& d :
         {Default{"TimeOut", 30000}, Default{"BreakSize", 0}, Default{"RetryTime", 3},
          Default{"RetrySpan", 500}, Default{"BlockSize", 1048576},
          Default{"MaxConcurrentUploadNum", 10}}) {
        // The same checks run for each name, so a failure needs the name to tell which property it
        // was.
        SCOPED_TRACE(d.name);
        EXPECT_TRUE(host().hasProperty(page.object(), d.name));
        const RecordedValue v = page.get(d.name);
        EXPECT_EQ(v.type, NPVariantType_Int32);
        EXPECT_EQ(v.intValue, d.value);
    }
    RecordedValue v = page.get("Version");
    EXPECT_EQ(v.type, NPVariantType_String);
    EXPECT_EQ(v.stringValue, "1.0.0.3");
    EXPECT_TRUE(v.stringInBrowserMemory && v.stringTerminated);
    EXPECT_EQ(page.get("Comments").stringValue, "build 2011.09.13 21:13");
    EXPECT_EQ(page.get("OnEvent").type, NPVariantType_Null);

    // A number is stored truncated; out-of-range numbers are held to the
    // 32-bit range, NaN and other types are refused and keep the value.
    struct Set {
        NPVariant value;
        bool stored;
        int32_t after;
    };
    // The rows run in order on one property, and the last column is the value read back after the
    // attempt, stored or not. So the string "7" is refused and leaves the 2 that came from 2.9.
    // Large numbers stop at the limits here: 1e12 gives 2147483647 and is not wrapped as in
    // CHelper::NPVariant_ToInt32.
    const Set sets[] = {
        {doubleVariant(2.9), true, 2},
        {stringVariant("7"), false, 2},
        {int32Variant(-5), true, -5},
        {doubleVariant(-2.7), true, -2},
        {doubleVariant(1e12), true, 2147483647},
        {doubleVariant(-1e12), true, INT32_MIN},
        {doubleVariant(INFINITY), true, 2147483647},
        {doubleVariant(NAN), false, 2147483647},
        {nullVariant(), false, 2147483647},
        {int32Variant(45000), true, 45000},
    };
    for (const Set& s : sets) {
        EXPECT_EQ(page.set("TimeOut", s.value), s.stored);
        EXPECT_EQ(page.get("TimeOut").intValue, s.after);
    }
    EXPECT_TRUE(page.set("BlockSize", doubleVariant(65536.5)));
    EXPECT_EQ(page.get("BlockSize").intValue, 65536);

    // Read-only and unknown names, and "OnEvent" only as an object.
    for (const char* name : {"Version", "Comments", "EventParam", "NoSuchProperty"})
        EXPECT_FALSE(page.set(name, stringVariant("x"))) << name;
    // An unknown name must be denied when asked for, read and set. "FileSign" is a method and must
    // not show up as a property.
    EXPECT_FALSE(host().hasProperty(page.object(), "NoSuchProperty"));
    EXPECT_FALSE(host().hasProperty(page.object(), "FileSign"));
    EXPECT_FALSE(page.readable("NoSuchProperty"));
    EXPECT_EQ(page.get("Version").stringValue, "1.0.0.3");
    // Null is refused like the other types, so a page cannot take its handler away by assigning
    // null.
    EXPECT_FALSE(page.set("OnEvent", nullVariant()));
    EXPECT_FALSE(page.set("OnEvent", stringVariant("function(){}")));
    ASSERT_TRUE(page.listen());
    v = page.get("OnEvent");
    EXPECT_EQ(v.type, NPVariantType_Object);
    EXPECT_EQ(v.objectValue, page.onEvent());
    // Setting the same function again keeps it alive.
    ASSERT_TRUE(page.listen());
    EXPECT_TRUE(host().isLive(page.onEvent()));

    // "EventParam" before any event: an empty event object.
    NPVariant event;
    // Reading the property hands over a reference to the event object, which is given back at the
    // end of the test after its fields were read.
    ASSERT_TRUE(host().getProperty(page.object(), "EventParam", &event));
    ASSERT_EQ(event.type, NPVariantType_Object);
    const hvzuntest::Event e = hvzuntest::readEvent(event.value.objectValue);
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(e.path, "");
    EXPECT_EQ(e.userData.type, NPVariantType_Null);
    host().releaseVariant(&event);
}

// The page's `new` on the object gives another plug-in object with the
// defaults, which goes with the instance.
TEST_F(HvzunPlugin, ConstructMakesAnotherObject)
{
    Page page;
    NPVariant made;
    // Set to Void first, so the type check below cannot pass on leftover memory.
    VOID_TO_NPVARIANT(made);
    ASSERT_TRUE(host().table().construct(page.npp(), page.object(), nullptr, 0, &made));
    ASSERT_EQ(made.type, NPVariantType_Object);
    EXPECT_NE(made.value.objectValue, page.object());
    NPVariant timeout;
    ASSERT_TRUE(host().getProperty(made.value.objectValue, "TimeOut", &timeout));
    EXPECT_EQ(timeout.value.intValue, 30000);
    // This drops only the page's reference. If the plug-in kept one of its own beyond the
    // instance, TearDown would find the object alive.
    host().releaseVariant(&made);
}

// --- Methods ---

TEST_F(HvzunPlugin, MethodTableRefusesWrongArguments)
{
    Page page;
    for (const char* name :
         {"FileSign", "UploadFile", "ResumeFile", "Mail_CreateFile", "Mail_GetResumeInfo",
          "Mail_UpdateProgress", "StopUpload", "ResumeFileLocal", "ReleaseLocal",
          "GetLocalIDbyUserData", "UserDatabyLocalID", "GetFileSize", "SelectFiles",
          "SelectFilesAsync", "IsSupportUrlDlg", "TestFunc"})
        EXPECT_TRUE(host().hasMethod(page.object(), name)) << name;
    // Properties and methods are separate tables, so a property name is no method. Names are also
    // compared with their case, which is why "fileSign" is unknown.
    EXPECT_FALSE(host().hasMethod(page.object(), "TimeOut"));
    EXPECT_FALSE(host().hasMethod(page.object(), "fileSign"));

    const NPVariant s = stringVariant("x"), n = int32Variant(1), o = objectVariant(page.onEvent());
    const NPVariant u = nullVariant();
    struct Call {
        const char* method;
        std::vector<NPVariant> args;
    };
    // The rows cover a wrong type, too few arguments and too many. "UploadFile" takes a string, a
    // number, four strings and a value of any type: its first row has a string in place of the
    // port, its second a number in place of the path. The seven arguments of the last "ResumeFile"
    // row lack the number before the user data.
    const Call wrong[] = {
        {"FileSign", {n, u}},
        {"FileSign", {s}},
        {"FileSign", {s, u, u}},
        {"UploadFile", {s, s, s, s, s, s, u}},
        {"UploadFile", {s, n, s, s, s, n, u}},
        {"ResumeFile", {s, n, s, s, s, s, s, u}},
        {"ResumeFile", {s, n, s, s, s, s, u}},
        {"Mail_CreateFile", {s, s, s, s, n, s, s, s, s, u}},
        {"Mail_CreateFile", {n, s, s, s, n, s, s, s, s}},
        {"Mail_GetResumeInfo", {n, s, s, s, n, n, u}},
        {"Mail_UpdateProgress", {n, s, s, s, n, s, n, s, u}},
        {"StopUpload", {s}},
        {"StopUpload", {}},
        {"ResumeFileLocal", {u}},
        {"ReleaseLocal", {n, n}},
        {"GetLocalIDbyUserData", {u, n}},
        {"UserDatabyLocalID", {s}},
        {"UserDatabyLocalID", {n, u, u}},
        {"GetFileSize", {n}},
        {"SelectFiles", {s}},
        {"SelectFilesAsync", {o, s}},
        {"SelectFilesAsync", {o}},
        {"IsSupportUrlDlg", {n}},
        {"TestFunc", {u}},
        {"NoSuchMethod", {}},
    };
    for (const Call& c : wrong)
        EXPECT_TRUE(page.fails(c.method, c.args)) << c.method << " with " << c.args.size();

    EXPECT_EQ(page.callInt("IsSupportUrlDlg", {}), 0);
    EXPECT_EQ(page.callValue("TestFunc", {}).type, NPVariantType_Void);
    EXPECT_EQ(page.callString("SelectFiles", {o}), "");
    // No upload was started, so this local id is unknown. Releasing it answers 0, stopping or
    // resuming it answers -1, and its user data is Void. None of these is a failed call, unlike
    // the wrong arguments above.
    EXPECT_EQ(page.callInt("ReleaseLocal", {int32Variant(4242)}), 0);
    EXPECT_EQ(page.callInt("StopUpload", {int32Variant(4242)}), -1);
    EXPECT_EQ(page.callInt("ResumeFileLocal", {int32Variant(4242)}), -1);
    EXPECT_EQ(page.callValue("UserDatabyLocalID", {int32Variant(4242)}).type, NPVariantType_Void);
    // The answer 0 means that no upload carries this user data.
    EXPECT_EQ(page.callInt("GetLocalIDbyUserData", {s, stringVariant("TestFunc")}), 0);
}

// Numbers outside what they stand for start nothing: ports outside
// 1-65535, NaN and Doubles beyond 32 bits answer -1 as a failed start.
TEST_F(HvzunPlugin, NumbersOutOfRangeStartNothing)
{
    Page page;
    // The page listens from the start, so an upload that began in spite of its answer would leave
    // an event for the check at the end.
    ASSERT_TRUE(page.listen());
    // The file exists and is readable, so a refusal below comes from the number and not from the
    // path.
    const std::string file = testsupport::tmpDir() + "/ten";
    testsupport::writeFile(file, "0123456789");
    const NPVariant s = stringVariant("x"), path = stringVariant(file.c_str()), u = nullVariant();
    const NPVariant host127 = stringVariant("127.0.0.1"), key = stringVariant("0a0b");
    // 65536 is the first number above the range and would become 0 if it were cut to 16 bits. 0.5
    // is above zero but truncates to port 0, and 1e10 does not fit an Int32 at all.
    for (const NPVariant port : {int32Variant(0), int32Variant(65536), int32Variant(-80),
                                 doubleVariant(NAN), doubleVariant(1e10), doubleVariant(0.5)}) {
        EXPECT_EQ(page.callInt("UploadFile", {host127, port, key, key, s, path, u}), -1);
        EXPECT_EQ(page.callInt("Mail_CreateFile",
                               {int32Variant(1), s, s, host127, port, path, s, s, s, u}),
                  -1);
        EXPECT_EQ(page.callInt("Mail_GetResumeInfo", {int32Variant(1), s, s, host127, port, s, u}),
                  -1);
        EXPECT_EQ(page.callInt("Mail_UpdateProgress", {int32Variant(1), s, s, host127, port, s,
                                                       int32Variant(1), int32Variant(2), u}),
                  -1);
    }
    // The two large numbers lie outside -2147483648 to 2147483647. Wrapping 5e9 would give
    // 5000000000 - 4294967296 = 705032704, which looks like a valid offset or id, so such
    // arguments are refused and not converted.
    for (const NPVariant bad : {doubleVariant(NAN), doubleVariant(-3e9), doubleVariant(5e9)}) {
        EXPECT_EQ(
            page.callInt("ResumeFile", {host127, int32Variant(80), key, key, s, path, bad, u}), -1);
        EXPECT_EQ(page.callInt("Mail_CreateFile",
                               {bad, s, s, host127, int32Variant(80), path, s, s, s, u}),
                  -1);
        EXPECT_EQ(
            page.callInt("Mail_UpdateProgress", {int32Variant(1), s, s, host127, int32Variant(80),
                                                 s, bad, int32Variant(2), u}),
            -1);
        // An id that is out of range gets the same answers as the unknown id 4242 in the test
        // before.
        EXPECT_EQ(page.callInt("StopUpload", {bad}), -1);
        EXPECT_EQ(page.callInt("ReleaseLocal", {bad}), 0);
    }
    // An upload server that would change the request's target is refused.
    for (const char* server : {"127.0.0.1/evil", "a b", "127.0.0.1\r\nX: y", "user@host"})
        EXPECT_EQ(page.callInt("UploadFile",
                               {stringVariant(server), int32Variant(80), key, key, s, path, u}),
                  -1)
            << server;
    // Events are delivered by the browser's loop, so it has to run for a while before an empty
    // list means anything.
    settle(100);
    EXPECT_TRUE(page.events().empty());
}

TEST_F(HvzunPlugin, FileSizes)
{
    Page page;
    const std::string dir = testsupport::tmpDir();
    testsupport::writeFile(dir + "/ten", "0123456789");
    testsupport::writeFile(dir + "/empty", "");
    // A sparse file beyond 4 GiB: its 64-bit size.
    const std::string big = dir + "/big";
    testsupport::writeFile(big, "");
    // Extends the file without writing the data. The size is above 2^32 = 4294967296, so a 32-bit
    // size would come out as 705032704.
    ASSERT_EQ(truncate(big.c_str(), 5000000000LL), 0);
    struct Case {
        std::string path;
        // A string, as in the plug-in's answer, because 5000000000 does not fit an Int32.
        const char* size;
    };
    for (const Case& c : {Case{dir + "/ten", "10"}, Case{dir + "/empty", "0"},
                          Case{big, "5000000000"}, Case{dir + "/missing", "-1"},
                          Case{std::string(dir + "/ten").append(1, '\0').append("x"), "10"}}) {
        NPVariant arg;
        // Passes the full length, so the last path reaches the plug-in with its NUL inside. It is
        // cut there and names the file "ten", hence the size 10. A conversion from a C string
        // would have lost the NUL before the call.
        STRINGN_TO_NPVARIANT(c.path.data(), static_cast<uint32_t>(c.path.size()), arg);
        EXPECT_EQ(page.callString("GetFileSize", {arg}), c.size) << c.path;
    }
}

// --- The modeless chooser, through a stand-in program ---

class HvzunChooser : public hvzuntest::HvzunTest {
protected:
    void SetUp() override
    {
        HvzunTest::SetUp();
        m_pids = testsupport::tmpDir() + "/chooser.pids";
        m_answer = testsupport::tmpDir() + "/chooser.answer";
        // Files left by an earlier test would count as choosers already started, or as an answer
        // already given.
        unlink(m_pids.c_str());
        unlink(m_answer.c_str());
        // The chooser program inherits the environment, which is how it learns both paths. The
        // tests count on finding its process id in the first file and on it waiting for the
        // second.
        setenv("CHOOSER_PIDS", m_pids.c_str(), 1);
        setenv("CHOOSER_ANSWER", m_answer.c_str(), 1);
        setenv("VORLA_FILE_CHOOSER", VORLA_SOURCE_DIR "/tests/npzun/chooser_standin.sh", 1);
    }

    // The open chooser answers (a file appears whole, by rename).
    void answer(const std::string& text)
    {
        // The part file lies in the same directory, because a rename replaces its target in one
        // step only within one file system.
        testsupport::writeFile(m_answer + ".part", text);
        ASSERT_EQ(rename((m_answer + ".part").c_str(), m_answer.c_str()), 0);
    }
    // Needed before another chooser opens, which would otherwise find the old answer and finish at
    // once.
    void resetAnswer() { unlink(m_answer.c_str()); }

    // The stand-ins started so far.
    std::vector<pid_t> started()
    {
        std::vector<pid_t> pids;
        std::istringstream in(testsupport::readFile(m_pids));
        // The ids are listed in the order of the starts, so index 1 is the second chooser of a
        // test. The list is not cleared between choosers, and waitStarted() therefore takes the
        // total so far.
        for (pid_t p; in >> p;)
            pids.push_back(p);
        return pids;
    }
    bool waitStarted(size_t n)
    {
        // Polls while the browser's loop runs, so the plug-in can go on working during the wait.
        return runUntil([&] { return started().size() >= n; }, 10000);
    }
    static bool running(pid_t pid)
    {
        const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
        // The line reads "id (name) state", and the name may itself contain a parenthesis, so the
        // last one is looked for. In "123 (sh) Z 1" the text from there starts with ") Z": the
        // process has ended and only waits to be collected, which counts as gone. An empty text
        // means there is no such process.
        const size_t close = stat.rfind(')');
        return !stat.empty() && close != std::string::npos && stat.compare(close, 3, ") Z") != 0;
    }
    bool waitGone(pid_t pid)
    {
        return runUntil([&] { return !running(pid); }, 10000);
    }

    static std::vector<std::string> answers(nphost::PageCallback* c)
    {
        // Gathers the first argument of every call and checks on the way that it is the only one
        // and a String, so the tests can compare plain lists.
        std::vector<std::string> out;
        for (const auto& call : c->calls) {
            EXPECT_EQ(call.size(), 1u);
            if (!call.empty()) {
                EXPECT_EQ(call[0].type, NPVariantType_String);
                out.push_back(call[0].stringValue);
            }
        }
        return out;
    }

    std::string m_pids, m_answer;
};

TEST_F(HvzunChooser, AnswersChosenPathsOrEmptyOnCancel)
{
    Page page;
    nphost::PageCallback* done = page.callback();
    // The first argument has to be an object, but the answer goes only to the second.
    const NPVariant ignored = objectVariant(page.onEvent());
    EXPECT_EQ(page.callValue("SelectFilesAsync", {ignored, objectVariant(done)}).type,
              NPVariantType_Void);
    ASSERT_TRUE(waitStarted(1));
    settle(50);
    EXPECT_TRUE(done->calls.empty()) << "answered before the user chose";
    answer("a\nb\n");
    ASSERT_TRUE(runUntil([&] { return !done->calls.empty(); }));
    // The chooser ends its lines with a line feed, while the page gets a carriage return and line
    // feed after each path.
    EXPECT_EQ(answers(done), (std::vector<std::string>{"a\r\nb\r\n"}));

    resetAnswer();
    page.callValue("SelectFilesAsync", {ignored, objectVariant(done)});
    ASSERT_TRUE(waitStarted(2));
    answer("cancel");
    ASSERT_TRUE(runUntil([&] { return done->calls.size() == 2; }));
    // The cancel arrives as one more call with an empty string, so a page can tell that the
    // chooser has closed.
    EXPECT_EQ(answers(done), (std::vector<std::string>{"a\r\nb\r\n", ""}));
    EXPECT_TRUE(waitGone(started()[1]));
}

// One chooser per process: a second request, from any object, answers ""
// at once, and the open chooser later answers its own request.
TEST_F(HvzunChooser, SecondRequestAnswersEmptyAtOnce)
{
    Page first, second;
    nphost::PageCallback* firstDone = first.callback();
    nphost::PageCallback* secondDone = second.callback();
    const NPVariant ignored = objectVariant(first.onEvent());
    first.callValue("SelectFilesAsync", {ignored, objectVariant(firstDone)});
    ASSERT_TRUE(waitStarted(1));
    second.callValue("SelectFilesAsync", {ignored, objectVariant(secondDone)});
    // The browser's loop has not run since the request, so this answer can only have come from
    // inside the call.
    EXPECT_EQ(answers(secondDone), (std::vector<std::string>{""})) << "not answered at once";
    // The page that owns the open chooser is refused in the same way, and its first request stays
    // pending with its own callback.
    first.callValue("SelectFilesAsync", {ignored, objectVariant(secondDone)});
    EXPECT_EQ(secondDone->calls.size(), 2u);
    answer("/tmp/one\n");
    ASSERT_TRUE(runUntil([&] { return !firstDone->calls.empty(); }));
    EXPECT_EQ(answers(firstDone), (std::vector<std::string>{"/tmp/one\r\n"}));
    // The refused requests must not have started a program either.
    EXPECT_EQ(started().size(), 1u);
}

// An instance that ends with its chooser open: the chooser is ended, the
// page is never called, and nothing of the instance is used afterwards,
// also when the browser frees every object of the instance at once. Ending
// another instance leaves the open chooser alone.
TEST_F(HvzunChooser, InstanceEndsWithItsChooserOpen)
{
    host().freeObjectsAtDestroy(true);
    // Held by pointer so the page can go in the middle of the test. The callback belongs to it,
    // which is why the last check on it comes before the reset.
    auto owner = std::make_unique<Page>();
    nphost::PageCallback* done = owner->callback();
    owner->callValue("SelectFilesAsync", {objectVariant(done), objectVariant(done)});
    ASSERT_TRUE(waitStarted(1));
    const pid_t chooser = started()[0];

    {
        Page other;  // ends while the first instance's chooser is open
        nphost::PageCallback* otherDone = other.callback();
        // This request is refused, so the page owns no chooser, and its end just below must not
        // close the one that belongs to the first page.
        other.callValue("SelectFilesAsync", {objectVariant(otherDone), objectVariant(otherDone)});
        EXPECT_EQ(answers(otherDone), (std::vector<std::string>{""}));
    }
    // Gives a wrongly sent end signal time to take effect before the process is checked.
    settle(100);
    EXPECT_TRUE(running(chooser)) << "another instance's end closed the chooser";

    owner->destroyHolding();
    EXPECT_TRUE(waitGone(chooser)) << "the chooser outlived its instance";
    // Written only after the chooser is gone. Running the loop afterwards gives a leftover watcher
    // or posted answer the chance to show itself as a call.
    answer("/tmp/late\n");
    settle(200);
    EXPECT_TRUE(done->calls.empty()) << "the page of a gone instance was called";
    owner.reset();

    // The next chooser opens and answers as usual.
    resetAnswer();
    Page next;
    nphost::PageCallback* nextDone = next.callback();
    next.callValue("SelectFilesAsync", {objectVariant(nextDone), objectVariant(nextDone)});
    // The first chooser is still listed, so two entries mean that a new one was started. It also
    // shows that ending the instance freed the process-wide place for the next request.
    ASSERT_TRUE(waitStarted(2));
    answer("/tmp/next\n");
    ASSERT_TRUE(runUntil([&] { return !nextDone->calls.empty(); }));
    EXPECT_EQ(answers(nextDone), (std::vector<std::string>{"/tmp/next\r\n"}));
}

// A chooser that cannot be run answers like a cancelled one.
TEST_F(HvzunChooser, MissingChooserAnswersEmpty)
{
    // Replaces the path set by SetUp for this test only, as TearDown removes the variable again.
    setenv("VORLA_FILE_CHOOSER", "/no/such/chooser", 1);
    Page page;
    nphost::PageCallback* done = page.callback();
    page.callValue("SelectFilesAsync", {objectVariant(done), objectVariant(done)});
    // Waits with the loop running, so the test accepts an answer given inside the call as well as
    // one posted later. The next check then asks for exactly one empty string.
    ASSERT_TRUE(runUntil([&] { return !done->calls.empty(); }));
    EXPECT_EQ(answers(done), (std::vector<std::string>{""}));
}

}  // namespace
