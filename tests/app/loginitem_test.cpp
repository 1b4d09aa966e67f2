// The login item as an XDG autostart entry, read back by our own parser
// and by GLib's desktop-entry reader.
// GLib first: it names struct members after Qt's keywords.
#include <gio/gdesktopappinfo.h>

#include "app/loginitem.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Lets GLib start the program of a desktop file, as a session starts its
// autostart entries, and answers the path the program was started as.
std::string launchedByGLib(const std::string& desktopFile)
{
    // The script written by LoginItem::program() records its own path in this file through TMPDIR,
    // so tmpDir() has to name the same folder.
    const std::string record = testsupport::tmpDir() + "/launched.txt";
    // Removes the record of an earlier launch, which would otherwise be taken for this one.
    std::remove(record.c_str());
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktopFile.c_str());
    if (!info)
        return "<unreadable>";
    // Failures are returned as text in angle brackets, which cannot equal an absolute program path
    // and so appears in the failed comparison.
    GError* error = nullptr;
    const bool started = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    if (!started) {
        std::string message = error ? error->message : "?";
        g_clear_error(&error);
        return "<not started: " + message + ">";
    }
    // The launch does not wait for the program, so the record is polled for up to 300 * 10 ms = 3
    // s. The script writes a .part file and renames it, so once the record exists it is complete.
    for (int i = 0; i < 300 && !fs::exists(record); ++i)
        ::usleep(10000);
    return readFile(record);
}

std::string configHome()
{
    // Requires XDG_CONFIG_HOME to be set: a std::string cannot be built from a null pointer.
    return std::getenv("XDG_CONFIG_HOME");
}

std::string autostartFile()
{
    // The variable is read again at each call, so the path follows a change made by a test.
    return configHome() + "/autostart/Vorla.desktop";
}

class LoginItem : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removes the folder as well as its entries, so adding a login item has to create it.
        fs::remove_all(configHome() + "/autostart");
        m_dir = fs::path(testsupport::tmpDir()) / "apps";
        fs::create_directories(m_dir);
    }
    // A real file, so that the entry's program exists.
    std::string program(const std::string& folder)
    {
        const fs::path exe = m_dir / folder / "Vorla.app" / "Contents" / "MacOS" / "Vorla";
        fs::create_directories(exe.parent_path());
        // Records how it was started.
        writeFile(exe.string(), "#!/bin/sh\nprintf '%s' \"$0\" > \"$TMPDIR/launched.txt.part\"\n"
                                "mv \"$TMPDIR/launched.txt.part\" \"$TMPDIR/launched.txt\"\n");
        // GLib can start the script only if it is executable.
        fs::permissions(exe, fs::perms(0755));
        return exe.string();
    }
    fs::path m_dir;
};

TEST(DesktopEntryExec, QuotedAndEscapedPathsReadBack)
{
    // Two layers of escaping apply. Inside the quotes a backslash goes before a quote, dollar
    // sign, backquote or backslash; then every backslash is doubled for the file. So a quote ends
    // up behind two backslashes, and one backslash becomes four. A percent sign is doubled because
    // it starts a field code, and tab and newline become \t and \n.
    struct Case {
        QString path;
        QString exec;
    } cases[] = {
        {"/opt/Vorla.app/Contents/MacOS/Vorla", "\"/opt/Vorla.app/Contents/MacOS/Vorla\""},
        {"/home/a b/Vorla", "\"/home/a b/Vorla\""},
        {"/it's/Vorla", "\"/it's/Vorla\""},
        {"/a\"b/$HOME/`id`/Vorla", "\"/a\\\\\"b/\\\\$HOME/\\\\`id\\\\`/Vorla\""},
        {"/back\\slash/Vorla", "\"/back\\\\\\\\slash/Vorla\""},
        {"/100%/Vorla", "\"/100%%/Vorla\""},
        {"/tab\there/new\nline", "\"/tab\\there/new\\nline\""},
        {QString::fromUtf8("/Zoë/名前/Vorla"), QString::fromUtf8("\"/Zoë/名前/Vorla\"")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktopEntryExecValue(c.path), c.exec) << c.path.toStdString();
        EXPECT_EQ(desktopEntryExecProgram(c.exec), c.path) << c.path.toStdString();
    }
    // Unquoted values and extra arguments, as other tools write them.
    EXPECT_EQ(desktopEntryExecProgram("/usr/bin/vorla --tray %u"), "/usr/bin/vorla");
    // A closing quote ends the program, so the blank inside it belongs to the path and the
    // argument after it is dropped.
    EXPECT_EQ(desktopEntryExecProgram("\"/a b/Vorla\" -x"), "/a b/Vorla");
    // A missing closing quote gives an empty result, not the part read so far.
    EXPECT_EQ(desktopEntryExecProgram("\"/no/closing/quote"), "");
}

