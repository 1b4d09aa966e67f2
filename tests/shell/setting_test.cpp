#include "shell/setting.h"

#include <gtest/gtest.h>

#include "tests/support/logcapture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <thread>

namespace {

class SettingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A default-constructed QSettings finds its store through these two names, so they must be
        // set before the clear below.
        QCoreApplication::setOrganizationName("halvane");
        QCoreApplication::setApplicationName("Halvane Screen Capture");
        QSettings().clear();
        QSettings().sync();
    }
};

// The first-run flag reads true while the object lives and is stored as false when it is destroyed
// with isService left at true.
TEST_F(SettingTest, EmptyStoreGivesDefaultsAndTheFirstTrayRunStoresFalse)
{
    {
        Setting s;
        EXPECT_EQ(s.hotkey(), "Meta+Ctrl+A");
        EXPECT_EQ(s.autoSavePath(), QDir::homePath() + "/Desktop");
        EXPECT_TRUE(s.isFirstRun());
        EXPECT_TRUE(s.playSound());
        EXPECT_TRUE(s.autoStart());
        EXPECT_TRUE(s.autoUpdate());
        EXPECT_TRUE(s.saveToClipboard());
        EXPECT_TRUE(s.commentVersion().isEmpty());
        EXPECT_EQ(s.lastShowUpdateTime(), 0);
        EXPECT_TRUE(s.isService);
        EXPECT_TRUE(s.autoInstallPlugin);
    }
    QSettings stored;
    EXPECT_FALSE(stored.value("firstrunapp").toBool());
    EXPECT_EQ(stored.value("hotkey").toString(), "Meta+Ctrl+A");
    // The exact count catches a key that is added to or lost from the saved set.
    EXPECT_EQ(stored.allKeys().size(), 9);
}

// The shortcut field's rule, applied when the file is read: a stored key
// that fails it is logged and the default is used.
TEST_F(SettingTest, AStoredHotKeyThatTheShortcutFieldWouldRefuseLoadsAsTheDefault)
{
    const struct {
        const char* stored;
        bool accepted;
    } cases[] = {
        {"Meta+Ctrl+A", true},
        {"Ctrl+Shift+F2", true},
        {"Alt+Meta+Space", true},
        {"Shift+Meta+9", true},
        {"a", false},              // a plain key, grabbed from every program
        {"F5", false},             // no modifier
        {"Ctrl+Shift", false},     // no main key
        {"Ctrl+A+B", false},       // two main keys
        {"Ctrl+Foo+A", false},     // a part the manager does not bind
        {"Meta+Ctrl+Return", false},  // not a name of the manager's
        {"Ctrl+C", false},         // the standard copy
        {"Ctrl+,", false},         // does not end with a letter or digit
        {"Num+Ctrl+1", false},     // a keypad key
    };
    for (const auto& c : cases) {
        QSettings().setValue("hotkey", c.stored);
        QSettings().sync();
        testsupport::LogCapture log("setting_hotkey");
        Setting s;
        s.isService = false;
        EXPECT_EQ(s.hotkey(), c.accepted ? QString(c.stored) : QString("Meta+Ctrl+A")) << c.stored;
        const std::string refusal = std::string("the stored hot key [") + c.stored + "]";
        EXPECT_EQ(log.count(refusal), c.accepted ? 0u : 1u) << c.stored;
    }
}

TEST_F(SettingTest, PluginModeKeepsAPendingFirstRun)
{
    {
        Setting s;
        // The destructor looks at this flag: when it is false, the first-run value is stored still
        // true. A missing key would read as false, so the check below also proves that it was
        // written.
        s.isService = false;
    }
    EXPECT_TRUE(QSettings().value("firstrunapp").toBool());
}

