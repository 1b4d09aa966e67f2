// The login item: a desktop entry in the XDG autostart folder that starts
// the program at login.
#ifndef VORLA_APP_LOGINITEM_H
#define VORLA_APP_LOGINITEM_H

#include <QString>

// The login item of the running program.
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
