// Placeholder until the X11 hot-key backend lands: nothing is grabbed.
#include "app/hotkeymanager.h"

#include "app/logger.h"

HotkeyManager::HotkeyManager() = default;
HotkeyManager::~HotkeyManager() = default;

void HotkeyManager::bind(const char* keyText, HotkeyCallback, void*)
{
    logger.Debug("HotkeyManager::bind [%s]: not available\n", keyText ? keyText : "");
}

void HotkeyManager::unbindAll()
{
}
