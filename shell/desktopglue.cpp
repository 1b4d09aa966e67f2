#include "shell/desktopglue.h"

#include "base/appdirs.h"
#include "base/logger.h"
#include "platform/qt/x11window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSaveFile>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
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

QString runningExecutable()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// Backslash escapes inside a quoted Exec argument.
bool needsArgumentEscape(QChar c)
{
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

QString unescapeStringValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value[++i];
        if (n == 's')
            out += ' ';
        else if (n == 'n')
            out += '\n';
        else if (n == 't')
            out += '\t';
        else if (n == 'r')
            out += '\r';
        else if (n == '\\')
            out += '\\';
        else
            out += QStringLiteral("\\") + n;  // not a string escape: the quoting's
    }
    return out;
}

// The Exec value of the [Desktop Entry] group of a desktop file.
QString readExecValue(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).remove('\n').remove('\r');
        if (line.startsWith('[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const int eq = line.indexOf('=');
        if (eq > 0 && line.left(eq).trimmed() == QStringLiteral("Exec"))
            return line.mid(eq + 1).trimmed();
    }
    return QString();
}

bool samePath(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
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

QString autostartFolder()
{
    // Only an absolute XDG_CONFIG_HOME counts.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    QString base = config && config[0] == '/' ? QString::fromLocal8Bit(config)
                                              : QString::fromStdString(platform::homeDir()) +
                                                    QStringLiteral("/.config");
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    return base + QStringLiteral("/autostart");
}

QString desktopEntryExecValue(const QString& executable)
{
    // The argument is quoted; then the string escapes are applied over it.
    QString quoted = QStringLiteral("\"");
    for (QChar c : executable) {
        if (needsArgumentEscape(c))
            quoted += '\\';
        if (c == '%')
            quoted += '%';  // field codes: a literal % is %%
        quoted += c;
    }
    quoted += '"';
    QString value;
    for (QChar c : quoted) {
        if (c == '\\')
            value += QStringLiteral("\\\\");
        else if (c == '\n')
            value += QStringLiteral("\\n");
        else if (c == '\t')
            value += QStringLiteral("\\t");
        else if (c == '\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

QString desktopEntryExecProgram(const QString& execValue)
{
    const QString exec = unescapeStringValue(execValue);
    QString program;
    int i = 0;
    while (i < exec.size() && exec[i] == ' ')
        ++i;
    if (i < exec.size() && exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size() && needsArgumentEscape(exec[i + 1]))
                ++i;
            program += exec[i];
        }
        if (i == exec.size())
            return QString();  // no closing quote
    } else {
        for (; i < exec.size() && exec[i] != ' '; ++i)
            program += exec[i];
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

void addAppAsLoginItem()
{
    addAppAsLoginItem(runningExecutable());
}

void addAppAsLoginItem(const QString& executable)
{
    logger.Debug("addAppAsLoginItem [%s]\n", executable.toUtf8().constData());
    if (executable.isEmpty())
        return;
    const QString folder = autostartFolder();
    logger.Debug("addAppAsLoginItem2\n");
    if (!QDir().mkpath(folder)) {
        logger.Debug("addAppAsLoginItem: cannot make [%s]\n", folder.toUtf8().constData());
        return;
    }
    logger.Debug("addAppAsLoginItem3\n");
    QSaveFile file(folder + QStringLiteral("/Vorla.desktop"));
    if (file.open(QIODevice::WriteOnly)) {
        const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Vorla\n"
                                             "Exec=%1\nTerminal=false\n"
                                             "X-GNOME-Autostart-enabled=true\n")
                                  .arg(desktopEntryExecValue(executable));
        file.write(entry.toUtf8());
        logger.Debug("addAppAsLoginItem4\n");
        const bool written = file.commit();
        logger.Debug("addAppAsLoginItem5 [%d]\n", written ? 1 : 0);
    }
    logger.Debug("addAppAsLoginItem6\n");
}

void removeAppFromLoginItems()
{
    removeAppFromLoginItems(runningExecutable());
}

void removeAppFromLoginItems(const QString& executable)
{
    logger.Debug("removeAppFromLoginItems [%s]\n", executable.toUtf8().constData());
    if (executable.isEmpty())
        return;
    const QDir folder(autostartFolder());
    const QStringList entries =
        folder.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : entries) {
        const QString path = folder.filePath(name);
        if (!samePath(desktopEntryExecProgram(readExecValue(path)), executable))
            continue;
        const bool removed = QFile::remove(path);
        logger.Debug("removeAppFromLoginItems: [%s] %s\n", path.toUtf8().constData(),
                     removed ? "removed" : "not removed");
    }
}
