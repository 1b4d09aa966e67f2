// The X11 window list against windows of our own on a private Xvfb: frames
// in stacking order, our program's windows left out, and a covered window's
// own picture only while Composite redirects it.
#include "platform/qt/windowlist.h"

#include <gtest/gtest.h>

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

class X11Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        conn = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(conn), 0) << "no X display";
        screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    }
    void TearDown() override
    {
        if (conn)
            xcb_disconnect(conn);
    }
    // Unmanaged (override-redirect) windows, or managed ones placed where the
    // program asks.
    xcb_window_t makeWindow(int x, int y, int w, int h, std::uint32_t pixel, const char* instance,
                            const char* cls, bool managed = false)
    {
        const xcb_window_t id = xcb_generate_id(conn);
        const std::uint32_t values[] = {pixel, managed ? 0u : 1u};  // background, override-redirect
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, id, screen->root, std::int16_t(x),
                          std::int16_t(y), std::uint16_t(w), std::uint16_t(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (managed) {
            // WM_NORMAL_HINTS: flags USPosition | USSize, then x, y, width, height.
            std::uint32_t hints[18] = {1 | 2, std::uint32_t(x), std::uint32_t(y), std::uint32_t(w),
                                       std::uint32_t(h)};
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS,
                                XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        }
        std::string wmClass = std::string(instance) + '\0' + cls + '\0';
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            std::uint32_t(wmClass.size()), wmClass.data());
        return id;
    }
    void setAtoms(xcb_window_t window, const char* property, const char* value)
    {
        const xcb_atom_t atoms[] = {intern(property), intern(value)};
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atoms[0], XCB_ATOM_ATOM, 32, 1,
                            &atoms[1]);
    }
    xcb_atom_t intern(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            conn, xcb_intern_atom(conn, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }
    void sync()
    {
        xcb_flush(conn);
        std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    }

    xcb_connection_t* conn = nullptr;
    xcb_screen_t* screen = nullptr;
};

TEST_F(X11Windows, FramesInStackingOrderOwnWindowsSkippedPicturesOnlyWhenRedirected)
{
    const xcb_window_t alpha = makeWindow(100, 100, 300, 200, 0xff0000, "alpha", "Alpha");
    const xcb_window_t beta = makeWindow(250, 150, 300, 200, 0x0000ff, "beta", "Beta");
    const xcb_window_t ours = makeWindow(600, 600, 50, 50, 0x00ff00, "vorla", "vorla");
    const xcb_window_t hidden = makeWindow(700, 700, 50, 50, 0x00ff00, "hidden", "Hidden");
    // alpha keeps its full content off screen while beta covers part of it.
    xcb_composite_query_version_reply_t* version = xcb_composite_query_version_reply(
        conn, xcb_composite_query_version(conn, 0, 4), nullptr);
    ASSERT_NE(version, nullptr) << "Composite missing";
    std::free(version);
    xcb_composite_redirect_window(conn, alpha, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    for (xcb_window_t w : {alpha, beta, ours})
        xcb_map_window(conn, w);
    sync();

    QuartzWrapper windows(makeX11WindowSource());
    std::vector<std::uint32_t> order;
    for (const WindowInfo& w : windows) {
        EXPECT_NE(w.winID, ours);
        EXPECT_NE(w.winID, hidden);  // never mapped: not viewable
        if (w.winID == alpha || w.winID == beta)
            order.push_back(w.winID);
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{beta, alpha}));  // front first

    WindowInfo* front = windows.GetWindowFromPos(300, 200, false);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->winID, beta);
    EXPECT_EQ(front->name, "Beta (0)");
    EXPECT_EQ((std::vector<int>{front->x1, front->y1, front->x2, front->y2}),
              (std::vector<int>{250, 150, 550, 350}));
    EXPECT_EQ(windows.GetWindowFromPos(625, 625, true), nullptr);

    WindowInfo* covered = windows.GetWindowFromPos(120, 120, true);
    ASSERT_NE(covered, nullptr);
    ASSERT_EQ(covered->winID, alpha);
    ASSERT_NE(covered->image, nullptr);
    EXPECT_EQ(covered->image->size(), QSize(300, 200));
    // Red also where beta lies over it on the screen.
    EXPECT_EQ(covered->image->pixel(250, 150) & 0xffffff, 0xff0000u);
    EXPECT_EQ(covered->image->pixel(10, 10) & 0xffffff, 0xff0000u);

    WindowInfo* plain = windows.GetWindowFromPos(500, 300, true);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->winID, beta);
    EXPECT_EQ(plain->image, nullptr);  // not redirected: no picture, never the screen
}

