// Placeholder glue with plain Qt calls until the desktop layer lands.
#include "app/desktopglue.h"

#include "app/logger.h"

#include <QApplication>
#include <QWidget>

#include <cstring>

namespace {
HotkeyCallback s_reopenCallback = nullptr;
void* s_reopenUserData = nullptr;
}

void activateApplication()
{
    if (QWidget* w = QApplication::activeWindow()) {
        w->raise();
        w->activateWindow();
    }
}

void installReopenHandler(HotkeyCallback callback, void* userData)
{
    s_reopenCallback = callback;
    s_reopenUserData = userData;
}

void handleReopenRequest()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The tray icon is a widget of its own; it does not count.
        if (w->isVisible() && std::strcmp(w->metaObject()->className(), "QSystemTrayIconSys") != 0)
            return;
    }
    if (s_reopenCallback)
        s_reopenCallback(s_reopenUserData);
}

void installTrayMenuObserver(QSystemTrayIcon*) {}
void setCaptureWindowLevel(QWidget*, bool) {}
void platformCaptureHook(bool) {}
void platformCaptureWindowHook(QWidget*) {}

void addAppAsLoginItem()
{
    logger.Debug("addAppAsLoginItem: not available\n");
}

void removeAppFromLoginItems()
{
    logger.Debug("removeAppFromLoginItems: not available\n");
}
