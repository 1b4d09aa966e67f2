// Desktop glue of the tray application and the capture window: activation,
// the reopen request, the tray menu's icon and window levels.
#ifndef VORLA_SHELL_DESKTOPGLUE_H
#define VORLA_SHELL_DESKTOPGLUE_H

#include "shell/hotkeymanager.h"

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

#endif
