// The desktop glue under a real X server with a tray and a window manager:
// the reopen request, the tray icon after its menu closes, activation, the
// capture window's placement, focus and level.
#include "shell/desktopglue.h"
#include "tests/support/logcapture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// Creates the one QApplication of the process on the first call. It keeps references to argc and
// argv, which are therefore static, and it is never deleted.
QApplication* app()
{
    static int argc = 1;
    static char name[] = "x11_glue_test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        auto* a = new QApplication(argc, argv);
        // Tests open and close their own windows, and the last one closing must not ask the
        // application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return instance;
}

// Runs the event loop until the condition holds or the time is up, then asks once more, so a
// change made by the last round still counts. The condition is called repeatedly and must bear
// that.
bool waitFor(const std::function<bool()>& done, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs the tool and returns its trimmed output, or an empty string if it cannot start. Qt events
// of this process are not handled meanwhile, so callers wait for the effects with waitFor.
QString xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(3000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// The window that the window manager calls active. Empty or non-numeric output gives 0.
quint64 activeWindow()
{
    return xdotool({"getactivewindow"}).toULongLong();
}

// The window that holds the X input focus. With -f the tool reports exactly that window instead of
// searching for a parent that looks like a client window. A window that bypasses the window
// manager can be checked this way.
quint64 focusWindow()
{
    return xdotool({"getwindowfocus", "-f"}).toULongLong();
}

// A window of another program.
class ForeignWindow {
public:
    // Opens its own connection, so the server and the window manager see a separate client
    // although it lives in this process.
    ForeignWindow() : m_conn(xcb_connect(nullptr, nullptr))
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        m_window = xcb_generate_id(m_conn);
        const std::uint32_t background = screen->white_pixel;
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, screen->root, 100, 100, 300, 200,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          &background);
        const char title[] = "foreign";
        // The length leaves out the terminating zero, which is not part of the property.
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, sizeof title - 1, title);
        xcb_map_window(m_conn, m_window);
        // Requests wait in a buffer, and no later call on this connection would send them; without
        // the flush the window would not appear.
        xcb_flush(m_conn);
    }
    // Disconnecting also makes the server destroy the window.
    ~ForeignWindow() { xcb_disconnect(m_conn); }
    // A copy would close the same connection twice.
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    quint64 id() const { return m_window; }
    // With --sync the tool waits for the activation before it exits, within the three seconds that
    // the helper allows.
    void activate() const { xdotool({"windowactivate", "--sync", QString::number(m_window)}); }

private:
    xcb_connection_t* m_conn;
    xcb_window_t m_window;
};

int s_reopenCalls = 0;
// Counts into whatever integer was registered with the hook, which lets the test tell two
// registrations apart.
void onReopen(void* userData)
{
    ++*static_cast<int*>(userData);
}

class X11Glue : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

TEST_F(X11Glue, ReopenCapturesOnlyWhileNoWindowIsVisible)
{
    testsupport::LogCapture log("x11_glue_reopen");
    // The tray icon and an open menu are not windows in this sense.
    QSystemTrayIcon icon(QIcon(QStringLiteral(":/Resources/trayicon.png")));
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    icon.show();
    QMenu menu;
    menu.addAction(QStringLiteral("Capture"));
    icon.setContextMenu(&menu);
    // The condition never holds, so this is a plain delay of 300 ms with events running.
    waitFor([] { return false; }, 300);  // the icon is embedded in the tray

    installReopenHandler(onReopen, &s_reopenCalls);
    handleReopenRequest();
    EXPECT_EQ(s_reopenCalls, 1);

    QWidget window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
    handleReopenRequest();
    EXPECT_EQ(s_reopenCalls, 1);

    window.hide();
    // popup returns at once, unlike exec, so the request can be made while the menu is open.
    menu.popup(QPoint(50, 50));
    ASSERT_TRUE(waitFor([&] { return menu.isVisible(); }));
    handleReopenRequest();
    EXPECT_EQ(s_reopenCalls, 2);
    menu.hide();

    int otherCalls = 0;
    installReopenHandler(onReopen, &otherCalls);  // a later call replaces the hook
    handleReopenRequest();
    // The first counter stays at 2 and the second goes to 1: the old hook is not called as well.
    EXPECT_EQ(s_reopenCalls, 2);
    EXPECT_EQ(otherCalls, 1);
    // Removing the hook makes a request do nothing and also drops the pointer to otherCalls, which
    // ends with this test.
    installReopenHandler(nullptr, nullptr);
    handleReopenRequest();
    EXPECT_EQ(otherCalls, 1);
}

