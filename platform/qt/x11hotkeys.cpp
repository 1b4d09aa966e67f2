/*
 * Grabs keys on the X root windows and turns their presses into calls of the press handler.
 * Registering goes from key code to keysym to keycodes, reads the modifier bits afresh, and grabs
 * each combination on each root; a Grab is stored in m_grabs when no request was refused. The
 * native event filter then compares key presses with m_grabs and queues the handler call. A Grab
 * keeps the keycodes and NumLock bit it was taken with, so releasing names the same combinations
 * even if the keyboard mapping has changed since. Without a connection m_grabs stays empty and the
 * other methods have nothing to do.
 */
#include "platform/qt/x11hotkeys.h"
#include "platform/qt/xcbshared.h"

#include "base/logger.h"

#include <QGuiApplication>
#include <QMetaObject>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// Keysyms of the keys the hot-key tables name (X11/keysymdef.h values).
constexpr std::uint32_t kKeysymNumLock = 0xff7f;
// Left and right keys have separate keysyms; readModifierBits accepts either one.
constexpr std::uint32_t kKeysymAltL = 0xffe9, kKeysymAltR = 0xffea;
constexpr std::uint32_t kKeysymSuperL = 0xffeb, kKeysymSuperR = 0xffec;

// The symbol table has its own free function, so XcbReply, which calls free(), does not fit it.
struct KeysymsDeleter {
    void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeysymsDeleter>;

}  // namespace

std::uint32_t keysymForHotkeyCode(int keyCode)
{
    using namespace hotkeycode;
    // Built once, on the first call, and only read afterwards.
    static const std::map<int, std::uint32_t> table = [] {
        std::map<int, std::uint32_t> t;
        const std::string letters = "abcdefghijklmnopqrstuvwxyz";
        // Paired with `letters` by index, so both must keep the same order: i = 2 gives t[C] =
        // 'c'. For these characters the keysym equals the character code.
        const int letterCodes[] = {A, B, C, D, E, F, G, H, I, J, K, L, M,
                                   N, O, P, Q, R, S, T, U, V, W, X, Y, Z};
        for (std::size_t i = 0; i < letters.size(); ++i)
            t[letterCodes[i]] = static_cast<unsigned char>(letters[i]);
        const int digitCodes[] = {Zero, One, Two, Three, Four, Five, Six, Seven, Eight, Nine};
        for (int i = 0; i < 10; ++i)
            t[digitCodes[i]] = '0' + i;
        t[Comma] = ',';
        t[Period] = '.';
        t[Slash] = '/';
        const int fnCodes[] = {F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15};
        // The function keysyms are consecutive: F12 is i = 11, so 0xffbe + 11 = 0xffc9.
        for (int i = 0; i < 15; ++i)
            t[fnCodes[i]] = 0xffbe + i;  // XK_F1 ...
        t[Escape] = 0xff1b;
        t[Space] = 0x20;
        t[Return] = 0xff0d;
        t[Tab] = 0xff09;
        t[Delete] = 0xff08;  // the key left of the Return key: BackSpace here
        t[Left] = 0xff51;
        t[Up] = 0xff52;
        t[Right] = 0xff53;
        t[Down] = 0xff54;
        return t;
    }();
    // An unknown code gives 0, which registerHotkey turns into an empty keycode list and refuses.
    auto it = table.find(keyCode);
    return it == table.end() ? 0 : it->second;
}

