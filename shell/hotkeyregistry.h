// The platform-neutral part of the global hot keys: the key-name and
// modifier tables, the parse of key texts such as "Meta+Ctrl+A", and the
// registry that hands out ids and dispatches presses by id. A HotkeyPort
// (platform/qt/hotkeyport.h) does the platform's grabbing and reports
// presses by id.
#ifndef VORLA_SHELL_HOTKEYREGISTRY_H
#define VORLA_SHELL_HOTKEYREGISTRY_H

#include "platform/qt/hotkeyport.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct HotkeyTables {
    std::map<std::string, int> keys;            // lower-case key name -> key code
    std::map<std::string, unsigned> modifiers;  // lower-case modifier name -> mask
};

// Built on first use, never changed afterwards.
const HotkeyTables& hotkeyTables();

struct ParsedHotkey {
    bool valid = false;  // false when the text names no key
    int keyCode = 0;
    unsigned modifiers = 0;
};

// Case-insensitive; parts are separated by "+". Modifier masks are OR-ed, a
// later key name replaces an earlier one, unknown parts are ignored.
ParsedHotkey parseHotkeyText(const std::string& keyText);

// One bound hot key: registered with the port while it lives.
class RegisteredHotkey {
public:
    RegisteredHotkey(HotkeyPort& port, std::uint64_t id, int keyCode, unsigned modifiers,
                     std::function<void()> action);
    ~RegisteredHotkey();
    RegisteredHotkey(const RegisteredHotkey&) = delete;
    RegisteredHotkey& operator=(const RegisteredHotkey&) = delete;

    void invoke() const;

private:
    HotkeyPort& m_port;
    std::uint64_t m_id;
    std::function<void()> m_action;
};

// The registry of bound hot keys. Ids start at 1 and are never reused.
class HotkeyMgr {
public:
    explicit HotkeyMgr(std::unique_ptr<HotkeyPort> port);
    ~HotkeyMgr();
    HotkeyMgr(const HotkeyMgr&) = delete;
    HotkeyMgr& operator=(const HotkeyMgr&) = delete;

    // 0 when the text names no key (nothing is bound).
    std::uint64_t bind(const std::string& keyText, std::function<void()> action);
    std::uint64_t bindKeyRef(int keyCode, unsigned modifiers, std::function<void()> action);
    void unbind(std::uint64_t id);
    void unbindAll();
    // An id that is not bound does nothing.
    void dispatch(std::uint64_t id);
    // The port's press handler: logs the press and dispatches it.
    void hotkeyHandler(std::uint64_t id);

    bool isBound(std::uint64_t id) const { return m_hotkeys.count(id) != 0; }

private:
    std::unique_ptr<HotkeyPort> m_port;
    // Declared after the port: the hot keys unregister through it when they go.
    std::map<std::uint64_t, std::unique_ptr<RegisteredHotkey>> m_hotkeys;
    std::uint64_t m_nextId = 1;
};

#endif
