// The plug-in installer on fixture bundles in the test's own folders.
#include "app/plugininstaller.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"

#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::string plist(const std::string& version, std::size_t padding = 0)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<!-- " +
           std::string(padding, 'x') + " -->\n<key>CFBundleShortVersionString</key>\n<string>" +
           version + "</string>\n</dict>\n</plist>\n";
}

void writeExecutable(const fs::path& path, const std::string& text)
{
    writeFile(path.string(), text);
    // Sets the mode outright, whatever the umask left, so the tests can compare against exactly
    // 0755.
    fs::permissions(path, fs::perms(0755));
}

// Reads the entry itself and does not follow a link; the mask leaves only the permission bits.
fs::perms mode(const fs::path& path)
{
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}

// Gives each test its own folder tree with a home and an application path. A test usually calls
// makeAppBundle() for the source, fakeInstalled() for an earlier installation, and then install().
// Changes to HOME or m_app must come before those calls, because they use the paths as they are at
// that moment.
class Installer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name together keep the folders of different tests apart.
        m_root = fs::path(testsupport::tmpDir()) / (std::string(info->test_suite_name()) + "." + info->name());
        // Clears what an earlier run left, so that no old bundle passes for an installed one.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        // The installer finds the plug-in folder through HOME, so this keeps its copying and
        // deleting inside the test's tree.
        setHome(m_root / "home");
        m_app = m_root / "build" / "Vorla.app";
    }

    void setHome(const fs::path& home)
    {
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        // Only the path is recorded; the folder is not created, so an installation into a fresh
        // home has to make it.
        m_plugins = home / ".mozilla" / "plugins";
    }

    // A bundle as the build assembles it, with a link inside each plug-in
    // and a resource that both the plug-in and the application carry.
    void makeAppBundle(bool withHvzun = true)
    {
        const fs::path c = m_app / "Contents";
        fs::create_directories(c / "MacOS");
        writeExecutable(c / "MacOS" / "Vorla", "#!/bin/sh\necho main\n");
        fs::create_directories(c / "Frameworks");
        writeFile((c / "Frameworks" / "libQt6Core.so.6").string(), "qtcore");
        // The link target is relative, so a copy that keeps links as links still resolves inside
        // its new folder.
        fs::create_symlink("libQt6Core.so.6", c / "Frameworks" / "libQt6Core.so");
        fs::create_directories(c / "Resources");
        writeFile((c / "Resources" / "camera.wav").string(), "RIFF");
        writeFile((c / "Resources" / "Vorla_en_US.qm").string(), "qm");
        writeFile((c / "Resources" / "shared.txt").string(), "from the application");

        const fs::path parlen = c / "PlugIns" / "Parlen.plugin" / "Contents";
        fs::create_directories(parlen / "MacOS");
        fs::create_directories(parlen / "Resources");
        // This is the version that installed bundles are measured against in the tests below.
        writeFile((parlen / "Info.plist").string(), plist("1.0.0.0"));
        writeExecutable(parlen / "MacOS" / "libParlen.so", "parlen");
        writeFile((parlen / "Resources" / "shared.txt").string(), "from the plug-in");
        writeFile((parlen / "Resources" / "parlen.txt").string(), "plug-in only");

        if (!withHvzun)
            return;
        const fs::path hvzun = c / "PlugIns" / "hvzun.plugin" / "Contents";
        fs::create_directories(hvzun / "MacOS");
        // Deliberately differs from the mail-page bundle's version, so a version read from the
        // wrong bundle would show.
        writeFile((hvzun / "Info.plist").string(), plist("1.0.0.3"));
        writeExecutable(hvzun / "MacOS" / "libhvzun.so", "hvzun");
        writeFile((hvzun / "MacOS" / "libnspr4.so.0d").string(), "nspr");
        fs::create_symlink("libnspr4.so.0d", hvzun / "MacOS" / "libnspr4.so");
    }

    // An installed mail-page bundle of some version, with a marker file
    // that only a reinstallation removes, and an installed upload bundle.
    void fakeInstalled(const std::string& plistText, bool withHvzun = true)
    {
        // Writes only what the decision to reinstall depends on: no libraries and no links beside
        // the bundles. A test that later finds those knows that install() made them.
        const fs::path c = m_plugins / "Parlen.plugin" / "Contents";
        fs::create_directories(c);
        writeFile((c / "Info.plist").string(), plistText);
        writeFile((c / "marker").string(), "old");
        if (withHvzun)
            fs::create_directories(m_plugins / "hvzun.plugin" / "Contents");
    }

    // The marker vanishes only when the whole bundle is replaced. The answer is also true when no
    // bundle is there at all, so it means something only after fakeInstalled().
    bool reinstalled() const { return !fs::exists(m_plugins / "Parlen.plugin" / "Contents" / "marker"); }

    void install() { installPlugins(QString::fromStdString(m_app.string())); }

    fs::path m_root, m_app, m_plugins;
};