TEST_F(SettingTest, StoredEmptyTextsTakeTheirDefaultsAndOtherValuesLoad)
{
    {
        QSettings s;
        s.setValue("hotkey", "");
        s.setValue("autosavepath", "");
        s.setValue("playsound", false);
        // Stored as text, not as a bool; it must still load as false.
        s.setValue("autoupdate", "false");
        // Larger than 32 bits can hold: cut to 32 bits it would come back as 705032704.
        s.setValue("showupdatetime", qint64(5000000000));
        s.setValue("commentversion", "c7");
    }
    Setting s;
    EXPECT_EQ(s.hotkey(), "Meta+Ctrl+A");
    EXPECT_EQ(s.autoSavePath(), QDir::homePath() + "/Desktop");
    EXPECT_FALSE(s.playSound());
    EXPECT_FALSE(s.autoUpdate());
    EXPECT_EQ(s.lastShowUpdateTime(), qint64(5000000000));
    EXPECT_EQ(s.commentVersion(), "c7");
}

// The default save folder is the desktop of the XDG user folders; without
// an entry for it, ~/Desktop. Stored empty, it takes the same default.
TEST_F(SettingTest, TheDefaultSaveFolderIsTheUsersDesktopFolder)
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + "/.config");
    ASSERT_TRUE(QDir().mkpath(config));
    QFile dirs(config + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    // Closing flushes the entry to disk; before that a Setting could read an empty file.
    dirs.close();
    {
        Setting s;
        EXPECT_EQ(s.autoSavePath(), QDir::homePath() + "/Schreibtisch");
    }
    // The first Setting saved its folder when it was destroyed, so the value is emptied to make
    // the next one work out the default again.
    QSettings().setValue("autosavepath", "");
    {
        Setting s;
        EXPECT_EQ(s.autoSavePath(), QDir::homePath() + "/Schreibtisch");
    }
    // Both steps are needed: with the store left as it is, the saved Schreibtisch path would load
    // instead of the default.
    dirs.remove();
    QSettings().clear();
    Setting s;
    EXPECT_EQ(s.autoSavePath(), QDir::homePath() + "/Desktop");
}

TEST_F(SettingTest, HotkeyChangeIsEmittedBeforeTheTextChangesAndOnlyWhenItDiffers)
{
    Setting s;
    QStringList seen;
    QObject::connect(&s, &Setting::HotkeyChange, [&](const QString& o, const QString& n) {
        // Reads the getter during the signal, which shows whether the old or the new text is held
        // at that moment.
        seen << o << n << s.hotkey();
    });
    s.setStartCaptureHotKey("Meta+Ctrl+A");
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_FALSE(QSettings().contains("hotkey"));  // nothing saved for the same text
    s.setStartCaptureHotKey("Ctrl+Shift+F2");
    // The third entry is the getter's answer during the signal: still the old text.
    EXPECT_EQ(seen, (QStringList{"Meta+Ctrl+A", "Ctrl+Shift+F2", "Meta+Ctrl+A"}));
    EXPECT_EQ(QSettings().value("hotkey").toString(), "Ctrl+Shift+F2");
}

TEST_F(SettingTest, SettersSaveAtOnceExceptTheClipboardChoice)
{
    {
        Setting s;
        s.setPlaySound(false);
        EXPECT_FALSE(QSettings().value("playsound").toBool());
        s.setAutoSavePath("/x/y");
        EXPECT_EQ(QSettings().value("autosavepath").toString(), "/x/y");
        s.setSaveToClipboard(false);
        // An earlier setter already saved this key with its old value true; the new choice reaches
        // the store when the Setting is destroyed.
        EXPECT_TRUE(QSettings().value("autosavetoclipboard").toBool());
        s.setAutoInstallPlugin(false);
        EXPECT_FALSE(s.autoInstallPlugin);
    }
    QSettings stored;
    EXPECT_FALSE(stored.value("autosavetoclipboard").toBool());
    EXPECT_FALSE(stored.contains("autoinstallplugin"));
}

