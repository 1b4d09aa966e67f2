#include "shell/hotkeyregistry.h"

#include "base/logger.h"
#include "base/logtext.h"

#include <cctype>
#include <utility>

namespace {

HotkeyTables buildTables()
{
    using namespace hotkeycode;
    HotkeyTables t;
    t.keys = {
        {"a", A}, {"b", B}, {"c", C}, {"d", D}, {"e", E}, {"f", F}, {"g", G}, {"h", H}, {"i", I},
        {"j", J}, {"k", K}, {"l", L}, {"m", M}, {"n", N}, {"o", O}, {"p", P}, {"q", Q}, {"r", R},
        {"s", S}, {"t", T}, {"u", U}, {"v", V}, {"w", W}, {"x", X}, {"y", Y}, {"z", Z},
        {"0", Zero}, {"1", One}, {"2", Two}, {"3", Three}, {"4", Four}, {"5", Five}, {"6", Six},
        {"7", Seven}, {"8", Eight}, {"9", Nine},
        {",", Comma}, {".", Period}, {"/", Slash},
        {"f1", F1}, {"f2", F2}, {"f3", F3}, {"f4", F4}, {"f5", F5}, {"f6", F6}, {"f7", F7},
        {"f8", F8}, {"f9", F9}, {"f10", F10}, {"f11", F11}, {"f12", F12}, {"f13", F13},
        {"f14", F14}, {"f15", F15},
        {"escape", Escape}, {"esc", Escape}, {"space", Space}, {"enter", Return}, {"tab", Tab},
        {"backspace", Delete}, {"bkspc", Delete}, {"left", Left}, {"right", Right},
        {"down", Down}, {"up", Up},
    };
    // "ctrl" gives the Command mask, while "control" and "meta" give the Control mask, so "Ctrl+A"
    // and "Control+A" are different hot keys.
    t.modifiers = {
        {"apple", kHotkeyCommandMask}, {"cmd", kHotkeyCommandMask},
        {"command", kHotkeyCommandMask}, {"ctrl", kHotkeyCommandMask},
        {"shift", kHotkeyShiftMask},
        {"opt", kHotkeyOptionMask}, {"option", kHotkeyOptionMask}, {"alt", kHotkeyOptionMask},
        {"control", kHotkeyControlMask}, {"meta", kHotkeyControlMask},
    };
    return t;
}

std::string asciiLower(const std::string& text)
{
    std::string out(text);
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF, which bytes above 127 can be where char is signed.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

const HotkeyTables& hotkeyTables()
{
    static const HotkeyTables tables = buildTables();
    return tables;
}

// "Meta+Ctrl+A" is lowered and split into "meta", "ctrl" and "a": the first two set the Control
// and Command masks, the last sets key code A and makes the result valid. "Meta+Ctrl" alone stays
// invalid.
ParsedHotkey parseHotkeyText(const std::string& keyText)
{
    const HotkeyTables& tables = hotkeyTables();
    const std::string text = asciiLower(keyText);
    ParsedHotkey parsed;
    std::string::size_type start = 0;
    // With <=, an empty text or a trailing "+" yields one last empty part, which matches neither
    // table. The loop still ends, since the last part moves start to size + 1.
    while (start <= text.size()) {
        std::string::size_type end = text.find('+', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        if (auto m = tables.modifiers.find(part); m != tables.modifiers.end()) {
            // OR, not add: "Ctrl+Cmd" must stay the one Command mask.
            parsed.modifiers |= m->second;
        } else if (auto k = tables.keys.find(part); k != tables.keys.end()) {
            parsed.keyCode = k->second;
            parsed.valid = true;
        }
        start = end + 1;
    }
    return parsed;
}

RegisteredHotkey::RegisteredHotkey(HotkeyPort& port, std::uint64_t id, int keyCode,
                                   unsigned modifiers, std::function<void()> action)
    : m_port(port), m_id(id), m_action(std::move(action))
{
    // A refused registration is only logged; the object and its id stay in the registry until
    // unbound.
    if (!m_port.registerHotkey(id, keyCode, modifiers))
        logger.Debug("__Hotkey.init: hot key %llu (key %d, modifiers %u) was not registered\n",
                     static_cast<unsigned long long>(id), keyCode, modifiers);
}

RegisteredHotkey::~RegisteredHotkey()
{
    m_port.unregisterHotkey(m_id);
}

void RegisteredHotkey::invoke() const
{
    logger.Debug("__Hotkey.invoke\n");
    // The action may run a nested event loop in which this hot key is
    // unbound: call a copy, and touch nothing of this object afterwards.
    const std::function<void()> action = m_action;
    if (action)
        action();
}

HotkeyMgr::HotkeyMgr(std::unique_ptr<HotkeyPort> port) : m_port(std::move(port))
{
    // The handler captures this, so the manager must stay at its address while the port can call
    // it.
    m_port->setPressHandler([this](std::uint64_t id) { hotkeyHandler(id); });
}

HotkeyMgr::~HotkeyMgr()
{
    // The hot keys go first because their destructors call the port. The handler is then removed,
    // so the port, destroyed after this body, no longer holds a pointer to the manager.
    m_hotkeys.clear();
    m_port->setPressHandler(nullptr);
}

std::uint64_t HotkeyMgr::bind(const std::string& keyText, std::function<void()> action)
{
    const ParsedHotkey parsed = parseHotkeyText(keyText);
    if (!parsed.valid) {
        logger.Debug("HotkeyMgr.bind [%s]: no key name, nothing bound\n", logText(keyText).c_str());
        return 0;
    }
    return bindKeyRef(parsed.keyCode, parsed.modifiers, std::move(action));
}

std::uint64_t HotkeyMgr::bindKeyRef(int keyCode, unsigned modifiers, std::function<void()> action)
{
    // The first id is 1, which leaves 0 free for bind to report a text without a key. Binding the
    // same combination twice makes two separate entries.
    const std::uint64_t id = m_nextId++;
    logger.Debug("HotkeyMgr.bindKeyRef [%d, %u] -> %llu\n", keyCode, modifiers,
                 static_cast<unsigned long long>(id));
    m_hotkeys[id] = std::make_unique<RegisteredHotkey>(*m_port, id, keyCode, modifiers,
                                                       std::move(action));
    return id;
}

void HotkeyMgr::unbind(std::uint64_t id)
{
    // Erasing destroys the RegisteredHotkey, which unregisters it from the port; an unknown id
    // changes nothing.
    m_hotkeys.erase(id);
}

void HotkeyMgr::unbindAll()
{
    m_hotkeys.clear();
}

void HotkeyMgr::dispatch(std::uint64_t id)
{
    auto it = m_hotkeys.find(id);
    if (it == m_hotkeys.end())
        return;
    // The action may unbind this very key and invalidate the iterator, so nothing may use it after
    // this call.
    it->second->invoke();
}

void HotkeyMgr::hotkeyHandler(std::uint64_t id)
{
    logger.Debug("hotkeyHandler\n");
    dispatch(id);
}
