// The key-text parse, the id registry and the dispatch, over a port that
// records what it was asked to register.
#include "shell/hotkeymanager.h"
#include "shell/hotkeyregistry.h"
#include "tests/support/logcapture.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Key text is parsed to a code and a modifier mask, HotkeyMgr gives each binding an id and runs
// its action, and HotkeyManager puts plain callbacks on top. RecordingPort takes the system's
// place: it stores a Registration per id, and calling its press member plays a key press back into
// the manager. Tests take a reference to the port before giving it away, and that reference is
// valid only as long as the manager lives.
struct Registration {
    int keyCode;
    unsigned modifiers;
};

// Shared with the test, which keeps a pointer while the manager owns it.
class RecordingPort : public HotkeyPort {
public:
    void setPressHandler(PressHandler handler) override { press = std::move(handler); }
    // The request is recorded even when it is then refused, so a test can see what was asked for.
    bool registerHotkey(std::uint64_t id, int keyCode, unsigned modifiers) override
    {
        registered[id] = {keyCode, modifiers};
        return refuse == 0;
    }
    void unregisterHotkey(std::uint64_t id) override
    {
        registered.erase(id);
        unregistered.push_back(id);
    }

    PressHandler press;
    std::map<std::uint64_t, Registration> registered;
    // Keeps every id ever released, in call order, while registered shows only the present state.
    std::vector<std::uint64_t> unregistered;
    int refuse = 0;
};

TEST(HotkeyParse, TextsGiveKeyCodesAndMasks)
{
    struct Case {
        const char* text;
        int keyCode;
        // Each modifier is one bit and the bits are ORed, so Ctrl+Shift is 256 | 512 = 768 and a
        // repeated name changes nothing. Ctrl and Control are different names here: Option+Control
        // contains no 256.
        unsigned modifiers;
    } cases[] = {
        {"Meta+Ctrl+A", 0, 4096 | 256},
        {"META+CTRL+A", 0, 4096 | 256},
        {"meta+ctrl+a", 0, 4096 | 256},
        {"Ctrl+Shift+F2", 120, 768},
        {"CTRL+SHIFT+F2", 120, 768},
        {"Alt+Meta+Space", 49, 2048 | 4096},
        {"Ctrl+C", 8, 256},
        {"Ctrl+K", 40, 256},
        {"Ctrl+F2", 120, 256},
        {"Ctrl+Cmd+A", 0, 256},             // one modifier named twice stays itself
        {"Shift+Shift+Shift+Z", 6, 512},
        {"Option+Control+Esc", 53, 2048 | 4096},
        {"Ctrl+Backspace", 51, 256},
        {"Ctrl+A+B", 11, 256},              // a later key name wins
        {"F15", 113, 0},
        {"Ctrl+,", 43, 256},
        {"Meta+Ctrl+Return+9", 25, 4096 | 256},  // unknown parts are ignored
    };
    for (const Case& c : cases) {
        const ParsedHotkey p = parseHotkeyText(c.text);
        // Validity needs its own flag because 0 is a real key code, that of A.
        EXPECT_TRUE(p.valid) << c.text;
        EXPECT_EQ(p.keyCode, c.keyCode) << c.text;
        EXPECT_EQ(p.modifiers, c.modifiers) << c.text;
    }
}

TEST(HotkeyParse, TextWithoutKeyNameIsInvalid)
{
    // Modifiers alone are not enough, while a key alone is, as F15 shows above. A part must match
    // a key name as a whole, so AA is not read as A.
    for (const char* text : {"Meta+Ctrl+Return", "Ctrl+Shift", "", "+", "Ctrl+Ä", "Ctrl+AA"})
        EXPECT_FALSE(parseHotkeyText(text).valid) << text;
}

TEST(HotkeyParse, TablesAreBuiltOnce)
{
    const HotkeyTables* first = &hotkeyTables();
    EXPECT_EQ(first, &hotkeyTables());
    // The total of 65 names is pinned, so adding or losing one has to be followed here.
    EXPECT_EQ(first->keys.size(), 26u + 10u + 3u + 15u + 11u);
    EXPECT_EQ(first->modifiers.size(), 10u);
}

TEST(HotkeyRegistry, IdsStartAtOneAndAreNeverReused)
{
    auto owned = std::make_unique<RecordingPort>();
    RecordingPort& port = *owned;
    HotkeyMgr mgr(std::move(owned));
    EXPECT_EQ(mgr.bind("Meta+Ctrl+A", [] {}), 1u);
    EXPECT_EQ(mgr.bind("Ctrl+Shift+F2", [] {}), 2u);
    // Asserted before the map is indexed, because operator[] would add an empty entry for a
    // missing id.
    ASSERT_EQ(port.registered.size(), 2u);
    EXPECT_EQ(port.registered[1].keyCode, 0);
    EXPECT_EQ(port.registered[2].modifiers, 768u);

    mgr.unbindAll();
    EXPECT_TRUE(port.registered.empty());
    // The order in which unbindAll releases the ids is left open, so they are sorted before
    // comparing.
    std::sort(port.unregistered.begin(), port.unregistered.end());
    EXPECT_EQ(port.unregistered, (std::vector<std::uint64_t>{1, 2}));
    // The count goes on after unbindAll, so a late press carrying an old id cannot run a newer
    // action.
    EXPECT_EQ(mgr.bind("Alt+Meta+Space", [] {}), 3u);
    mgr.unbind(3);
    EXPECT_FALSE(mgr.isBound(3));
    EXPECT_EQ(mgr.bindKeyRef(8, 256, [] {}), 4u);
}