TEST_F(X11Glue, TrayIconIsNormalAgainWhenItsMenuCloses)
{
    // Both pictures and the shown icon are converted to one format, so the comparisons below
    // depend on size and pixels alone.
    const QImage normal = QImage(QStringLiteral(":/Resources/trayicon.png")).convertToFormat(QImage::Format_ARGB32);
    const QImage pressed =
        QImage(QStringLiteral(":/Resources/trayicon_pressed.png")).convertToFormat(QImage::Format_ARGB32);
    // Null images compare equal, so a missing picture could let the later checks pass without
    // proving anything.
    ASSERT_FALSE(normal.isNull());
    auto shown = [](const QSystemTrayIcon& icon) {
        return icon.icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    };

    QSystemTrayIcon icon(QIcon(QStringLiteral(":/Resources/trayicon.png")));
    QMenu menu;
    menu.addAction(QStringLiteral("Capture"));
    icon.setContextMenu(&menu);
    icon.show();
    installTrayMenuObserver(&icon);

    // As the tray service does when the menu opens.
    icon.setIcon(QIcon(QStringLiteral(":/Resources/trayicon_pressed.png")));
    menu.popup(QPoint(60, 60));
    // The menu must be open before Esc is sent, or the key would not reach it.
    ASSERT_TRUE(waitFor([&] { return menu.isVisible(); }));
    EXPECT_EQ(shown(icon), pressed);
    // The user closes the menu with Esc.
    xdotool({"key", "Escape"});
    ASSERT_TRUE(waitFor([&] { return !menu.isVisible(); }));
    // Checked without a further wait: the observer must have restored the icon by the time the
    // menu is seen hidden.
    EXPECT_EQ(shown(icon), normal);
}

TEST_F(X11Glue, ActivationBringsOurWindowBeforeAnotherProgramsWindow)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("ours"));
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isActiveWindow(); }));

    ForeignWindow foreign;
    foreign.activate();
    // Confirms that the other window really took over; otherwise the checks after
    // activateApplication could pass without it doing anything.
    ASSERT_TRUE(waitFor([&] { return activeWindow() == foreign.id(); }));

    activateApplication();
    // Asks the window manager first and Qt next, since Qt learns of the change through a later
    // event.
    EXPECT_TRUE(waitFor([&] { return activeWindow() == window.winId(); }));
    EXPECT_TRUE(waitFor([&] { return window.isActiveWindow(); }));
}

TEST_F(X11Glue, CaptureWindowHookCoversTheDesktopAndTakesTheKeyboard)
{
    testsupport::LogCapture log("x11_glue_capture");
    QWidget capture(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                 Qt::X11BypassWindowManagerHint);
    platformCaptureWindowHook(&capture);  // when built: hidden, only remembered
    capture.setGeometry(10, 10, 100, 100);
    capture.show();
    ASSERT_TRUE(waitFor([&] { return capture.isVisible(); }));

    ForeignWindow foreign;
    foreign.activate();
    // Now that the window is visible, the same call stretches it from 100 by 100 over the whole
    // desktop and gives it the keyboard.
    platformCaptureWindowHook(&capture);
    // The virtual geometry joins all screens of the desktop, not just the primary one.
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    EXPECT_TRUE(waitFor([&] { return capture.geometry() == desktop; }));
    EXPECT_TRUE(waitFor([&] { return focusWindow() == capture.winId(); }));

    // A click on a window that bypasses the window manager gives it no
    // focus; the press hook does.
    foreign.activate();
    ASSERT_TRUE(waitFor([&] { return focusWindow() == foreign.id(); }));
    // No window is passed: the hook acts on the one remembered from platformCaptureWindowHook.
    platformCaptureHook(true);
    EXPECT_TRUE(waitFor([&] { return focusWindow() == capture.winId(); }));
    platformCaptureHook(false);
    // One line for two calls: the call with false does not log this text.
    EXPECT_EQ(log.count("platformCaptureHook [1]"), 1u);
}

TEST_F(X11Glue, WindowLevelChangesWithoutUnmapping)
{
    testsupport::LogCapture log("x11_glue_level");
    QWidget window(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isActiveWindow(); }));
    // Reads the state from the X server through xprop, so it shows what the window manager applied
    // and not what Qt believes.
    auto netWmState = [&] {
        QProcess p;
        p.start(QStringLiteral("xprop"), {"-id", QString::number(window.winId()), "_NET_WM_STATE"});
        p.waitForFinished(3000);
        return QString::fromLatin1(p.readAllStandardOutput());
    };
    // The state must be seen set first, or the later wait for its absence could succeed before it
    // was ever applied.
    ASSERT_TRUE(waitFor([&] { return netWmState().contains("_NET_WM_STATE_ABOVE"); }));
    int hides = 0;
    // Changing window flags through Qt hides the window for a moment. Counting hide events shows
    // whether the level was changed that way; returning false lets the events pass on.
    struct HideCounter : QObject {
        int* count;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Hide)
                ++*count;
            return false;
        }
    } counter;
    counter.count = &hides;
    window.installEventFilter(&counter);

    setCaptureWindowLevel(&window, false);
    EXPECT_TRUE(waitFor([&] { return !netWmState().contains("_NET_WM_STATE_ABOVE"); }));
    EXPECT_EQ(log.count("no menu bar to hide"), 1u);
    setCaptureWindowLevel(&window, true);
    EXPECT_TRUE(waitFor([&] { return netWmState().contains("_NET_WM_STATE_ABOVE"); }));
    // Still 1 after the second call: raising the window does not log the menu bar line, lowering
    // it does.
    EXPECT_EQ(log.count("no menu bar to hide"), 1u);
    EXPECT_EQ(hides, 0);
    EXPECT_TRUE(window.isVisible());
    setCaptureWindowLevel(nullptr, true);  // no window: nothing happens
}

}  // namespace