TEST(UpdateResponse, ParseTable)
{
    struct Case { const char* body; const char* key; const char* value; };
    // A line is split at its first equals sign, a repeated key keeps its last value, a carriage
    // return stays in the value, and lines without an equals sign are skipped. An empty key is
    // kept.
    const Case cases[] = {
        {"info=1.2\nurl=u\ninterval=600\n", "info", "1.2"},
        {"a=b=c\n", "a", "b=c"},
        {"info=1.2\r\n", "info", "1.2\r"},
        {"x=1\nnoequals\n\nx=2\n", "x", "2"},
        {"=v\n", "", "v"},
    };
    for (const Case& c : cases) {
        const UpdateRecord r = parseUpdateResponse(c.body);
        ASSERT_EQ(r.server.count(c.key), 1u) << c.body;
        EXPECT_EQ(r.server.at(c.key), c.value) << c.body;
    }
    // The interval takes the leading digits, so 600x gives 600, and text without any gives 0. The
    // content is decoded as UTF-8.
    const UpdateRecord r = parseUpdateResponse("info=1.2\nurl=u\ninterval=600x\ncontent=n\xc3\xa9\n");
    EXPECT_EQ(r.version, "1.2");
    EXPECT_EQ(r.url, "u");
    EXPECT_EQ(r.interval, 600);
    EXPECT_EQ(r.content, QString::fromUtf8("n\xc3\xa9"));
    EXPECT_EQ(parseUpdateResponse("interval=abc\n").interval, 0);
    EXPECT_TRUE(parseUpdateResponse("garbage").server.empty());
}

TEST(CompareVersion, Table)
{
    struct Case { const char* a; const char* b; bool newer; };
    // Parts compare as numbers from the left, so 1.10 beats 1.9 because 10 is above 9. Extra parts
    // do not count: 1.0.1 is not newer than 1.0. An empty or non-numeric part counts as 0, so 1..2
    // against 1.0.1 is decided by 2 over 1.
    const Case cases[] = {
        {"1.10", "1.9", true}, {"2", "10", false}, {"1.0.1", "1.0", false}, {"1.0", "1.0.1", false},
        {"1.1", "1.0", true}, {"1.0", "1.0", false}, {"1..2", "1.0.1", true}, {"x.5", "0.4", true},
        {"0.9.9.9", "1.0.0.0", false}, {"1.0.0.1", "1.0.0.0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST_F(SettingTest, UpdatePromptIsDueOnlyForANewerVersionAfterTheInterval)
{
    Setting s;
    QSignalSpy announced(&s, &Setting::updateServerCallback);
    EXPECT_FALSE(s.hasShowUpdateVersion());
    s.applyUpdateRecord(parseUpdateResponse("info=1.1\nurl=http://x/\ninterval=600\n"));
    EXPECT_EQ(announced.count(), 1);
    EXPECT_TRUE(s.hasShowUpdateVersion());
    // Marks the prompt as shown now; the interval of 600 has barely begun, so it is no longer due.
    s.setLastShowUpdateVersion();
    EXPECT_FALSE(s.hasShowUpdateVersion());

    // A later answer without "info" keeps the version; the other fields follow it.
    s.applyUpdateRecord(parseUpdateResponse("url=\n"));
    EXPECT_EQ(s.announcedVersion(), "1.1");
    EXPECT_TRUE(s.downloadUrl().isEmpty());
    EXPECT_EQ(s.updateInterval(), 0);

    Setting same;
    // The same version as the running one is not newer, so no prompt is due.
    same.applyUpdateRecord(parseUpdateResponse("info=1.0\nurl=u\n"));
    EXPECT_FALSE(same.hasShowUpdateVersion());
}

TEST_F(SettingTest, ASecondCheckWithAnAnswerHeldAnnouncesAtOnce)
{
    Setting s;
    s.applyUpdateRecord(parseUpdateResponse("info=1.2\n"));
    // Attached after the first answer, so the count covers the announcement made by checkUpdate
    // alone.
    QSignalSpy announced(&s, &Setting::updateServerCallback);
    s.checkUpdate(false);
    EXPECT_EQ(announced.count(), 1);
}

TEST_F(SettingTest, AnAnswerForAGoneSettingIsDropped)
{
    std::shared_ptr<Setting::Liveness> alive;
    {
        Setting s;
        // Holding this shared pointer keeps the Liveness object readable after the Setting has
        // gone. The destructor must set its target to null, which is how a late answer learns that
        // there is nothing left to fill.
        alive = s.liveness();
        EXPECT_EQ(alive->target, &s);
    }
    EXPECT_EQ(alive->target, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    // A GUI application: the hot key's rule looks at the platform's standard shortcuts.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
