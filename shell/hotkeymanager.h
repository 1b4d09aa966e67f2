// Global hot keys: key texts such as "Meta+Ctrl+A" bound to plain callbacks.
#ifndef VORLA_SHELL_HOTKEYMANAGER_H
#define VORLA_SHELL_HOTKEYMANAGER_H

#include <memory>

typedef void (*HotkeyCallback)(void* userData);

class HotkeyMgr;
class HotkeyPort;

class HotkeyManager {
public:
    HotkeyManager();
    // For tests: a manager over the given port.
    explicit HotkeyManager(std::unique_ptr<HotkeyPort> port);
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    void bind(const char* keyText, HotkeyCallback callback, void* userData);
    void unbindAll();

    HotkeyMgr& registry() { return *m_mgr; }

private:
    std::unique_ptr<HotkeyMgr> m_mgr;
};

// Turns a plain callback and its user data into a hot key's action.
class HotkeyManagerHelper {
public:
    HotkeyManagerHelper(HotkeyCallback callback, void* userData)
        : m_callback(callback), m_userData(userData)
    {
    }
    void doStuff() const
    {
        if (m_callback)
            m_callback(m_userData);
    }

private:
    HotkeyCallback m_callback;
    void* m_userData;
};

#endif
