// The save step: the file counter, where each run mode saves, and a write
// that fails.
#include "editor/capturesave.h"
#include "shell/setting.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Exercises the namer that writes numbered PNG files and the save function that uses it. The fixed
// day makes file names predictable, and a one-colour picture lets a single pixel show what was
// written. The fixture gives each test cleared settings, a temporary folder and a new namer, while
// hooks take the place of clipboard, folder dialog and sound and count their calls.
const QDate kDay(2012, 1, 5);

QImage picture()
{
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    return image;
}

TEST(CaptureFileNamer, TwoSavesOnOneDayGiveTwoThenThree)
{
    QTemporaryDir dir;
    CaptureFileNamer namer;
    // The first number handed out is 2, and the same namer must serve both saves for the second to
    // get 3.
    EXPECT_EQ(namer.writePng(picture(), dir.path(), kDay), dir.path() + "/Vorla20120105_2.png");
    EXPECT_EQ(namer.writePng(picture(), dir.path(), kDay), dir.path() + "/Vorla20120105_3.png");
    EXPECT_EQ(QImage(dir.path() + "/Vorla20120105_3.png").pixel(5, 5), qRgb(10, 200, 30));
}

TEST(CaptureFileNamer, AnExistingNameIsSkippedAndNeverOverwritten)
{
    QTemporaryDir dir;
    QFile existing(dir.path() + "/Vorla20120105_2.png");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    CaptureFileNamer namer;
    // The taken 2 is stepped over, and the counter moves with it: the next save gets 4 without
    // trying 2 or 3 again.
    EXPECT_EQ(namer.writePng(picture(), dir.path(), kDay), dir.path() + "/Vorla20120105_3.png");
    EXPECT_EQ(namer.writePng(picture(), dir.path(), kDay), dir.path() + "/Vorla20120105_4.png");
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "keep");
    // The counter is not per folder: another folder goes on from there.
    QTemporaryDir other;
    EXPECT_EQ(namer.writePng(picture(), other.path(), kDay), other.path() + "/Vorla20120105_5.png");
}

TEST(CaptureFileNamer, AFailedWriteIsReportedAndLeavesNoFile)
{
    QTemporaryDir dir;
    const QString locked = dir.path() + "/locked";
    ASSERT_TRUE(QDir().mkdir(locked));
    ::chmod(QFile::encodeName(locked).constData(), 0500);
    CaptureFileNamer namer;
    EXPECT_EQ(namer.writePng(picture(), dir.path() + "/missing", kDay), QString());
    // Mode 0500 stops new files only for a process bound by folder modes, which root is not. If
    // the probe opens, the refusal cannot be tested; if it fails, it leaves no file to upset the
    // emptiness check below.
    if (QFile(locked + "/probe").open(QIODevice::WriteOnly))
        GTEST_SKIP() << "running with rights that ignore folder modes";
    EXPECT_EQ(namer.writePng(picture(), locked, kDay), QString());
    EXPECT_TRUE(QDir(locked).entryList(QDir::Files).isEmpty());
}

class SaveMatrix : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stored preferences are wiped before Setting is built, so that no value from an earlier
        // test is there when it starts.
        QSettings().clear();
        setting = std::make_unique<Setting>();
    }
    std::unique_ptr<Setting> setting;
    QTemporaryDir folder;
    CaptureFileNamer namer;
};

