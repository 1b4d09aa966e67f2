#include "shell/desktopglue.h"

#include "base/logger.h"
#include "platform/qt/x11window.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include <cstring>

namespace {

struct ReopenHook {
    HotkeyCallback callback = nullptr;
    void* userData = nullptr;
};

ReopenHook& reopenHook()
{
    static ReopenHook hook;
    return hook;
}

// The capture window, as the editor announced it.
QPointer<QWidget>& captureWindow()
{
    static QPointer<QWidget> window;
    return window;
}

// A window the user sees as one of ours: not a menu, tool tip or the
// tray icon's own embedded widget.
bool isUserWindow(const QWidget* w)
{
    if (!w->isWindow() || !w->isVisible())
        return false;
    switch (w->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::Desktop:
        return false;
    default:
        break;
    }
    return std::strcmp(w->metaObject()->className(), "QSystemTrayIconSys") != 0;
}

QWidget* windowToActivate()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow(); active && isUserWindow(active))
        return active;
    QWidget* any = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!isUserWindow(w))
            continue;
        if (w->windowFlags() & Qt::WindowStaysOnTopHint)
            return w;
        if (!any)
            any = w;
    }
    return any;
}

// Puts the normal tray icon back whenever a menu of the application closes;
// the tray service shows the pressed icon while its menu is open.
class CustomTrayIconMenu : public QObject {
public:
    explicit CustomTrayIconMenu(QSystemTrayIcon* icon) : QObject(icon), m_icon(icon) {}

    void setObserver() { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && qobject_cast<QMenu*>(watched))
            menuTrackingDone();
        return false;
    }

private:
    void menuTrackingDone()
    {
        if (m_icon)
            m_icon->setIcon(QIcon(QStringLiteral(":/Resources/trayicon.png")));
    }

    QPointer<QSystemTrayIcon> m_icon;
};

// Raises a window of ours and gives it the keyboard.
void bringToFront(QWidget* window)
{
    window->raise();
    window->activateWindow();
    const auto id = static_cast<std::uint32_t>(window->winId());
    if (window->windowFlags() & Qt::X11BypassWindowManagerHint) {
        // No window manager gives it the focus.
        platform::x11FocusWindow(id);
    } else {
        // Focus-stealing prevention may refuse a request that only the
        // application makes; the pager's kind goes through.
        platform::x11RequestActivation(id);
    }
}

}  // namespace

void activateApplication()
{
    QWidget* target = windowToActivate();
    logger.Debug("activateApplication [%d]\n", target ? 1 : 0);
    if (target)
        bringToFront(target);
}

void installReopenHandler(HotkeyCallback callback, void* userData)
{
    reopenHook().callback = callback;
    reopenHook().userData = userData;
}

void handleReopenRequest()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (isUserWindow(w)) {
            logger.Debug("handleReopenRequest: a window is visible\n");
            return;
        }
    }
    const ReopenHook hook = reopenHook();
    logger.Debug("handleReopenRequest [%d]\n", hook.callback ? 1 : 0);
    if (hook.callback)
        hook.callback(hook.userData);
}

void installTrayMenuObserver(QSystemTrayIcon* icon)
{
    if (!icon)
        return;
    // Owned by the icon, so it goes when the icon goes.
    auto* observer = new CustomTrayIconMenu(icon);
    observer->setObserver();
}

void setCaptureWindowLevel(QWidget* widget, bool top)
{
    logger.Debug("setCaptureWindowLevel [%d]\n", top ? 1 : 0);
    if (!widget)
        return;
    // Changed on the native window only: a widget's setWindowFlags would
    // unmap and remap the capture window in the middle of a capture.
    if (QWindow* window = widget->windowHandle())
        window->setFlag(Qt::WindowStaysOnTopHint, top);
    if (top)
        widget->raise();
    else
        logger.Debug("setCaptureWindowLevel: there is no menu bar to hide\n");
}

void platformCaptureHook(bool pressed)
{
    logger.Debug("platformCaptureHook [%d]\n", pressed ? 1 : 0);
    // A window that bypasses the window manager gets no focus from a click:
    // give it the keyboard ourselves, so Esc and typed text reach it.
    QWidget* window = captureWindow();
    if (pressed && window && window->isVisible())
        bringToFront(window);
}

void platformCaptureWindowHook(QWidget* window)
{
    logger.Debug("platformCaptureWindowHook [%d]\n", window && window->isVisible() ? 1 : 0);
    captureWindow() = window;
    if (!window || !window->isVisible())
        return;
    // Nobody places a window that bypasses the window manager: it covers
    // the whole desktop at the origin, and takes the keyboard.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->setGeometry(screen->virtualGeometry());
    bringToFront(window);
}