X11HotkeyPort::X11HotkeyPort()
{
    m_conn = qtXcbConnection();
    if (!m_conn) {
        logger.Debug("X11HotkeyPort: no X11 connection, global hot keys are not available\n");
        return;
    }
    // One root per screen, so a hot key works whichever screen has the focus.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(m_conn)); it.rem; xcb_screen_next(&it))
        m_roots.push_back(it.data->root);
    m_bits = readModifierBits();
    // Reached only with a connection, which qtXcbConnection gives only when an application exists,
    // so instance() is not null here.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11HotkeyPort::~X11HotkeyPort()
{
    // The connection ends with the application (and the server drops its
    // grabs then).
    if (!m_conn || !QCoreApplication::instance())
        return;
    for (const Grab& grab : m_grabs)
        ungrabAll(grab);
    // The ungrab requests are only queued until this flush.
    xcb_flush(m_conn);
}

void X11HotkeyPort::setPressHandler(PressHandler handler)
{
    // The queued call reads m_handler when it runs, so a press already waiting goes to the new
    // handler.
    m_handler = std::move(handler);
}

X11HotkeyPort::ModifierBits X11HotkeyPort::readModifierBits() const
{
    // Usual layout (Alt on Mod1, Super on Mod4, NumLock on Mod2); each value stands unless the
    // server's mapping shows another row for it.
    ModifierBits bits{XCB_MOD_MASK_1, XCB_MOD_MASK_4, XCB_MOD_MASK_2};
    KeySymbols syms(xcb_key_symbols_alloc(m_conn));
    XcbReply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(m_conn, xcb_get_modifier_mapping(m_conn), nullptr));
    if (!syms || !map)
        return bits;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    bool foundAlt = false, foundSuper = false, foundNum = false;
    // Rows 3..7 are Mod1..Mod5.
    for (int row = 3; row < 8; ++row) {
        // The row number is also the bit number of the modifier: row 6 is Mod4, 1 << 6 = 0x40.
        // With four keycodes per modifier its entries are codes[24] to codes[27].
        const auto mask = static_cast<std::uint16_t>(1u << row);
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[row * perModifier + i];
            // Unused slots of a row are filled with 0.
            if (code == 0)
                continue;
            // Column 0 is the keysym without Shift.
            const xcb_keysym_t sym = xcb_key_symbols_get_keysym(syms.get(), code, 0);
            // The found flags let the lowest row win when a key is mapped to several modifiers.
            if (!foundAlt && (sym == kKeysymAltL || sym == kKeysymAltR)) {
                bits.alt = mask;
                foundAlt = true;
            } else if (!foundSuper && (sym == kKeysymSuperL || sym == kKeysymSuperR)) {
                bits.super = mask;
                foundSuper = true;
            } else if (!foundNum && sym == kKeysymNumLock) {
                bits.numLock = mask;
                foundNum = true;
            }
        }
    }
    return bits;
}

std::uint16_t X11HotkeyPort::xModifiers(unsigned hotkeyModifiers) const
{
    // Qt's "Ctrl" is the Command mask and is the Control key here; Qt's
    // "Meta" is the Control mask and is the Super key here.
    std::uint16_t mods = 0;
    // Example: Command and Option with Alt on Mod1 give 0x04 | 0x08 = 0x0c. Alt and Super come
    // from m_bits, so readModifierBits must have run first. Lock bits are left to lockVariants.
    if (hotkeyModifiers & kHotkeyCommandMask)
        mods |= XCB_MOD_MASK_CONTROL;
    if (hotkeyModifiers & kHotkeyShiftMask)
        mods |= XCB_MOD_MASK_SHIFT;
    if (hotkeyModifiers & kHotkeyOptionMask)
        mods |= m_bits.alt;
    if (hotkeyModifiers & kHotkeyControlMask)
        mods |= m_bits.super;
    return mods;
}

std::vector<std::uint8_t> X11HotkeyPort::keycodesFor(std::uint32_t keysym) const
{
    std::vector<std::uint8_t> result;
    KeySymbols syms(xcb_key_symbols_alloc(m_conn));
    if (!syms)
        return result;
    // A keysym may sit on several keys. The list is allocated for the caller, ends with
    // XCB_NO_SYMBOL, and is null when no key has the keysym, which leaves the result empty.
    XcbReply<xcb_keycode_t> codes(
        xcb_key_symbols_get_keycode(syms.get(), keysym));
    for (const xcb_keycode_t* c = codes.get(); c && *c != XCB_NO_SYMBOL; ++c) {
        if (std::find(result.begin(), result.end(), *c) == result.end())
            result.push_back(*c);
    }
    return result;
}

std::vector<std::uint16_t> X11HotkeyPort::lockVariants(std::uint16_t numLock)
{
    // The server compares a grab's modifiers exactly, so each lock state needs a grab of its own.
    // With NumLock on 0x10 the variants are 0, 0x10, 0x02 and 0x12.
    const std::uint16_t caps = XCB_MOD_MASK_LOCK;
    return {0, numLock, caps, static_cast<std::uint16_t>(numLock | caps)};
}

