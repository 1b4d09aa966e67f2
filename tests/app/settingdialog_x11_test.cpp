// The preferences and welcome dialog of the real tray service at its first
// start, under Xvfb with a tray host, driven by real X input. The welcome
// dialog exists once per process, so the tests run in the order written:
// the welcome, Escape, the close button, then the preferences.
#include "servicetest.h"

#include "app/comboxselectdialog.h"
#include "app/keysequenceedit.h"
#include "app/loginitem.h"
#include "app/settingdialog.h"
#include "editor/screenshot.h"
#include "shell/setting.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

using namespace servicetest;

namespace {

// A default QSettings takes its path from the organization and application names, which
// runWithScreenService sets before it builds the service.
QString settingsFile()
{
    return QSettings().fileName();
}

QString pluginFolder()
{
    return QDir::homePath() + "/.mozilla/plugins";
}

QString autostartEntry()
{
    return autostartFolder() + "/Vorla.desktop";
}

Setting* setting()
{
    return service()->setting();
}

// The dialog the service shows; waits until it is up and has the keyboard.
SettingDialog* shownDialog()
{
    // Null means that no dialog came up within the default five seconds. A dialog that is up but
    // does not become active in two more seconds is still returned.
    SettingDialog* dialog = nullptr;
    waitFor([&] { return (dialog = visibleWindow<SettingDialog>()) != nullptr; });
    if (dialog)
        waitFor([&] { return QApplication::activeWindow() == dialog; }, 2000);
    return dialog;
}

// Invoked by name through the meta-object system. Test and service share a thread, so the call is
// direct and the slot has finished when this returns.
void openPreferences()
{
    QMetaObject::invokeMethod(service(), "OnSetting");
}

// The match is on the exact text, including the two spaces on either side. findChildren also
// returns hidden buttons, so false means that the dialog has no such button at all.
bool hasStartButton(SettingDialog* dialog)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == "  Start  ")
            return true;
    }
    return false;
}

// The labels are joined without a separator, so the result suits contains() checks but not
// comparison with a whole string.
QString headerText(SettingDialog* dialog)
{
    QString all;
    for (QLabel* l : dialog->findChildren<QLabel*>())
        all += l->text();
    return all;
}

// The log is kept for the whole run, so a test must either compare with an earlier count or know
// that no capture has started yet in this process.
int capturesLogged()
{
    return logCount("ScreenService::Capture[-1]");
}

// Ends the capture a hot key started, from inside its local event loop.
void escapeTheNextCapture()
{
    // Polling works here because timers keep firing inside the capture's own event loop, while the
    // code that called this function is still blocked in it.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        Screenshot* shot = visibleWindow<Screenshot>();
        if (!shot || !shot->isCapturing())
            return;
        // Retiring the poll at the first sighting limits each call to one Escape, sent 300 ms
        // later.
        poll->deleteLater();
        QTimer::singleShot(300, [] { xdotool({"key", "Escape"}); });
    });
    poll->start(50);
}

}  // namespace

TEST(FirstRun, TheWelcomeShowsCentredAndOpeningItWritesNothing)
{
    SettingDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr) << "no welcome dialog at the first start";
    EXPECT_TRUE(dialog->isWelcomeMode());
    EXPECT_EQ(dialog->size(), QSize(540, 465));
    const QRect desktop = dialog->screen()->virtualGeometry();
    // Integer division: on a 1280 x 1024 desktop the expected corner is (1280 - 540) / 2 = 370 and
    // (1024 - 465) / 2 = 279.
    EXPECT_EQ(dialog->pos(), QPoint((desktop.width() - 540) / 2, (desktop.height() - 465) / 2));
    EXPECT_TRUE(headerText(dialog).contains("Welcome to Vorla"));
    EXPECT_TRUE(headerText(dialog).contains("Now make Vorla work the way you prefer"));
    EXPECT_TRUE(hasStartButton(dialog));
    // Every box shows the stored value; none of that is written back.
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
        EXPECT_TRUE(box->isChecked()) << box->text().toStdString();
    EXPECT_EQ(dialog->findChild<KeySequenceEdit*>()->text(), "Meta+Ctrl+A");
    // QSettings creates its file when a value is stored, so a missing file shows that filling the
    // controls did not count as a change by the user.
    EXPECT_FALSE(QFileInfo::exists(settingsFile())) << "opening the dialog wrote " << settingsFile().toStdString();
}