TEST_F(LoginItem, EntryNamesTheProgramAndGLibAgrees)
{
    const std::string names[] = {"plain", "with a blank", "it's \"quoted\" $x `y` \\z", "名前 ü"};
    for (const std::string& name : names) {
        const std::string exe = program(name);
        // Each round rewrites the same entry file, so the text read next belongs to this name.
        addAppAsLoginItem(QString::fromStdString(exe));
        const std::string text = readFile(autostartFile());
        // Searching backwards from position 0 can match only at the start, so the group header
        // must be the first line.
        EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << name;
        EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << name;
        EXPECT_EQ(launchedByGLib(autostartFile()), exe) << name;
        // Cuts out the value between "Exec=", five characters long, and the end of its line, then
        // has our own parser undo the escaping.
        EXPECT_EQ(desktopEntryExecProgram(QString::fromStdString(
                      text.substr(text.find("Exec=") + 5, text.find('\n', text.find("Exec=")) -
                                                              text.find("Exec=") - 5)))
                      .toStdString(),
                  exe)
            << name;
    }
}

TEST_F(LoginItem, RunningProgramIsTheDefault)
{
    addAppAsLoginItem();
    // On Linux this link leads to the running program; the canonical path is what the entry should
    // hold.
    const std::string self = QFileInfo("/proc/self/exe").canonicalFilePath().toStdString();
    const std::string text = readFile(autostartFile());
    // The path is compared unescaped, which holds as long as the test program's own path has no
    // character that needs escaping.
    EXPECT_NE(text.find("\nExec=\"" + self + "\"\n"), std::string::npos) << text;
    removeAppFromLoginItems();
    EXPECT_FALSE(fs::exists(autostartFile()));
}

TEST_F(LoginItem, RemovalDeletesEveryEntryOfTheProgramOnly)
{
    const std::string exe = program("two entries");
    const std::string other = program("another");
    addAppAsLoginItem(QString::fromStdString(exe));
    const std::string dir = configHome() + "/autostart/";
    // A different file name and an extra argument: entries are matched by the program in Exec, not
    // by what they are called.
    writeFile(dir + "vorla-copy.desktop", "[Desktop Entry]\nType=Application\nName=V\nExec=" +
                                              desktopEntryExecValue(QString::fromStdString(exe))
                                                  .toStdString() +
                                              " --minimized\n");
    writeFile(dir + "other.desktop", "[Desktop Entry]\nType=Application\nName=O\nExec=" +
                                         desktopEntryExecValue(QString::fromStdString(other))
                                             .toStdString() +
                                         "\n");
    // Exec outside the main group does not count.
    writeFile(dir + "action.desktop", "[Desktop Entry]\nType=Application\nName=A\nExec=/bin/true\n"
                                      "[Desktop Action x]\nExec=" +
                                          desktopEntryExecValue(QString::fromStdString(exe))
                                              .toStdString() +
                                          "\n");
    removeAppFromLoginItems(QString::fromStdString(exe));
    EXPECT_FALSE(fs::exists(dir + "Vorla.desktop"));
    EXPECT_FALSE(fs::exists(dir + "vorla-copy.desktop"));
    // Another program's entry stays, even though it lies in the same folder.
    EXPECT_TRUE(fs::exists(dir + "other.desktop"));
    EXPECT_TRUE(fs::exists(dir + "action.desktop"));
    removeAppFromLoginItems(QString::fromStdString(exe));  // nothing left: no harm
}

TEST_F(LoginItem, FolderFollowsXdgConfigHome)
{
    // Kept for restoring at the end, since later tests read the variable through configHome().
    const std::string saved = configHome();
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative value is ignored, just like an unset one below, and the folder falls back to
    // .config in the home.
    EXPECT_EQ(autostartFolder().toStdString(), std::string(std::getenv("HOME")) + "/.config/autostart");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(autostartFolder().toStdString(), std::string(std::getenv("HOME")) + "/.config/autostart");
    const std::string custom = testsupport::tmpDir() + "/custom-config";
    ::setenv("XDG_CONFIG_HOME", (custom + "/").c_str(), 1);
    // The trailing slash in the variable must not be doubled in the result.
    EXPECT_EQ(autostartFolder().toStdString(), custom + "/autostart");
    addAppAsLoginItem(QString::fromStdString(program("custom")));
    EXPECT_TRUE(fs::exists(custom + "/autostart/Vorla.desktop"));
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
