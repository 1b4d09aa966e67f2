// Global hot keys: key texts such as "Meta+Ctrl+A" bound to plain callbacks.
#ifndef VORLA_APP_HOTKEYMANAGER_H
#define VORLA_APP_HOTKEYMANAGER_H

typedef void (*HotkeyCallback)(void* userData);

class HotkeyManager {
public:
    HotkeyManager();
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    void bind(const char* keyText, HotkeyCallback callback, void* userData);
    void unbindAll();
};

#endif