// The desktop's own full-screen window is a desktop element: never offered,
// so a click on the desktop chooses the whole screen.
TEST_F(X11Windows, TheDesktopWindowIsLeftOut)
{
    const xcb_window_t desktop = makeWindow(0, 0, 1280, 1024, 0x404040, "desktop", "Desktop");
    setAtoms(desktop, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP");
    const xcb_window_t note = makeWindow(50, 50, 100, 100, 0xffff00, "note", "Note");
    setAtoms(note, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_map_window(conn, desktop);
    xcb_map_window(conn, note);
    sync();

    QuartzWrapper windows(makeX11WindowSource());
    for (const WindowInfo& w : windows)
        EXPECT_NE(w.winID, desktop);
    EXPECT_EQ(windows.GetWindowFromPos(1000, 900, false), nullptr);
    WindowInfo* found = windows.GetWindowFromPos(60, 60, false);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->winID, note);
}

#ifndef WITH_WINDOW_MANAGER
// The manager's stacking list is trusted only while the window that
// _NET_SUPPORTING_WM_CHECK names exists (and names itself): a manager that
// has gone leaves its list on the root, stale, and the root's own stacking
// order is used instead.
TEST_F(X11Windows, TheStackingListOfAManagerThatHasGoneIsNotTrusted)
{
    const xcb_window_t alpha = makeWindow(100, 100, 300, 200, 0xff0000, "alpha", "Alpha");
    const xcb_window_t beta = makeWindow(250, 150, 300, 200, 0x0000ff, "beta", "Beta");
    for (xcb_window_t w : {alpha, beta})
        xcb_map_window(conn, w);
    // A manager's check window, and its list naming alpha only.
    const xcb_window_t check = makeWindow(-10, -10, 1, 1, 0, "check", "Check");
    const xcb_atom_t checkAtom = intern("_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t stacking = intern("_NET_CLIENT_LIST_STACKING");
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, check, checkAtom, XCB_ATOM_WINDOW, 32, 1, &check);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, screen->root, checkAtom, XCB_ATOM_WINDOW, 32, 1,
                        &check);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, screen->root, stacking, XCB_ATOM_WINDOW, 32, 1,
                        &alpha);
    sync();
    auto ids = [] {
        QuartzWrapper windows(makeX11WindowSource());
        std::vector<std::uint32_t> found;
        for (const WindowInfo& w : windows)
            found.push_back(w.winID);
        return found;
    };
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{alpha})) << "a running manager's list holds";

    // The manager goes; its properties stay on the root.
    xcb_destroy_window(conn, check);
    sync();
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{beta, alpha}));
    // A check window that does not name itself is no manager's either.
    const xcb_window_t stranger = makeWindow(-10, -10, 1, 1, 0, "stranger", "Stranger");
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, screen->root, checkAtom, XCB_ATOM_WINDOW, 32, 1,
                        &stranger);
    sync();
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{beta, alpha}));

    xcb_delete_property(conn, screen->root, checkAtom);
    xcb_delete_property(conn, screen->root, stacking);
    for (xcb_window_t w : {alpha, beta, stranger})
        xcb_destroy_window(conn, w);
    sync();
}
#endif

#ifdef WITH_WINDOW_MANAGER
// With a window manager the list follows its stacking list; frames are the
// manager's decorated frames around our windows.
TEST_F(X11Windows, ManagedWindowsInTheManagersStackingOrder)
{
    const xcb_window_t alpha = makeWindow(100, 100, 300, 200, 0xff0000, "alpha", "Alpha", true);
    xcb_map_window(conn, alpha);
    sync();
    usleep(300000);
    const xcb_window_t beta = makeWindow(250, 150, 300, 200, 0x0000ff, "beta", "Beta", true);
    const xcb_window_t ours = makeWindow(600, 600, 50, 50, 0x00ff00, "vorla", "vorla", true);
    xcb_map_window(conn, beta);
    xcb_map_window(conn, ours);
    sync();
    usleep(500000);

    QuartzWrapper windows(makeX11WindowSource());
    std::vector<std::string> names;
    for (const WindowInfo& w : windows)
        names.push_back(w.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Beta (0)", "Alpha (0)"}));
    ASSERT_EQ(windows.size(), 2u);
    // Each frame holds its window: the client's place lies inside it.
    const WindowInfo& b = windows.front();
    EXPECT_NE(b.winID, beta);  // the frame, not the client
    EXPECT_LE(b.x1, 250);
    EXPECT_LE(b.y1, 150);
    EXPECT_GE(b.x2, 550);
    EXPECT_GE(b.y2, 350);
    EXPECT_EQ(windows.GetWindowFromPos(300, 200, false), &windows.front());
    (void)ours;
}
#endif

}  // namespace
