// Global hot keys on X11: passive key grabs on the root window over Qt's own
// xcb connection, one per lock variant (none, NumLock, CapsLock, both), so a
// hot key also fires with NumLock or CapsLock on. Presses arrive through
// Qt's native event filter and are reported by id on the GUI thread.
#ifndef VORLA_PLATFORM_QT_X11HOTKEYS_H
#define VORLA_PLATFORM_QT_X11HOTKEYS_H

#include "platform/qt/hotkeyport.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace platform {

// The X keysym of a virtual key code of the hot-key tables; 0 when none.
std::uint32_t keysymForHotkeyCode(int keyCode);

class X11HotkeyPort : public QObject, public QAbstractNativeEventFilter, public HotkeyPort {
public:
    // Uses the connection of the running QGuiApplication; without X11 (or
    // under the offscreen platform) every registration is refused.
    X11HotkeyPort();
    ~X11HotkeyPort() override;

    void setPressHandler(PressHandler handler) override;
    bool registerHotkey(std::uint64_t id, int keyCode, unsigned modifiers) override;
    void unregisterHotkey(std::uint64_t id) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        std::uint64_t id;
        std::vector<std::uint8_t> keycodes;
        std::uint16_t modifiers;  // X modifier mask without lock bits
        std::uint16_t numLock;    // the NumLock bit when it was grabbed
    };
    struct ModifierBits {
        std::uint16_t alt, super, numLock;
    };

    ModifierBits readModifierBits() const;
    std::uint16_t xModifiers(unsigned hotkeyModifiers) const;
    std::vector<std::uint8_t> keycodesFor(std::uint32_t keysym) const;
    static std::vector<std::uint16_t> lockVariants(std::uint16_t numLock);
    bool grabAll(const Grab& grab);
    void ungrabAll(const Grab& grab);

    xcb_connection_t* m_conn = nullptr;
    std::vector<std::uint32_t> m_roots;
    ModifierBits m_bits{};
    std::vector<Grab> m_grabs;
    PressHandler m_handler;
};

}  // namespace platform

#endif
