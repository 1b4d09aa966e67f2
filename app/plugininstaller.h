// Copies the carried browser plug-ins into the user's plug-in folder and
// removes them again.
#ifndef VORLA_APP_PLUGININSTALLER_H
#define VORLA_APP_PLUGININSTALLER_H

bool isPluginInstalled();
const char* getPluginVersion();
void installPlugins();
void uninstallPlugins();

#endif