// Works on the dialog the previous test left open, and reopens the welcome at the end for the next
// test to close.
TEST(FirstRun, EscapeHidesTheWelcomeAndAppliesNothing)
{
    SettingDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
    // The checks below are for things that must not happen, so a late effect gets 300 ms to show
    // itself first.
    spin(300);
    EXPECT_FALSE(QFileInfo::exists(pluginFolder() + "/Parlen.plugin"));
    EXPECT_FALSE(QFileInfo::exists(autostartEntry()));
    EXPECT_FALSE(QFileInfo::exists(settingsFile()));
    EXPECT_EQ(logCount("install plugin["), 0);

    // The welcome is not over: the next opening shows it again.
    openPreferences();
    SettingDialog* again = shownDialog();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, dialog) << "a hidden dialog is replaced by a new one";
    EXPECT_TRUE(again->isWelcomeMode());
    EXPECT_EQ(again->size(), QSize(540, 465));
    EXPECT_TRUE(hasStartButton(again));
}

// This close ends the welcome for the process, which the tests after it depend on.
TEST(FirstRun, TheCloseButtonInstallsThePluginsWritesTheAutostartEntryAndFliesToTheTray)
{
    SettingDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    // Read before the close, because the end position of the flight is compared with it.
    const QRect tray = service()->getSystemTrayIconRect();
    ASSERT_FALSE(tray.isNull()) << "the tray icon did not dock";
    // The folder must be absent here, or the files found later would not prove that this close
    // installed them.
    ASSERT_FALSE(QFileInfo::exists(pluginFolder()));

    QElapsedTimer clock;
    clock.start();
    sendCloseRequest(dialog);
    ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
    // This is a lower bound of 16 * 4 = 64 ms, so a slow machine cannot fail it; a dialog that
    // vanished without the animation would.
    EXPECT_GE(clock.elapsed(), 16 * 4) << "16 steps of at least 4 ms";

    // Installed from the bundle this test runs in.
    const QString installed = pluginFolder() + "/Parlen.plugin/Contents/MacOS/libParlen.so";
    EXPECT_TRUE(QFileInfo(installed).isFile()) << installed.toStdString();
    EXPECT_TRUE(QFileInfo(pluginFolder() + "/libParlen.so").isSymLink());
    // This plugin is optional in the bundle: the two existence results must agree, and absent on
    // both sides passes.
    EXPECT_EQ(QFileInfo::exists(pluginFolder() + "/hvzun.plugin"),
              QFileInfo::exists(QStringLiteral(VORLA_BUNDLE_DIR "/Contents/PlugIns/hvzun.plugin")));

    const QString entry = readText(autostartEntry());
    EXPECT_TRUE(entry.contains(desktopEntryExecValue(QCoreApplication::applicationFilePath())))
        << entry.toStdString();

    // The last step lands on the tray icon, fully transparent.
    EXPECT_EQ(dialog->geometry(), tray);
    EXPECT_DOUBLE_EQ(dialog->windowOpacity(), 0.0);
    spin(300);
    // Zero is the right total because no earlier test in this process starts a capture.
    EXPECT_EQ(capturesLogged(), 0) << "the close button starts no capture";
}

// Needs the welcome to have been closed by the test before, and leaves the preferences open for
// the next one.
TEST(FirstRun, AfterTheWelcomePreferencesShowsThePreferencesMode)
{
    openPreferences();
    SettingDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isWelcomeMode());
    EXPECT_EQ(dialog->size(), QSize(540, 406));
    EXPECT_TRUE(headerText(dialog).contains("Preference"));
    EXPECT_FALSE(headerText(dialog).contains("Welcome"));
    EXPECT_FALSE(hasStartButton(dialog));

    // Opening it again while it is visible keeps the same dialog.
    openPreferences();
    spin(200);
    // The same pointer shows that the dialog was reused, and the count shows that no second one
    // appeared beside it.
    EXPECT_EQ(visibleWindow<SettingDialog>(), dialog);
    EXPECT_EQ(visibleWindowCount<SettingDialog>(), 1);
}

