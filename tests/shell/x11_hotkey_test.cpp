// Global hot keys under a real X server: keys pressed with xdotool reach
// the callbacks, also with NumLock or CapsLock on; a key grabbed by another
// program is refused and logged.
#include "shell/hotkeymanager.h"
#include "shell/hotkeyregistry.h"
#include "tests/support/logcapture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <functional>

namespace {

QApplication* app()
{
    static int argc = 1;
    static char name[] = "x11_hotkey_test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return instance;
}

void xdotool(const QStringList& args)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0) << args.join(' ').toStdString();
}

// Processes events until `done` holds or three seconds have passed.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct Counter {
    int calls = 0;
};

void count(void* userData)
{
    ++static_cast<Counter*>(userData)->calls;
}

bool lockIsOn(std::uint16_t mask)
{
    // The lock state as the server reports it.
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(
        conn, xcb_query_pointer(conn, xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root),
        nullptr);
    const bool on = reply && (reply->mask & mask);
    std::free(reply);
    xcb_disconnect(conn);
    return on;
}

constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;  // where Xvfb's keymap puts NumLock

class X11Hotkeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(std::getenv("DISPLAY"));
        // Each test starts with both locks off, whatever an earlier one left.
        if (lockIsOn(kNumLock))
            xdotool({"key", "Num_Lock"});
        if (lockIsOn(XCB_MOD_MASK_LOCK))
            xdotool({"key", "Caps_Lock"});
    }
};

TEST_F(X11Hotkeys, GrabbedKeyFiresOncePerPressAlsoWithLocksOn)
{
    testsupport::LogCapture log("x11_hotkey_locks");
    HotkeyManager manager;
    Counter counter;
    manager.bind("Meta+Ctrl+A", count, &counter);

    xdotool({"key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([&] { return counter.calls == 1; }));

    xdotool({"key", "Num_Lock"});
    ASSERT_TRUE(lockIsOn(kNumLock));
    xdotool({"key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([&] { return counter.calls == 2; }));

    xdotool({"key", "Caps_Lock"});
    xdotool({"key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([&] { return counter.calls == 3; }));
    xdotool({"key", "Caps_Lock"});
    xdotool({"key", "Num_Lock"});
    EXPECT_FALSE(lockIsOn(kNumLock));

    // A plain A, or one modifier too many, is not the hot key. The marker
    // press that follows arrives after them, so nothing else can come late.
    xdotool({"key", "a", "ctrl+a", "ctrl+shift+super+a", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([&] { return counter.calls == 4; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.calls, 4);
    EXPECT_EQ(log.count("hotkeyHandler\n"), 4u);
    EXPECT_EQ(log.count("__Hotkey.invoke\n"), 4u);
}

TEST_F(X11Hotkeys, OnlyTheNewlyBoundCombinationFires)
{
    HotkeyManager manager;
    Counter first, second;
    manager.bind("Meta+Ctrl+A", count, &first);
    manager.unbindAll();
    manager.bind("Ctrl+Shift+F2", count, &second);

    xdotool({"key", "ctrl+super+a", "ctrl+shift+F2"});
    ASSERT_TRUE(waitFor([&] { return second.calls == 1; }));
    EXPECT_EQ(first.calls, 0);

    // Alt and Meta map to their own keys.
    manager.bind("Alt+Meta+Space", count, &first);
    xdotool({"key", "alt+super+space"});
    ASSERT_TRUE(waitFor([&] { return first.calls == 1; }));
    EXPECT_EQ(second.calls, 1);
}

TEST_F(X11Hotkeys, KeyTakenByAnotherProgramIsRefusedAndLogged)
{
    testsupport::LogCapture log("x11_hotkey_refused");
    // Another client grabs Control+Super+B first.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(other);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, 'b');
    ASSERT_TRUE(codes && codes[0] != XCB_NO_SYMBOL);
    const xcb_keycode_t b = codes[0];
    std::free(codes);
    xcb_key_symbols_free(syms);
    ASSERT_EQ(xcb_request_check(other, xcb_grab_key_checked(other, 0, root,
                                                            XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4,
                                                            b, XCB_GRAB_MODE_ASYNC,
                                                            XCB_GRAB_MODE_ASYNC)),
              nullptr);

    HotkeyManager manager;
    Counter taken, marker;
    manager.bind("Meta+Ctrl+B", count, &taken);
    manager.bind("Ctrl+Shift+F2", count, &marker);
    EXPECT_EQ(log.count("is taken by another program"), 1u);
    EXPECT_TRUE(manager.registry().isBound(1));  // kept, never fires

    xdotool({"key", "ctrl+super+b", "ctrl+shift+F2"});
    ASSERT_TRUE(waitFor([&] { return marker.calls == 1; }));
    EXPECT_EQ(taken.calls, 0);
    xcb_disconnect(other);
}

TEST_F(X11Hotkeys, DestroyedManagerReleasesItsGrabs)
{
    {
        HotkeyManager manager;
        Counter unused;
        manager.bind("Ctrl+Shift+F3", count, &unused);
    }
    // Another client can now take the same key.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(other);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, 0xffc0);  // F3
    ASSERT_TRUE(codes && codes[0] != XCB_NO_SYMBOL);
    xcb_generic_error_t* error = xcb_request_check(
        other, xcb_grab_key_checked(other, 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
                                    codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    EXPECT_EQ(error, nullptr);
    std::free(error);
    std::free(codes);
    xcb_key_symbols_free(syms);
    xcb_disconnect(other);
}

}  // namespace
