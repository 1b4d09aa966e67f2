// Desktop glue of the tray application: activation, the reopen request,
// the tray menu's icon, window levels and the login item.
#ifndef VORLA_APP_DESKTOPGLUE_H
#define VORLA_APP_DESKTOPGLUE_H

#include "app/hotkeymanager.h"

class QSystemTrayIcon;
class QWidget;

void activateApplication();
// A second launch while no window of ours is visible calls callback(userData).
void installReopenHandler(HotkeyCallback callback, void* userData);
// Called by the single-instance channel when a second launch asks to reopen.
void handleReopenRequest();
void installTrayMenuObserver(QSystemTrayIcon* icon);
void setCaptureWindowLevel(QWidget* widget, bool top);
void platformCaptureHook(bool pressed);
void platformCaptureWindowHook(QWidget* captureWindow);
void addAppAsLoginItem();
void removeAppFromLoginItems();

#endif