TEST(FirstRun, ARecordedShortcutIsStoredAndTheNewHotKeyFiresWhileTheOldOneDoesNot)
{
    SettingDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<KeySequenceEdit*>();
    ASSERT_NE(field, nullptr);
    // A real click makes the focus arrive by way of the X server, as it does for a user.
    clickOn(field);
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    EXPECT_EQ(field->text(), "") << "blank while it waits for a combination";

    xdotool({"key", "ctrl+shift+F2"});
    ASSERT_TRUE(waitFor([&] { return field->text() == "Ctrl+Shift+F2"; })) << field->text().toStdString();
    Setting* s = setting();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->hotkey(), "Ctrl+Shift+F2");
    // QSettings objects in one process share their values at once, so this sees the stored
    // shortcut even before it is flushed to the file.
    EXPECT_EQ(QSettings().value("hotkey").toString(), "Ctrl+Shift+F2");

    // Out of the field: keys go to the desktop again.
    sendCloseRequest(dialog);
    ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
    spin(300);

    // Counted after the dialog is gone, so that both hot key checks below measure from the same
    // base: the old key must leave it alone and the new one must add exactly one.
    const int before = capturesLogged();
    xdotool({"key", "ctrl+super+a"});
    spin(700);
    EXPECT_EQ(capturesLogged(), before) << "the old hot key still fires";

    // The Escape must be armed before the key is sent. The capture runs its own event loop inside
    // the waitFor below, which gets control back when the capture ends.
    escapeTheNextCapture();
    xdotool({"key", "ctrl+shift+F2"});
    EXPECT_TRUE(waitFor([&] { return capturesLogged() == before + 1; })) << "the new hot key does not fire";
    // Waits until the capture is over, so that the next test does not open its dialog underneath
    // it.
    ASSERT_TRUE(waitFor([] {
        Screenshot* shot = visibleWindow<Screenshot>();
        return !shot || !shot->isCapturing();
    }));
}

// While the field has the keyboard the capture hot key is its to record,
// the current one too; once the field loses the keyboard the hot key is
// taken again, the newly recorded one or, with nothing recorded, the old one.
TEST(FirstRun, TheShortcutFieldRecordsTheCurrentHotKeyAndGivesItBackWhenLeft)
{
    openPreferences();
    SettingDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<KeySequenceEdit*>();
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(setting()->hotkey(), "Ctrl+Shift+F2");
    const int before = capturesLogged();
    // Should a press reach the desktop's hot key, its capture is ended.
    escapeTheNextCapture();

    clickOn(field);
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    xdotool({"key", "ctrl+shift+F2"});
    EXPECT_TRUE(waitFor([&] { return field->text() == "Ctrl+Shift+F2"; }, 2000))
        << "the current hot key was not recorded: [" << field->text().toStdString() << "]";
    spin(500);
    EXPECT_EQ(capturesLogged(), before) << "the current hot key started a capture instead";

    xdotool({"key", "ctrl+shift+F3"});
    EXPECT_TRUE(waitFor([&] { return field->text() == "Ctrl+Shift+F3"; }, 2000));
    EXPECT_EQ(setting()->hotkey(), "Ctrl+Shift+F3");
    spin(500);
    EXPECT_EQ(capturesLogged(), before) << "a new hot key fires while it is being recorded";

    // Out of the field: the new one is taken, the old one is not.
    xdotool({"key", "Tab"});
    ASSERT_TRUE(waitFor([&] { return !field->hasFocus(); }));
    spin(300);
    xdotool({"key", "ctrl+shift+F2"});
    spin(700);
    EXPECT_EQ(capturesLogged(), before) << "the old hot key fires";
    xdotool({"key", "ctrl+shift+F3"});
    EXPECT_TRUE(waitFor([&] { return capturesLogged() == before + 1; })) << "the new hot key does not fire";
    ASSERT_TRUE(waitFor([] {
        Screenshot* shot = visibleWindow<Screenshot>();
        return !shot || !shot->isCapturing();
    }));

    // Into the field and out again without recording: the same one is back.
    openPreferences();
    dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    field = dialog->findChild<KeySequenceEdit*>();
    clickOn(field);
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    spin(300);
    xdotool({"key", "Tab"});
    ASSERT_TRUE(waitFor([&] { return !field->hasFocus(); }));
    EXPECT_EQ(field->text(), "Ctrl+Shift+F3");
    spin(300);
    escapeTheNextCapture();
    xdotool({"key", "ctrl+shift+F3"});
    EXPECT_TRUE(waitFor([&] { return capturesLogged() == before + 2; })) << "the hot key was not taken again";
    ASSERT_TRUE(waitFor([] {
        Screenshot* shot = visibleWindow<Screenshot>();
        return !shot || !shot->isCapturing();
    }));
}