TEST_F(Installer, InstallsBothBundlesWithProgramFrameworksAndResourcesThenRemovesThem)
{
    makeAppBundle();
    testsupport::LogCapture log("installer_install");
    EXPECT_FALSE(isPluginInstalled());
    install();
    // One line covers the whole run, although two bundles are installed.
    EXPECT_EQ(log.count("install plugin["), 1u);
    ASSERT_TRUE(isPluginInstalled());

    const fs::path parlen = m_plugins / "Parlen.plugin" / "Contents";
    // The application's main program is copied into the mail-page bundle, next to the plug-in
    // library.
    EXPECT_EQ(readFile((parlen / "MacOS" / "Vorla").string()), "#!/bin/sh\necho main\n");
    EXPECT_EQ(mode(parlen / "MacOS" / "Vorla"), fs::perms(0755));
    // Asks the system whether this user may run the file, beyond the mode bits compared above.
    EXPECT_EQ(::access((parlen / "MacOS" / "Vorla").c_str(), X_OK), 0);
    EXPECT_EQ(mode(parlen / "MacOS" / "libParlen.so"), fs::perms(0755));
    EXPECT_EQ(readFile((parlen / "Frameworks" / "libQt6Core.so.6").string()), "qtcore");
    // Links must arrive as links with their target text unchanged, not as second copies of the
    // library.
    ASSERT_TRUE(fs::is_symlink(parlen / "Frameworks" / "libQt6Core.so"));
    EXPECT_EQ(fs::read_symlink(parlen / "Frameworks" / "libQt6Core.so"), "libQt6Core.so.6");
    // Resources are merged; the application's file wins a name clash.
    EXPECT_EQ(readFile((parlen / "Resources" / "shared.txt").string()), "from the application");
    EXPECT_EQ(readFile((parlen / "Resources" / "parlen.txt").string()), "plug-in only");
    EXPECT_TRUE(fs::exists(parlen / "Resources" / "camera.wav"));
    EXPECT_TRUE(fs::exists(parlen / "Resources" / "Vorla_en_US.qm"));
    EXPECT_STREQ(getPluginVersion(), "1.0.0.0");

    const fs::path hvzun = m_plugins / "hvzun.plugin" / "Contents" / "MacOS";
    ASSERT_TRUE(fs::is_symlink(hvzun / "libnspr4.so"));
    EXPECT_EQ(fs::read_symlink(hvzun / "libnspr4.so"), "libnspr4.so.0d");
    // Reading through the link proves that its target exists in the new place too.
    EXPECT_EQ(readFile((hvzun / "libnspr4.so").string()), "nspr");

    // A browser scanning the folder finds the libraries through the links.
    for (const char* lib : {"libParlen.so", "libhvzun.so"}) {
        // is_symlink looks at the link itself and is_regular_file at what it leads to; together
        // they rule out both a plain copy and a dangling link.
        ASSERT_TRUE(fs::is_symlink(m_plugins / lib)) << lib;
        EXPECT_TRUE(fs::is_regular_file(m_plugins / lib)) << lib;
        // A relative target stays valid when the plug-in folder is moved as a whole.
        EXPECT_EQ(fs::read_symlink(m_plugins / lib).is_relative(), true) << lib;
    }
    EXPECT_EQ(readFile((m_plugins / "libParlen.so").string()), "parlen");

    writeFile((m_plugins / "other-plugin.so").string(), "not ours");
    uninstallPlugins();
    EXPECT_EQ(log.count("uninstall plugin["), 1u);
    EXPECT_FALSE(isPluginInstalled());
    // The link's own status is queried because fs::exists on the path follows links and would
    // report a leftover dangling link as absent.
    for (const char* name : {"Parlen.plugin", "hvzun.plugin", "libParlen.so", "libhvzun.so"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_plugins / name))) << name;
    EXPECT_EQ(readFile((m_plugins / "other-plugin.so").string()), "not ours");
}

