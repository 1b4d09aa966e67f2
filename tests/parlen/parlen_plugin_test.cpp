// The built libParlen.so, loaded from its bundle by the test browser as a
// browser loads it: entry points, instance handlers, the main object, the
// log file and the crash handler.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/npapi/host.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

extern char** environ;

namespace {

using nphost::BrowserHost;
using nphost::PluginInstance;
using nphost::PluginLibrary;
using testsupport::exists;
using testsupport::filesIn;
using testsupport::makeFolders;
using testsupport::readFile;

const char kMime[] = "application/x-halvane-parlen";

std::string parlenPath()
{
    return nphost::bundledPlugin("Parlen.plugin", "libParlen.so");
}

// Each test gets a home and data folder of its own, so the plug-in's log
// folder starts out missing.
class ParlenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string folder = testsupport::makeTempFolder("parlen");
        ASSERT_FALSE(folder.empty());
        useHome(folder);
        ASSERT_TRUE(plugin->loaded()) << plugin->error();
    }

    void useHome(const std::string& folder)
    {
        home = folder;
        dataHome = home + "/.local/share";
        ASSERT_TRUE(makeFolders(dataHome));
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        logFolder = dataHome + "/Vorla/log/";
    }
    void TearDown() override
    {
        host.runPending();
        const auto faults = host.faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
    }

    void start() { ASSERT_EQ(plugin->start(host), NPERR_NO_ERROR); }

    BrowserHost host;
    std::unique_ptr<PluginLibrary> plugin = std::make_unique<PluginLibrary>(parlenPath());
    std::string home;
    std::string dataHome;
    std::string logFolder;
};

TEST_F(ParlenTest, ExportsOnlyTheFiveEntryPoints)
{
    EXPECT_STREQ(plugin->NP_GetMIMEDescription(), "application/x-halvane-parlen::Parlen plugin");
    EXPECT_NE(plugin->NP_Initialize, nullptr);
    EXPECT_NE(plugin->NP_GetEntryPoints, nullptr);
    EXPECT_NE(plugin->NP_GetValue, nullptr);
    EXPECT_NE(plugin->NP_Shutdown, nullptr);
    for (const char* hidden : {"NPN_MemAlloc", "NPNFuncs", "logger", "NPP_New", "saveBrowserFuncs"})
        EXPECT_EQ(plugin->symbol(hidden), nullptr) << hidden;

    // The dynamic symbol table defines nothing else.
    std::set<std::string> defined;
    std::istringstream table(testsupport::capture({"nm", "-D", "--defined-only", parlenPath()}));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            defined.insert(name);
    }
    EXPECT_EQ(defined, (std::set<std::string>{"NP_GetEntryPoints", "NP_GetMIMEDescription",
                                              "NP_GetValue", "NP_Initialize", "NP_Shutdown"}));
}

TEST_F(ParlenTest, BundleDeclaresVersionAndMimeType)
{
    const std::string plist =
        readFile(std::string(VORLA_BUNDLE_DIR) + "/Contents/PlugIns/Parlen.plugin/Contents/Info.plist");
    EXPECT_NE(plist.find("<key>CFBundleShortVersionString</key>\n\t<string>1.0.0.0</string>"),
              std::string::npos);
    EXPECT_NE(plist.find("<key>application/x-halvane-parlen</key>"), std::string::npos);
    EXPECT_NE(plist.find("<string>Parlen plugin</string>"), std::string::npos);
}