TEST(FirstRun, AFolderChosenInTheSaveFolderBoxIsStored)
{
    openPreferences();
    SettingDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    auto* box = dialog->findChild<ComboxSelectDialog*>();
    ASSERT_NE(box, nullptr);
    const QString folder = QDir::homePath() + "/Captures here";
    ASSERT_TRUE(QDir().mkpath(folder));

    // The last entry is "other" whether or not a custom folder is listed in front, so the index is
    // taken from the count.
    box->setCurrentIndex(box->count() - 1);  // "other"
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(waitFor([&] { return (chooser = box->findChild<QFileDialog*>()) && chooser->isVisible(); }));
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    chooser->setDirectory(QDir::homePath());
    chooser->selectFile(folder);
    // accept() is protected in QFileDialog, so it is called by name.
    QMetaObject::invokeMethod(chooser, "accept");
    ASSERT_TRUE(waitFor([&] { return setting()->autoSavePath() == folder; }))
        << setting()->autoSavePath().toStdString();
    EXPECT_EQ(QSettings().value("autosavepath").toString(), folder);
    // The chosen folder moves to the front of the list, is selected there and is shown by its last
    // path component.
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(box->itemText(0), "Captures here");
}

// A start of its own (ctest runs it with --gtest_filter=WelcomeStart.*).
TEST(WelcomeStart, StartFliesTheWelcomeToTheTrayAndThenStartsACapture)
{
    SettingDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isWelcomeMode());
    QPushButton* start = nullptr;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == "  Start  ")
            start = b;
    }
    ASSERT_NE(start, nullptr);
    // Read before the click, as the dialog starts its flight once Start is pressed.
    const QRect tray = service()->getSystemTrayIconRect();

    // Armed before the click, because Start leads to a capture that holds the event loop until
    // Escape.
    escapeTheNextCapture();
    clickOn(start);
    ASSERT_TRUE(waitFor([] { return capturesLogged() == 1; })) << "no capture after Start";
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->geometry(), tray);
    const std::string log = serviceLog()->text();
    // Compares first positions in the log: the close must come before the capture. A missing close
    // line would give npos, the largest value, and fail as well.
    EXPECT_LT(log.find("SettingDialog::closeEvent"), log.find("ScreenService::Capture[-1]"));
    EXPECT_TRUE(QFileInfo::exists(autostartEntry())) << "Start closes the dialog like any close";
    ASSERT_TRUE(waitFor([] {
        Screenshot* shot = visibleWindow<Screenshot>();
        return !shot || !shot->isCapturing();
    }));

    // The welcome is over for this run.
    openPreferences();
    SettingDialog* preferences = shownDialog();
    ASSERT_NE(preferences, nullptr);
    EXPECT_FALSE(preferences->isWelcomeMode());
    EXPECT_FALSE(hasStartButton(preferences));
}

// With an empty map runWithScreenService stores no preferences, so no settings file exists at the
// start and the service begins with its welcome.
int main(int argc, char** argv)
{
    // A fresh home: the first start.
    return runWithScreenService(argc, argv, {});
}
