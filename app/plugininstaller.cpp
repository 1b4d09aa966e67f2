// Placeholder until the installer lands.
#include "app/plugininstaller.h"

#include "app/logger.h"

bool isPluginInstalled()
{
    return false;
}

const char* getPluginVersion()
{
    return "";
}

void installPlugins()
{
    logger.Debug("installPlugins: not available\n");
}

void uninstallPlugins()
{
    logger.Debug("uninstallPlugins: not available\n");
}
