// Copies the carried browser plug-ins into the user's plug-in folder and
// removes them again.
#ifndef VORLA_APP_PLUGININSTALLER_H
#define VORLA_APP_PLUGININSTALLER_H

#include <QString>

bool isPluginInstalled();
const char* getPluginVersion();
void installPlugins();
void uninstallPlugins();

// Installs from the given application bundle (".../Vorla.app"); the call
// above uses the running one.
void installPlugins(const QString& appBundle);

#endif
