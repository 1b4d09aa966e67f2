// Desktop glue of the tray application: activation, the reopen request,
// the tray menu's icon, window levels and the login item.
#ifndef VORLA_SHELL_DESKTOPGLUE_H
#define VORLA_SHELL_DESKTOPGLUE_H

#include "shell/hotkeymanager.h"

#include <QString>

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

// The login item for a given program (the two above use the running one).
void addAppAsLoginItem(const QString& executable);
void removeAppFromLoginItems(const QString& executable);
// "$XDG_CONFIG_HOME/autostart" (default ~/.config/autostart), no trailing "/".
QString autostartFolder();
// The Exec value that runs `executable` with no arguments: quoted and
// escaped by the Desktop Entry rules (string escapes over argument quoting).
QString desktopEntryExecValue(const QString& executable);
// The program an Exec value runs (its first argument, unquoted); empty when
// the value cannot be read.
QString desktopEntryExecProgram(const QString& execValue);

#endif
