/*
 * Adapts plain function pointers to the std::function actions of HotkeyMgr, which parses key texts
 * and registers the keys.
 */
#include "shell/hotkeymanager.h"

#include "base/logger.h"
#include "shell/hotkeyregistry.h"

HotkeyManager::HotkeyManager() : HotkeyManager(makePlatformHotkeyPort()) {}

HotkeyManager::HotkeyManager(std::unique_ptr<HotkeyPort> port)
    : m_mgr(std::make_unique<HotkeyMgr>(std::move(port)))
{
}

// Defaulted here because deleting HotkeyMgr needs its complete type.
HotkeyManager::~HotkeyManager() = default;

void HotkeyManager::bind(const char* keyText, HotkeyCallback callback, void* userData)
{
    if (!keyText) {
        logger.Debug("HotkeyManager::bind: no key text\n");
        return;
    }
    // userData is not owned and must stay valid until the key is unbound.
    auto helper = std::make_shared<HotkeyManagerHelper>(callback, userData);
    m_mgr->bind(keyText, [helper] { helper->doStuff(); });
}

void HotkeyManager::unbindAll()
{
    m_mgr->unbindAll();
}
