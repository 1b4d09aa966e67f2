// The tray menu as the tray service builds it: its entries' texts in order,
// and the capture hot key shown beside "Capture", also after it changes.
#include "app/screenservice.h"
#include "shell/setting.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>

namespace {

ScreenService* s_service = nullptr;

QMenu* trayMenu()
{
    auto* icon = s_service->findChild<QSystemTrayIcon*>();
    return icon ? icon->contextMenu() : nullptr;
}

TEST(TrayMenu, EntriesInOrderWithTheHotKeyBesideCapture)
{
    QMenu* menu = trayMenu();
    ASSERT_NE(menu, nullptr) << "the first delayAction() builds the icon and its menu";
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("|") : action->text());
    EXPECT_EQ(entries, (QStringList{"Capture", "|", "Preferences...", "About", "|", "Quit"}));
    QAction* capture = menu->actions().front();
    EXPECT_EQ(capture->shortcut(), QKeySequence(QStringLiteral("Meta+Ctrl+A")));
    EXPECT_EQ(capture->shortcut().toString(QKeySequence::NativeText), "Meta+Ctrl+A");
    for (QAction* action : menu->actions().mid(1))
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();

    // A new hot key from the preferences shows at once.
    s_service->setting()->setStartCaptureHotKey(QStringLiteral("Ctrl+Shift+F2"));
    EXPECT_EQ(capture->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F2")));
}

}  // namespace

int main(int argc, char** argv)
{
    {
        // No welcome page, no update check: the tray as on a later start.
        QSettings settings(QStringLiteral("halvane"), QStringLiteral("Halvane Screen Capture"));
        settings.setValue("firstrunapp", false);
        settings.setValue("autoupdate", false);
        settings.setValue("autostart", false);
    }
    ScreenService service(argc, argv);
    s_service = &service;
    QMetaObject::invokeMethod(&service, "delayAction");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
