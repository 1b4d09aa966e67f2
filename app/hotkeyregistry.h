// The platform-neutral part of the global hot keys: the key-name and
// modifier tables, the parse of key texts such as "Meta+Ctrl+A", and the
// registry that hands out ids and dispatches presses by id. A HotkeyPort
// does the platform's grabbing and reports presses by id.
#ifndef VORLA_APP_HOTKEYREGISTRY_H
#define VORLA_APP_HOTKEYREGISTRY_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Modifier masks (the classic virtual-key modifier bits). Qt's portable
// "Ctrl" gives kHotkeyCommandMask and "Meta" kHotkeyControlMask; the X11
// port maps them to the Control and Super keys.
constexpr unsigned kHotkeyCommandMask = 256;
constexpr unsigned kHotkeyShiftMask = 512;
constexpr unsigned kHotkeyOptionMask = 2048;
constexpr unsigned kHotkeyControlMask = 4096;

// Virtual key codes of the keys the tables name.
namespace hotkeycode {
constexpr int A = 0, S = 1, D = 2, F = 3, H = 4, G = 5, Z = 6, X = 7, C = 8, V = 9, B = 11, Q = 12,
              W = 13, E = 14, R = 15, Y = 16, T = 17, One = 18, Two = 19, Three = 20, Four = 21,
              Six = 22, Five = 23, Nine = 25, Seven = 26, Eight = 28, Zero = 29, O = 31, U = 32,
              I = 34, P = 35, Return = 36, L = 37, J = 38, K = 40, Comma = 43, Slash = 44, N = 45,
              M = 46, Period = 47, Tab = 48, Space = 49, Delete = 51, Escape = 53, F5 = 96, F6 = 97,
              F7 = 98, F3 = 99, F8 = 100, F9 = 101, F11 = 103, F13 = 105, F14 = 107, F10 = 109,
              F12 = 111, F15 = 113, F4 = 118, F2 = 120, F1 = 122, Left = 123, Right = 124,
              Down = 125, Up = 126;
}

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

// What a platform offers for global hot keys. Presses of a registered key
// are reported through the handler, on the GUI thread, by id.
class HotkeyPort {
public:
    using PressHandler = std::function<void(std::uint64_t id)>;
    virtual ~HotkeyPort() = default;
    virtual void setPressHandler(PressHandler handler) = 0;
    // False when the platform refused the key (the caller logs it).
    virtual bool registerHotkey(std::uint64_t id, int keyCode, unsigned modifiers) = 0;
    virtual void unregisterHotkey(std::uint64_t id) = 0;
};

// The platform's port: X11 where it runs, otherwise one that refuses.
std::unique_ptr<HotkeyPort> makePlatformHotkeyPort();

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