TEST(HotkeyRegistry, UnknownKeyBindsNothingAndIsLogged)
{
    testsupport::LogCapture log("hotkey_unknown");
    auto owned = std::make_unique<RecordingPort>();
    RecordingPort& port = *owned;
    HotkeyMgr mgr(std::move(owned));
    // 0 is the answer for nothing bound, which is why real ids start at 1.
    EXPECT_EQ(mgr.bind("Meta+Ctrl+Return", [] {}), 0u);
    EXPECT_TRUE(port.registered.empty());
    EXPECT_NE(log.text().find("HotkeyMgr.bind [Meta+Ctrl+Return]: no key name"), std::string::npos);
    // No id was spent on it.
    EXPECT_EQ(mgr.bind("Ctrl+C", [] {}), 1u);
}

TEST(HotkeyRegistry, DispatchByIdAndUnknownIdDoesNothing)
{
    testsupport::LogCapture log("hotkey_dispatch");
    auto owned = std::make_unique<RecordingPort>();
    RecordingPort& port = *owned;
    HotkeyMgr mgr(std::move(owned));
    std::vector<int> fired;
    mgr.bind("Ctrl+C", [&] { fired.push_back(1); });
    mgr.bind("Ctrl+K", [&] { fired.push_back(2); });

    port.press(2);
    // Neither 7 nor 0 was ever given out, so both must pass without running an action.
    port.press(7);
    mgr.dispatch(0);
    EXPECT_EQ(fired, std::vector<int>{2});
    mgr.unbind(2);
    port.press(2);
    EXPECT_EQ(fired, std::vector<int>{2});

    const std::string text = log.text();
    const auto handler = text.find("hotkeyHandler\n");
    const auto invoke = text.find("__Hotkey.invoke\n");
    ASSERT_NE(handler, std::string::npos);
    ASSERT_NE(invoke, std::string::npos);
    EXPECT_LT(handler, invoke);
    // Of the four events above only the first found a binding, so only one invoke is logged.
    EXPECT_EQ(log.count("__Hotkey.invoke\n"), 1u);
}

TEST(HotkeyRegistry, RefusedKeyStaysBoundAndAnActionMayUnbindItself)
{
    auto owned = std::make_unique<RecordingPort>();
    RecordingPort& port = *owned;
    port.refuse = 1;
    HotkeyMgr mgr(std::move(owned));
    int fired = 0;
    const std::uint64_t id = mgr.bind("Ctrl+C", [&] {
        ++fired;
        // The binding is removed while its own action is running, so dispatch must not rely on the
        // registry entry once the action has started.
        mgr.unbindAll();  // as a new hot key chosen during a capture would
    });
    EXPECT_TRUE(mgr.isBound(id));
    mgr.dispatch(id);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(mgr.isBound(id));
}

struct CallbackRecord {
    int calls = 0;
};

// Gets its record back from the untyped pointer, so bind must be given a CallbackRecord that
// outlives the binding.
void countCall(void* userData)
{
    ++static_cast<CallbackRecord*>(userData)->calls;
}

TEST(HotkeyManager, BindsPlainCallbacksAndUnbindsAll)
{
    auto owned = std::make_unique<RecordingPort>();
    RecordingPort& port = *owned;
    HotkeyManager manager(std::move(owned));
    CallbackRecord record;
    manager.bind("Meta+Ctrl+A", countCall, &record);
    manager.bind("Meta+Ctrl+Return", countCall, &record);  // binds nothing
    manager.bind(nullptr, countCall, &record);
    // Of the three calls only the first registers: the second has no key name and the third no
    // text.
    ASSERT_EQ(port.registered.size(), 1u);
    port.press(1);
    port.press(1);
    EXPECT_EQ(record.calls, 2);
    manager.unbindAll();
    EXPECT_TRUE(port.registered.empty());
    port.press(1);
    EXPECT_EQ(record.calls, 2);
    manager.bind("Ctrl+Shift+F2", nullptr, &record);  // no callback: nothing to call
    // The failed calls spent no id, so 2 is the one this binding would have.
    port.press(2);
    EXPECT_EQ(record.calls, 2);
}

// Without an X server (no application yet, or the offscreen platform with
// its null connection) the platform's port refuses and logs; the key stays
// in the registry and the rest of the program goes on.
TEST(HotkeyManager, WithoutX11RegistrationIsRefusedAndLogged)
{
    testsupport::LogCapture log("hotkey_no_x11");
    CallbackRecord record;
    {
        // The scope ends this manager before the application is created.
        HotkeyManager beforeApp;
        beforeApp.bind("Meta+Ctrl+A", countCall, &record);
        EXPECT_TRUE(beforeApp.registry().isBound(1));
    }
    // QGuiApplication keeps references to argc and argv, so they are declared first and outlive
    // it.
    int argc = 1;
    char name[] = "hotkey_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    HotkeyManager manager;
    manager.bind("Meta+Ctrl+A", countCall, &record);
    EXPECT_TRUE(manager.registry().isBound(1));
    // Each manager has a registry and a port of its own, so both bind id 1 and each message
    // appears once per manager.
    EXPECT_EQ(log.count("global hot keys are not available"), 2u);
    EXPECT_EQ(log.count("registerHotkey [1]: no X11 connection"), 2u);
    EXPECT_EQ(record.calls, 0);
}

}  // namespace
