// The platform side of global hot keys: the modifier masks and virtual key
// codes the hot-key tables use, and the port that grabs keys for the
// registry (shell/hotkeyregistry.h). Plain C++; the X11 backend is
// platform/qt/x11hotkeys.h.
#ifndef VORLA_PLATFORM_QT_HOTKEYPORT_H
#define VORLA_PLATFORM_QT_HOTKEYPORT_H

#include <cstdint>
#include <functional>
#include <memory>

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

#endif