TEST_F(Installer, InstalledVersionDecidesWhetherToReinstall)
{
    makeAppBundle();
    struct Case {
        const char* what;
        std::string plistText;
        bool reinstall;
        const char* versionRead;
    } cases[] = {
        {"same version", plist("1.0.0.0"), false, "1.0.0.0"},
        {"newer version", plist("1.0.0.10"), false, "1.0.0.10"},
        {"older version", plist("0.9.9.9"), true, "0.9.9.9"},
        {"older by the last part", plist("0.9.9.9.9"), true, "0.9.9.9.9"},
        {"key past byte 1023", plist("1.0.0.0", 1000), true, ""},
        {"end of the value at byte 1024", plist("1.0.0.0", 884), true, ""},
        {"end of the value at byte 1023", plist("1.0.0.0", 883), false, "1.0.0.0"},
        {"no version key", "<plist><dict></dict></plist>", true, ""},
        {"long version is cut", plist("1.0.0.0" + std::string(40, '9')), false,
         "1.0.0.0999999999999999999999999"},
    };
    for (const Case& c : cases) {
        // Each case starts without the result of the previous one, which may have been a full
        // installation.
        fs::remove_all(m_plugins);
        fakeInstalled(c.plistText);
        // Must be read before install(), which may replace the Info.plist under test.
        EXPECT_STREQ(getPluginVersion(), c.versionRead) << c.what;
        testsupport::LogCapture log("installer_versions");
        install();
        EXPECT_EQ(reinstalled(), c.reinstall) << c.what;
        EXPECT_EQ(log.count("install plugin["), c.reinstall ? 1u : 0u) << c.what;
    }
}

TEST_F(Installer, VersionIsReadAfreshAtEveryCall)
{
    makeAppBundle();
    fakeInstalled(plist("1.0.0.0"));
    EXPECT_STREQ(getPluginVersion(), "1.0.0.0");
    // The bundle loses its Info.plist: no stale version may keep it.
    fs::remove(m_plugins / "Parlen.plugin" / "Contents" / "Info.plist");
    // An empty version ranks below the carried one, so the install() that follows replaces the
    // bundle.
    EXPECT_STREQ(getPluginVersion(), "");
    install();
    EXPECT_TRUE(reinstalled());
    fs::remove_all(m_plugins);
    EXPECT_STREQ(getPluginVersion(), "");
}

TEST_F(Installer, MissingCarriedBundleLeavesInstalledPlugInsAlone)
{
    // Without the mail-page bundle nothing installed is touched.
    makeAppBundle();
    fs::remove_all(m_app / "Contents" / "PlugIns" / "Parlen.plugin");
    // The installed version is older, so by version alone it would be replaced; only the lack of a
    // source bundle keeps it.
    fakeInstalled(plist("0.9.9.9"));
    fs::create_directories(m_plugins / "hvzun.plugin");
    {
        testsupport::LogCapture log("installer_missing_parlen");
        install();
        EXPECT_FALSE(reinstalled());
        EXPECT_TRUE(fs::exists(m_plugins / "hvzun.plugin"));
        EXPECT_EQ(log.count("carries no Parlen.plugin"), 1u);
        EXPECT_EQ(log.count("install plugin["), 0u);
    }

    // Nor does an application path that names nothing.
    installPlugins(QString());
    // The empty path above and this missing folder must both end before anything is removed.
    installPlugins(QString::fromStdString((m_root / "nowhere.app").string()));
    EXPECT_FALSE(reinstalled());
}

