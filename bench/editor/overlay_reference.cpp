// The reference of the capture benchmark: the least a Qt 6 program does to
// show a darkened screen on a hot key. It grabs the screen, darkens it with
// one fillRect and shows it full screen; Esc hides it.
//   overlay_reference [--now]   (--now: at once, and Esc quits)
// The hot key is Super+Ctrl+B (the benchmark gives each program its own).
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <QAbstractNativeEventFilter>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

namespace {

// Holds the darkened screenshot from capture() until Esc, and is hidden and without an image the
// rest of the time.
class Overlay : public QWidget {
public:
    explicit Overlay(bool quitOnEsc) : m_quit(quitOnEsc)
    {
        // Bypassing the window manager avoids its placement and decoration, but it then gives the
        // window no focus either, which is why capture() grabs the keyboard.
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                       Qt::WindowStaysOnTopHint);
        // paintEvent() covers the whole exposed area, so Qt can skip erasing the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void capture()
    {
        // A second press while the overlay is up must do nothing, or the grab would contain the
        // overlay and be darkened twice.
        if (isVisible())
            return;
        QScreen* screen = QGuiApplication::primaryScreen();
        // Window 0 means the whole desktop. The grab comes before show() so that the overlay is
        // not in its own picture.
        m_image = screen->grabWindow(0).toImage();
        // Black at alpha 128 leaves about half of each channel: 200 becomes about 100. The
        // temporary painter ends with this statement, before the image is drawn from.
        QPainter(&m_image).fillRect(m_image.rect(), QColor(0, 0, 0, 128));
        setGeometry(screen->geometry());
        show();
        activateWindow();
        grabKeyboard();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter(this).drawImage(event->rect(), m_image, event->rect());
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() != Qt::Key_Escape)
            return;
        releaseKeyboard();
        hide();
        // Frees the screen-sized image while the program waits for the next press.
        m_image = QImage();
        if (m_quit)
            QApplication::quit();
    }

private:
    QImage m_image;
    bool m_quit;
};

// The constructor registers the key with the X server; presses arrive through nativeEventFilter()
// once the filter is installed. The overlay is borrowed and must outlive this object.
class HotKey : public QAbstractNativeEventFilter {
public:
    HotKey(xcb_connection_t* conn, Overlay* overlay) : m_conn(conn), m_overlay(overlay)
    {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(conn);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_b);
        m_code = codes ? codes[0] : 0;
        free(codes);
        xcb_key_symbols_free(symbols);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        // X matches the modifiers of a grab exactly, so the key is grabbed once for each
        // combination of Num Lock (usually Mod2) and Caps Lock.
        for (int locks : {0, int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK)})
            xcb_grab_key(conn, 1, root, std::uint16_t(XCB_MOD_MASK_4 | XCB_MOD_MASK_CONTROL | locks), m_code,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // xcb buffers requests; without the flush the grabs could wait there unsent.
        xcb_flush(conn);
    }
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override
    {
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The mask removes the top bit, which marks events sent by another client.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS &&
            reinterpret_cast<xcb_key_press_event_t*>(event)->detail == m_code) {
            m_overlay->capture();
            return true;
        }
        return false;
    }

private:
    xcb_connection_t* m_conn;
    Overlay* m_overlay;
    xcb_keycode_t m_code = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool now = argc > 1 && QByteArray(argv[1]) == "--now";
    Overlay overlay(now);
    if (now) {
        overlay.capture();
        return app.exec();
    }
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    // Declared after the overlay and the application, so it is destroyed before both.
    HotKey hotKey(x11->connection(), &overlay);
    app.installNativeEventFilter(&hotKey);
    return app.exec();
}