TEST_F(SaveMatrix, EachRunModeClipboardAndFolderCase)
{
    struct Case {
        bool service, clipboard;
        const char* folder;  // "set", "empty and answered", "empty and cancelled"
        // In the rows 1 aims at a file, 2 at the clipboard and 3 at both. A cancelled folder
        // question takes away the file but leaves the mode as it was.
        int mode;
        bool toClipboard, file, asked, sound;
    } cases[] = {
        {true, true, "set", 3, true, true, false, true},
        {true, false, "set", 1, false, true, false, true},
        {true, true, "answered", 3, true, true, true, true},
        {true, false, "cancelled", 1, false, false, true, true},
        {true, true, "cancelled", 3, true, false, true, true},
        {false, true, "set", 2, true, false, false, false},
        {false, false, "set", 2, true, false, false, false},
        {false, true, "cancelled", 2, true, false, false, false},
    };
    for (const Case& c : cases) {
        setting->isService = c.service;
        setting->setSaveToClipboard(c.clipboard);
        const std::string folderCase = c.folder;
        // Both other cases start from an empty path; they differ only in what the folder hook
        // answers.
        setting->setAutoSavePath(folderCase == "set" ? folder.path() : QString());
        int clipboards = 0, asks = 0, sounds = 0;
        CaptureSaveHooks hooks;
        hooks.toClipboard = [&](const QImage& image, const QByteArray&) {
            ++clipboards;
            EXPECT_EQ(image.size(), QSize(30, 20));
        };
        hooks.chooseFolder = [&] {
            ++asks;
            // An empty answer stands for a cancelled dialog.
            return folderCase == "answered" ? folder.path() : QString();
        };
        hooks.playSound = [&] { ++sounds; };
        const CaptureSaveResult r = saveCapture(picture(), *setting, namer, hooks, kDay);
        SCOPED_TRACE(testing::Message() << c.service << c.clipboard << c.folder);
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(clipboards, c.toClipboard ? 1 : 0);
        // Only the presence of a file is checked, since one namer serves all rows and its number
        // depends on the rows before.
        EXPECT_EQ(!r.file.isEmpty(), c.file);
        EXPECT_EQ(asks, c.asked ? 1 : 0);
        // In these rows the sound follows the service flag and not the outcome: a cancelled folder
        // still plays it, a clipboard save outside the service does not.
        EXPECT_EQ(sounds, c.sound ? 1 : 0);
        if (folderCase == "answered") {
            EXPECT_EQ(setting->autoSavePath(), folder.path());  // stored: no second question
        }
    }
}

// A save folder that is missing is made; one that cannot be made is asked
// for as if it were empty, and the answer kept: no capture is lost silently.
TEST_F(SaveMatrix, AMissingFolderIsMadeAndOneThatCannotBeIsAskedFor)
{
    // A folder cannot be made below a regular file, whatever the user's rights, so this case needs
    // no mode bits and no skip.
    const QString blocker = folder.path() + "/a file";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString chosen = folder.path() + "/chosen";
    ASSERT_TRUE(QDir().mkdir(chosen));
    struct Case {
        QString folder;
        QString answer;    // the folder dialog's answer
        QString expected;  // where the file lands; empty: nowhere
        int asks;
    } cases[] = {
        {folder.path() + "/new/deeper", QString(), folder.path() + "/new/deeper", 0},
        {blocker + "/below", chosen, chosen, 1},
        {blocker + "/below", QString(), QString(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        // The run mode is left at its default here, and the expected files rely on that default
        // saving to a folder.
        setting->setAutoSavePath(c.folder);
        int asks = 0;
        CaptureSaveHooks hooks;
        hooks.chooseFolder = [&] {
            ++asks;
            return c.answer;
        };
        const CaptureSaveResult r = saveCapture(picture(), *setting, namer, hooks, kDay);
        EXPECT_EQ(asks, c.asks);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(r.file.isEmpty());
        } else {
            // Comparing the containing folder keeps the check independent of the file's number.
            EXPECT_EQ(QFileInfo(r.file).absolutePath(), c.expected);
            EXPECT_EQ(QImage(r.file).pixel(5, 5), qRgb(10, 200, 30));
        }
        // An empty answer leaves the stored path alone, even the unusable one of the third row; a
        // real answer replaces it.
        EXPECT_EQ(setting->autoSavePath(), c.answer.isEmpty() ? c.folder : c.answer);
    }
}

TEST_F(SaveMatrix, NoSoundWhenThePreferenceIsOff)
{
    setting->setAutoSavePath(folder.path());
    // The table test above does not set this preference, so its expected sounds depend on it being
    // on by default.
    setting->setPlaySound(false);
    int sounds = 0;
    CaptureSaveHooks hooks;
    hooks.playSound = [&] { ++sounds; };
    saveCapture(picture(), *setting, namer, hooks, kDay);
    EXPECT_EQ(sounds, 0);
}

}  // namespace