TEST_F(Installer, ABuildWithoutTheUploadBundleInstallsTheMailPageBundleAndKeepsTheInstalledUploadOne)
{
    makeAppBundle(false);
    // Here the older version does lead to a reinstallation, as the mail-page bundle is carried.
    fakeInstalled(plist("0.9.9.9"));
    fs::create_directories(m_plugins / "hvzun.plugin" / "Contents");
    // A marker in the upload bundle as well tells keeping it from replacing it.
    writeFile((m_plugins / "hvzun.plugin" / "Contents" / "marker").string(), "old");
    testsupport::LogCapture log("installer_missing_hvzun");
    install();
    EXPECT_TRUE(reinstalled());
    EXPECT_TRUE(fs::exists(m_plugins / "Parlen.plugin" / "Contents" / "MacOS" / "Vorla"));
    EXPECT_TRUE(fs::exists(m_plugins / "hvzun.plugin" / "Contents" / "marker"));
    // No library link is made for a bundle the build does not carry. The check does not follow
    // links, so a dangling one would fail it too.
    EXPECT_FALSE(fs::is_symlink(m_plugins / "libhvzun.so"));
    EXPECT_EQ(log.count("carries no hvzun.plugin"), 1u);
}

// A current mail-page plug-in without the upload one (installed by a build
// that did not carry it): a build that carries both adds the upload
// plug-in and leaves the mail-page one as it is.
TEST_F(Installer, ACurrentMailPagePlugInWithoutTheUploadOneGetsIt)
{
    makeAppBundle();
    fakeInstalled(plist("1.0.0.0"), false);
    {
        testsupport::LogCapture log("installer_adds_hvzun");
        install();
        // The version is current, so only the absent upload bundle is added; each bundle is
        // decided on separately.
        EXPECT_FALSE(reinstalled());
        EXPECT_EQ(readFile((m_plugins / "hvzun.plugin" / "Contents" / "MacOS" / "libhvzun.so").string()),
                  "hvzun");
        EXPECT_TRUE(fs::is_symlink(m_plugins / "libhvzun.so"));
        EXPECT_TRUE(fs::is_regular_file(m_plugins / "libhvzun.so"));
        EXPECT_EQ(log.count("install plugin["), 1u);
    }
    // Both there and current: nothing to do.
    testsupport::LogCapture log("installer_both_current");
    // The marker in the mail-page bundle is still there, yet this run must log no installation.
    install();
    EXPECT_EQ(log.count("install plugin["), 0u);
}

// A FIFO planted as the installed Info.plist is no version and hangs nothing.
TEST_F(Installer, AFifoAsTheInstalledInfoPlistIsNoVersion)
{
    makeAppBundle();
    fakeInstalled(plist("1.0.0.0"));
    const fs::path info = m_plugins / "Parlen.plugin" / "Contents" / "Info.plist";
    fs::remove(info);
    ASSERT_EQ(::mkfifo(info.c_str(), 0600), 0);
    // The read runs on its own thread because a plain open of a FIFO for reading waits for a
    // writer and would block the test itself. The result is turned into a std::string there, so
    // nothing depends on the returned pointer afterwards.
    std::promise<std::string> read;
    std::future<std::string> version = read.get_future();
    std::thread reader([&] { read.set_value(getPluginVersion()); });
    const bool byItself = version.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!byItself) {
        // Release the open that hangs (a writer comes and goes: the reader
        // then sees the end), so the test ends with its failure.
        ::close(::open(info.c_str(), O_WRONLY | O_NONBLOCK));
        // Waits for the released reader to deliver its result before the join.
        version.wait();
    }
    // Must come before the ASSERT below, which returns from the test on failure: the thread uses
    // locals by reference, and destroying a joinable std::thread ends the process.
    reader.join();
    ASSERT_TRUE(byItself) << "reading the version hangs on a FIFO";
    EXPECT_EQ(version.get(), "");
    install();
    EXPECT_TRUE(reinstalled());
    // The carried Info.plist has taken the FIFO's place, so the version can be read again.
    EXPECT_STREQ(getPluginVersion(), "1.0.0.0");
}

TEST_F(Installer, LoneUploadBundleSurvivesUninstallAndIsReplacedByInstall)
{
    makeAppBundle();
    fs::create_directories(m_plugins / "hvzun.plugin" / "Contents");
    writeFile((m_plugins / "hvzun.plugin" / "Contents" / "marker").string(), "old");
    // Without the mail-page bundle nothing counts as installed, so the removal leaves the upload
    // bundle alone.
    uninstallPlugins();
    EXPECT_TRUE(fs::exists(m_plugins / "hvzun.plugin" / "Contents" / "marker"));
    install();
    // The old bundle is replaced, not merged with the new one, hence the marker is gone.
    EXPECT_FALSE(fs::exists(m_plugins / "hvzun.plugin" / "Contents" / "marker"));
    EXPECT_TRUE(fs::exists(m_plugins / "hvzun.plugin" / "Contents" / "MacOS" / "libhvzun.so"));
}