bool X11HotkeyPort::grabAll(const Grab& grab)
{
    // All requests go out before the first check, so the program does not wait for the server once
    // per grab. owner_events is 0, which makes the server report the press on the root;
    // nativeEventFilter relies on that.
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint32_t root : m_roots)
        for (std::uint8_t code : grab.keycodes)
            for (std::uint16_t lock : lockVariants(grab.numLock))
                cookies.push_back(xcb_grab_key_checked(
                    m_conn, 0, root, static_cast<std::uint16_t>(grab.modifiers | lock), code,
                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool ok = true;
    for (xcb_void_cookie_t cookie : cookies) {
        // A null result means the grab was accepted. The loop goes on after a refusal so that no
        // error stays unclaimed; grabs already accepted remain, and the caller must release them.
        if (XcbReply<xcb_generic_error_t> error{xcb_request_check(m_conn, cookie)}) {
            ok = false;
            logger.Debug("X11HotkeyPort: grab refused (X error %d)\n", int(error->error_code));
        }
    }
    return ok;
}

void X11HotkeyPort::ungrabAll(const Grab& grab)
{
    // Must walk the same combinations as grabAll. Releasing one that was not obtained does
    // nothing, so this also serves after a partial failure. Callers flush.
    for (std::uint32_t root : m_roots)
        for (std::uint8_t code : grab.keycodes)
            for (std::uint16_t lock : lockVariants(grab.numLock))
                xcb_ungrab_key(m_conn, code, root, static_cast<std::uint16_t>(grab.modifiers | lock));
}

bool X11HotkeyPort::registerHotkey(std::uint64_t id, int keyCode, unsigned modifiers)
{
    if (!m_conn) {
        logger.Debug("X11HotkeyPort::registerHotkey [%llu]: no X11 connection\n",
                     static_cast<unsigned long long>(id));
        return false;
    }
    const std::uint32_t keysym = keysymForHotkeyCode(keyCode);
    // Read again because the keyboard mapping may have changed since the last call; xModifiers and
    // the NumLock bit below depend on it.
    m_bits = readModifierBits();
    Grab grab{id, keysym ? keycodesFor(keysym) : std::vector<std::uint8_t>{}, xModifiers(modifiers),
              m_bits.numLock};
    // Covers both a code without a keysym and a keysym that no key carries.
    if (grab.keycodes.empty()) {
        logger.Debug("X11HotkeyPort::registerHotkey [%llu]: key %d is not on this keyboard\n",
                     static_cast<unsigned long long>(id), keyCode);
        return false;
    }
    if (!grabAll(grab)) {
        // Taken by another program: give back the variants we did get, so the
        // hot key never fires halfway.
        logger.Debug("X11HotkeyPort::registerHotkey [%llu]: key %d modifiers 0x%x is taken by "
                     "another program\n",
                     static_cast<unsigned long long>(id), keyCode, unsigned(grab.modifiers));
        ungrabAll(grab);
        xcb_flush(m_conn);
        return false;
    }
    xcb_flush(m_conn);
    logger.Debug("X11HotkeyPort::registerHotkey [%llu]: key %d modifiers 0x%x grabbed\n",
                 static_cast<unsigned long long>(id), keyCode, unsigned(grab.modifiers));
    // Stored only after full success, so a refused hot key can never match in nativeEventFilter.
    m_grabs.push_back(std::move(grab));
    return true;
}

void X11HotkeyPort::unregisterHotkey(std::uint64_t id)
{
    auto it = std::find_if(m_grabs.begin(), m_grabs.end(),
                           [id](const Grab& g) { return g.id == id; });
    // An unknown id, such as one whose registration was refused, is ignored.
    if (it == m_grabs.end())
        return;
    ungrabAll(*it);
    xcb_flush(m_conn);
    m_grabs.erase(it);
}

bool X11HotkeyPort::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    // The type name must be checked before the cast: it tells that `message` points to an xcb
    // event.
    if (eventType != "xcb_generic_event_t" || m_grabs.empty())
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // Bit 0x80 marks events made by SendEvent; the mask leaves the plain event type.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Grabbed presses are reported on a root; those for other windows are left to Qt.
    if (std::find(m_roots.begin(), m_roots.end(), press->event) == m_roots.end())
        return false;
    for (const Grab& grab : m_grabs) {
        const auto ignored = static_cast<std::uint16_t>(grab.numLock | XCB_MOD_MASK_LOCK);
        // Keeps the eight modifier bits, without pointer buttons and locks. Ctrl with NumLock
        // (0x10) and button 1 down is 0x114; & 0xff gives 0x14, and removing 0x12 leaves 0x04,
        // plain Control.
        const auto state = static_cast<std::uint16_t>(press->state & 0xff & ~ignored);
        const bool keyMatches = std::find(grab.keycodes.begin(), grab.keycodes.end(),
                                          press->detail) != grab.keycodes.end();
        // The modifiers must be equal, not just contained: Ctrl+Shift+K does not fire Ctrl+K.
        if (!keyMatches || state != grab.modifiers)
            continue;
        // Dispatch after the filter returns: the action may run a nested
        // event loop (a capture), which must not start inside Qt's event
        // delivery. The id is looked up again then, so an unbind in
        // between drops the press.
        const std::uint64_t id = grab.id;
        // With `this` as context, Qt discards the queued call if the port is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, id] { if (m_handler) m_handler(id); }, Qt::QueuedConnection);
        // Stops Qt from handling the press as ordinary input; the first matching grab takes it.
        return true;
    }
    return false;
}

}  // namespace platform

std::unique_ptr<HotkeyPort> makePlatformHotkeyPort()
{
    return std::make_unique<platform::X11HotkeyPort>();
}