TEST_F(ParlenTest, InitializeChecksTheBrowserTable)
{
    NPNetscapeFuncs newer = host.table();
    newer.version = 0x0100 | NP_VERSION_MINOR;
    NPNetscapeFuncs small = host.table();
    small.size = 391;
    EXPECT_EQ(plugin->NP_Initialize(nullptr, nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    EXPECT_EQ(plugin->NP_Initialize(&newer, nullptr), NPERR_INCOMPATIBLE_VERSION_ERROR);
    EXPECT_EQ(plugin->NP_Initialize(&small, nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    EXPECT_EQ(plugin->NP_Initialize(&host.table(), nullptr), NPERR_NO_ERROR);
    // None of these made the log folder: only NP_GetEntryPoints does.
    EXPECT_FALSE(exists(dataHome + "/Vorla"));
    EXPECT_EQ(plugin->NP_Shutdown(), NPERR_NO_ERROR);
}

TEST_F(ParlenTest, EntryPointsRefuseASmallTableWithoutSideEffects)
{
    ASSERT_EQ(plugin->NP_Initialize(&host.table(), nullptr), NPERR_NO_ERROR);
    NPPluginFuncs funcs;
    std::memset(&funcs, 0, sizeof funcs);
    funcs.size = 119;
    EXPECT_EQ(plugin->NP_GetEntryPoints(&funcs), NPERR_INVALID_FUNCTABLE_ERROR);
    EXPECT_EQ(plugin->NP_GetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    EXPECT_EQ(funcs.newp, nullptr);
    EXPECT_FALSE(exists(dataHome + "/Vorla"));
    EXPECT_FALSE(exists(logFolder + "Parlen_plugin.log"));

    // 120 bytes are enough; the size and the later slots stay as they were.
    funcs.size = 120;
    NPP_GotFocusPtr marker = [](NPP, NPFocusDirection) -> NPBool { return 0; };
    funcs.gotfocus = marker;
    ASSERT_EQ(plugin->NP_GetEntryPoints(&funcs), NPERR_NO_ERROR);
    EXPECT_EQ(funcs.size, 120);
    EXPECT_EQ(funcs.version, 22);
    EXPECT_NE(funcs.newp, nullptr);
    EXPECT_NE(funcs.setvalue, nullptr);
    EXPECT_EQ(funcs.javaClass, nullptr);
    EXPECT_EQ(funcs.gotfocus, marker);
    EXPECT_EQ(plugin->NP_Shutdown(), NPERR_NO_ERROR);
}

TEST_F(ParlenTest, LoadMakesTheLogFolderAndAnEmptyLog)
{
    start();
    ASSERT_TRUE(exists(logFolder + "Parlen_plugin.log"));
    {
        PluginInstance instance(*plugin, kMime);
        ASSERT_EQ(instance.newResult(), NPERR_NO_ERROR);
        NPObject* main = instance.scriptableObject();
        NPVariant result;
        ASSERT_TRUE(host.invoke(main, "CreateUploader", {}, &result));
        host.releaseVariant(&result);
        host.release(main);
    }
    EXPECT_EQ(readFile(logFolder + "Parlen_plugin.log"), "");
}

TEST_F(ParlenTest, LogFolderUnderAHomeWithShellCharacters)
{
    useHome(home + "/my home; $(touch x) 'q' `y` &");
    start();
    EXPECT_TRUE(exists(logFolder + "Parlen_plugin.log"));
    EXPECT_FALSE(exists("x"));
}

TEST_F(ParlenTest, TwoTableInitializeFillsThePluginTable)
{
    NPPluginFuncs funcs;
    std::memset(&funcs, 0, sizeof funcs);
    funcs.size = sizeof funcs;
    ASSERT_EQ(plugin->NP_Initialize(&host.table(), &funcs), NPERR_NO_ERROR);
    EXPECT_EQ(funcs.version, 22);
    EXPECT_NE(funcs.newp, nullptr);
    EXPECT_NE(funcs.getvalue, nullptr);
    EXPECT_TRUE(exists(logFolder + "Parlen_plugin.log"));
    funcs.size = 100;
    EXPECT_EQ(plugin->NP_Initialize(&host.table(), &funcs), NPERR_INVALID_FUNCTABLE_ERROR);
    EXPECT_EQ(plugin->NP_Shutdown(), NPERR_NO_ERROR);
}

TEST_F(ParlenTest, NameDescriptionAndOtherValues)
{
    start();
    PluginInstance instance(*plugin, kMime);
    for (NPPVariable variable : {NPPVpluginNameString, NPPVpluginDescriptionString}) {
        const char* text = nullptr;
        ASSERT_EQ(instance.getValue(variable, &text), NPERR_NO_ERROR);
        EXPECT_STREQ(text, "Parlen plugin");
    }
    void* value = nullptr;
    EXPECT_EQ(instance.getValue(NPPVpluginNeedsXEmbed, &value), NPERR_GENERIC_ERROR);
    EXPECT_EQ(plugin->pluginFuncs.getvalue(nullptr, NPPVpluginNameString, &value),
              NPERR_INVALID_INSTANCE_ERROR);
    // Without an instance, as Linux browsers ask, the answer is the same as
    // NPP_GetValue's.
    EXPECT_EQ(plugin->NP_GetValue(nullptr, NPPVpluginNameString, &value),
              NPERR_INVALID_INSTANCE_ERROR);
    NPP_t bare{};
    EXPECT_EQ(plugin->pluginFuncs.getvalue(&bare, NPPVpluginNameString, &value), NPERR_GENERIC_ERROR);
}

TEST_F(ParlenTest, MainObjectIsCachedPerInstance)
{
    start();
    PluginInstance instance(*plugin, kMime);
    NPObject* first = instance.scriptableObject();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->referenceCount, 2u);  // the instance's and ours
    NPObject* second = instance.scriptableObject();
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->referenceCount, 3u);
    EXPECT_EQ(host.callCount("NPN_CreateObject"), 1u);

    EXPECT_TRUE(host.hasMethod(first, "CreateUploader"));
    EXPECT_TRUE(host.hasMethod(first, "CreateScreenCapture"));
    for (const char* other : {"DoCapture", "createuploader", "Version", ""})
        EXPECT_FALSE(host.hasMethod(first, other)) << other;
    EXPECT_FALSE(host.hasProperty(first, "CreateUploader"));

    // A second instance has a main object of its own.
    PluginInstance another(*plugin, kMime);
    NPObject* other = another.scriptableObject();
    EXPECT_NE(other, first);
    host.release(other);

    // Destroying the instance gives back its reference; ours keep it alive.
    host.release(second);
    ASSERT_EQ(instance.destroy(), NPERR_NO_ERROR);
    ASSERT_TRUE(host.isLive(first));
    EXPECT_EQ(first->referenceCount, 1u);
    host.release(first);
    EXPECT_FALSE(host.isLive(first));
}

TEST_F(ParlenTest, FactoriesAnswerNewObjectsThePageOwns)
{
    start();
    PluginInstance instance(*plugin, kMime);
    NPObject* main = instance.scriptableObject();
    for (const char* factory : {"CreateUploader", "CreateScreenCapture"}) {
        NPVariant a, b;
        ASSERT_TRUE(host.invoke(main, factory, {nphost::int32Variant(1), nphost::stringVariant("x")}, &a));
        ASSERT_TRUE(host.invoke(main, factory, {}, &b));
        ASSERT_EQ(a.type, NPVariantType_Object) << factory;
        ASSERT_EQ(b.type, NPVariantType_Object) << factory;
        NPObject* made = a.value.objectValue;
        EXPECT_NE(made, b.value.objectValue);
        // The page's reference is the only one: its release frees the object.
        EXPECT_EQ(made->referenceCount, 1u) << factory;
        host.releaseVariant(&a);
        host.releaseVariant(&b);
        EXPECT_FALSE(host.isLive(made)) << factory;
    }
    host.release(main);
}

TEST_F(ParlenTest, FailedCreationAnswersVoidAndLogsNoCount)
{
    start();
    PluginInstance instance(*plugin, kMime, {{"data-log-file", "factory.log"}});
    NPObject* main = instance.scriptableObject();
    for (const char* factory : {"CreateUploader", "CreateScreenCapture"}) {
        host.failObjectCreation(1);
        NPVariant result;
        EXPECT_TRUE(host.invoke(main, factory, {}, &result)) << factory;
        EXPECT_EQ(result.type, NPVariantType_Void) << factory;
    }
    host.release(main);
    const std::string log = readFile(logFolder + "factory.log");
    EXPECT_NE(log.find("CreateUploader ["), std::string::npos);
    EXPECT_NE(log.find("failed"), std::string::npos);
    for (const char* factory : {"CreateUploader [", "CreateScreenCapture ["}) {
        const size_t at = log.find(factory);
        ASSERT_NE(at, std::string::npos);
        const std::string rest = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(rest.find("failed"), std::string::npos) << rest;
    }
}

TEST_F(ParlenTest, LogFileAttributeStaysInTheLogFolder)
{
    start();
    {
        PluginInstance instance(*plugin, kMime, {{"data-log-file", "../../x/evil.log"}});
        NPObject* main = instance.scriptableObject();
        host.release(main);
    }
    const std::string log = readFile(logFolder + "evil.log");
    EXPECT_NE(log.find("CMainScriptablePluginObject refCount"), std::string::npos) << log;
    EXPECT_FALSE(exists(dataHome + "/x"));
    EXPECT_FALSE(exists(dataHome + "/Vorla/x"));
    EXPECT_EQ(readFile(logFolder + "Parlen_plugin.log"), "");
}

TEST_F(ParlenTest, LogFileAttributeSkipsUnusableValues)
{
    start();
    {
        PluginInstance instance(*plugin, kMime,
                                {{"width", "1"},
                                 {"data-log-file", ""},
                                 {"data-log-file", "folder/"},
                                 {"data-log-file", ".."},
                                 {"data-log-file", "second.log"},
                                 {"data-log-file", "third.log"}});
    }
    EXPECT_NE(readFile(logFolder + "second.log").find("NPP_New"), std::string::npos);
    EXPECT_FALSE(exists(logFolder + "third.log"));
}

TEST_F(ParlenTest, SetWindowAndStreamHandlers)
{
    start();
    const NPPluginFuncs& f = plugin->pluginFuncs;
    PluginInstance instance(*plugin, kMime);
    NPWindow window{};
    EXPECT_EQ(f.setwindow(nullptr, &window), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(f.setwindow(instance.npp(), nullptr), NPERR_GENERIC_ERROR);
    NPP_t bare{};
    EXPECT_EQ(f.setwindow(&bare, &window), NPERR_GENERIC_ERROR);
    EXPECT_EQ(instance.setWindow(nullptr), NPERR_NO_ERROR);  // no native window yet
    int nativeWindow = 0;
    EXPECT_EQ(instance.setWindow(&nativeWindow), NPERR_NO_ERROR);
    EXPECT_EQ(instance.setWindow(&nativeWindow), NPERR_NO_ERROR);

    NPStream stream{};
    char data[] = "abc";
    uint16_t type = NP_NORMAL;
    char mime[] = "text/plain";
    EXPECT_EQ(f.newstream(instance.npp(), mime, &stream, 0, &type), NPERR_NO_ERROR);
    EXPECT_EQ(f.writeready(instance.npp(), &stream), 0x0FFFFFFF);
    EXPECT_EQ(f.write(instance.npp(), &stream, 0, 3, data), 3);
    EXPECT_EQ(f.destroystream(instance.npp(), &stream, NPRES_DONE), NPERR_NO_ERROR);
    EXPECT_EQ(f.setvalue(instance.npp(), NPNVisOfflineBool, nullptr), NPERR_NO_ERROR);
    EXPECT_EQ(f.event(instance.npp(), nullptr), 0);
    for (NPError r : {f.newstream(nullptr, mime, &stream, 0, &type),
                      f.destroystream(nullptr, &stream, NPRES_DONE),
                      static_cast<NPError>(f.writeready(nullptr, &stream)),
                      static_cast<NPError>(f.write(nullptr, &stream, 0, 3, data)),
                      f.setvalue(nullptr, NPNVisOfflineBool, nullptr),
                      f.destroy(nullptr, nullptr)})
        EXPECT_EQ(r, NPERR_INVALID_INSTANCE_ERROR);
    char* noNames[] = {nullptr};
    EXPECT_EQ(f.newp(mime, nullptr, NP_EMBED, 0, noNames, noNames, nullptr),
              NPERR_INVALID_INSTANCE_ERROR);
}

TEST_F(ParlenTest, LibraryStaysLoadedAfterTheBrowserLetsGo)
{
    {
        PluginLibrary second(parlenPath());
        ASSERT_TRUE(second.loaded());
        ASSERT_EQ(second.start(host), NPERR_NO_ERROR);
        EXPECT_EQ(second.shutdown(), NPERR_NO_ERROR);
    }
    plugin.reset();
    // Every handle of ours is closed; the library pinned itself.
    EXPECT_NE(dlopen(parlenPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// --- Crashes ---

struct ChildResult {
    bool signaled = false;
    int signal = 0;
    int exitCode = -1;
};

ChildResult runHost(const std::vector<std::string>& args)
{
    std::vector<std::string> words{NPAPI_HOST_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = testsupport::cStrings(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // A crash on purpose must reach the plug-in's handler: under
    // AddressSanitizer its own SEGV handler stays out of the way.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env.emplace_back(*e);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                  "handle_segv=0");
    std::vector<char*> envp = testsupport::cStrings(env);
    pid_t pid = 0;
    ChildResult result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        return result;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    result.signaled = WIFSIGNALED(status);
    result.signal = result.signaled ? WTERMSIG(status) : 0;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST_F(ParlenTest, CrashAfterLoadLeavesAReadableMinidump)
{
    const ChildResult child = runHost({"--crash", parlenPath()});
    // The plug-in wrote its dump and let the crash go on: the process still
    // dies of the signal.
    EXPECT_TRUE(child.signaled);
    EXPECT_EQ(child.signal, SIGSEGV);
    const auto dumps = filesIn(logFolder, ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    const std::string reportFile = home + "/stackwalk.txt";
    testsupport::run({MINIDUMP_STACKWALK, logFolder + dumps[0]}, "/dev/null", reportFile);
    const std::string report = readFile(reportFile);
    EXPECT_NE(report.find("Crash reason:  SIGSEGV"), std::string::npos) << report.substr(0, 2000);
}

TEST_F(ParlenTest, CrashReachesTheHandlerInstalledBefore)
{
    const ChildResult child = runHost({"--prior-handler", "--crash", parlenPath()});
    EXPECT_FALSE(child.signaled);
    EXPECT_EQ(child.exitCode, 42);  // the browser's own handler saw the crash
    EXPECT_EQ(filesIn(logFolder, ".dmp").size(), 1u);
}

TEST_F(ParlenTest, DriverRunsCleanly)
{
    const ChildResult child = runHost({"--attr", "data-log-file=driver.log", parlenPath()});
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_NE(readFile(logFolder + "driver.log").find("NPP_Destroy"), std::string::npos);
    EXPECT_TRUE(filesIn(logFolder, ".dmp").empty());
}

}  // namespace