TEST_F(Installer, HomeAndApplicationPathsWithQuotesBlanksAndNonAsciiLetters)
{
    // Quotes, blanks, a dollar sign and backquotes all mean something to a shell; here they must
    // remain plain parts of a file name. This call replaces the home chosen in SetUp.
    setHome(m_root / "Zoë's \"home\" $HOME `x` 名前");
    // Set before makeAppBundle(), which builds the bundle under m_app.
    m_app = m_root / "it's a build; rm -rf ~" / "Vorla.app";
    makeAppBundle();
    install();
    ASSERT_TRUE(isPluginInstalled());
    EXPECT_TRUE(fs::is_regular_file(m_plugins / "Parlen.plugin" / "Contents" / "MacOS" / "Vorla"));
    EXPECT_TRUE(fs::is_regular_file(m_plugins / "libhvzun.so"));
    EXPECT_STREQ(getPluginVersion(), "1.0.0.0");
    uninstallPlugins();
    EXPECT_FALSE(fs::exists(m_plugins / "Parlen.plugin"));
    EXPECT_FALSE(fs::exists(m_plugins / "hvzun.plugin"));
    // Removal works on the plug-in folder only and leaves the application's own bundle intact.
    EXPECT_TRUE(fs::exists(m_app / "Contents" / "MacOS" / "Vorla"));
}

TEST_F(Installer, RemovalNeverFollowsLinks)
{
    makeAppBundle();
    // The plug-in folder itself is a link to a folder elsewhere.
    const fs::path elsewhere = m_root / "elsewhere";
    fs::create_directories(elsewhere);
    writeFile((elsewhere / "someone-else.so").string(), "keep");
    // Creates only the parent, so that the link can take the place of the plug-in folder itself.
    fs::create_directories(m_plugins.parent_path());
    fs::create_directory_symlink(elsewhere, m_plugins);
    install();
    ASSERT_TRUE(fs::is_directory(elsewhere / "Parlen.plugin"));

    // Links inside the installed bundles point at folders outside.
    const fs::path outside = m_root / "outside";
    fs::create_directories(outside / "deep");
    writeFile((outside / "deep" / "precious").string(), "keep");
    // One link leads to a folder and the next to a file, since a removal could wrongly follow
    // either kind.
    fs::create_directory_symlink(outside, elsewhere / "Parlen.plugin" / "Contents" / "shared");
    fs::create_symlink(outside / "deep" / "precious",
                       elsewhere / "hvzun.plugin" / "Contents" / "MacOS" / "precious");
    // A read-only folder in a bundle is still removed.
    fs::create_directories(elsewhere / "hvzun.plugin" / "Contents" / "ro");
    fs::permissions(elsewhere / "hvzun.plugin" / "Contents" / "ro", fs::perms(0555));

    uninstallPlugins();
    EXPECT_FALSE(fs::exists(elsewhere / "Parlen.plugin"));
    EXPECT_FALSE(fs::exists(elsewhere / "hvzun.plugin"));
    // Removal goes through the folder link to reach the bundles but keeps the link.
    EXPECT_TRUE(fs::is_symlink(m_plugins));
    EXPECT_EQ(readFile((elsewhere / "someone-else.so").string()), "keep");
    // Both planted links led to this file, so it survives only if neither was followed.
    EXPECT_EQ(readFile((outside / "deep" / "precious").string()), "keep");

    // An installed bundle that is itself a link is unlinked, not emptied.
    const fs::path ownCopy = m_root / "own-copy" / "Parlen.plugin";
    fs::create_directories(ownCopy / "Contents");
    writeFile((ownCopy / "Contents" / "Info.plist").string(), plist("0.1"));
    fs::create_directory_symlink(ownCopy, m_plugins / "Parlen.plugin");
    // A linked bundle counts as installed, which makes the uninstall below act on it.
    ASSERT_TRUE(isPluginInstalled());
    uninstallPlugins();
    // Looks for the link itself, while the next check shows that the folder it pointed to keeps
    // its content.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_plugins / "Parlen.plugin")));
    EXPECT_TRUE(fs::exists(ownCopy / "Contents" / "Info.plist"));
}

}  // namespace
