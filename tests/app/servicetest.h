// The tray service in the test process: a GoogleTest main that builds the
// real ScreenService as the application (after writing the stored
// preferences it starts with), plus what the dialog tests drive it with:
// real X input through xdotool, a close request as a window manager sends
// it, a loopback update server and a stand-in xdg-open that records what
// it is asked to open.
#ifndef VORLA_TESTS_APP_SERVICETEST_H
#define VORLA_TESTS_APP_SERVICETEST_H

#include "app/screenservice.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/port80server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace servicetest {

inline ScreenService*& serviceSlot()
{
    static ScreenService* service = nullptr;
    return service;
}

inline ScreenService* service() { return serviceSlot(); }

inline QString openedRecordPath()
{
    return QString::fromStdString(testsupport::tmpDir()) + "/xdg-open.record";
}

inline QString readText(const QString& path)
{
    return QString::fromStdString(testsupport::readFile(QFile::encodeName(path).toStdString()));
}

// The program's log, kept for the whole run.
inline std::unique_ptr<testsupport::LogCapture>& serviceLog()
{
    static std::unique_ptr<testsupport::LogCapture> log;
    return log;
}

inline int logCount(const QString& needle)
{
    return int(serviceLog()->count(needle.toStdString()));
}

// The addresses the stand-in xdg-open was asked to open, one a line.
inline QString openedAddresses() { return readText(openedRecordPath()); }

inline bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Lets the event loop run for `ms` milliseconds.
inline void spin(int ms)
{
    waitFor([] { return false; }, ms);
}

inline QString xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(5000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// A real click of the left button in the middle of `widget`.
inline void clickOn(QWidget* widget)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// The first visible top-level widget of type T.
template <typename T>
T* visibleWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    }
    return nullptr;
}

template <typename T>
int visibleWindowCount()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<T*>(w) && w->isVisible())
            ++n;
    }
    return n;
}

// What a window manager's close button sends: WM_DELETE_WINDOW through
// WM_PROTOCOLS, from another X client.
inline void sendCloseRequest(QWidget* window)
{
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    auto atom = [conn](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = XCB_ATOM_NONE;
        if (r)
            a = r->atom;
        std::free(r);
        return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_void_cookie_t sent = xcb_send_event_checked(conn, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                          reinterpret_cast<const char*>(&event));
    std::free(xcb_request_check(conn, sent));  // the server has handled it
    xcb_disconnect(conn);
}

inline std::string httpReply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The update service on loopback port 80: answers every request with the
// same reply, one connection after the other.
class UpdateServer {
public:
    UpdateServer(const char* address, std::string reply)
        : m_reply(std::move(reply)),
          m_server(address, 8, [this](int fd, const std::atomic<bool>& stop) { serve(fd, stop); })
    {
    }

    bool listening() const { return m_server.listening(); }
    int requests() const { return m_requests; }

private:
    void serve(int fd, const std::atomic<bool>& stop)
    {
        while (!stop) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0)
                return;
            answer(c, stop);
            ::close(c);
        }
    }

    void answer(int c, const std::atomic<bool>& stop)
    {
        timeval tv{0, 200000};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string request;
        char buf[4096];
        for (int idle = 0; !stop && idle < 25;) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n == 0)
                return;
            if (n < 0) {
                ++idle;
                continue;
            }
            request.append(buf, size_t(n));
            // The body of the version request is only the closing boundary.
            if (request.find("\r\n\r\n") != std::string::npos && request.find("--\r\n") != std::string::npos)
                break;
        }
        ++m_requests;
        ::send(c, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        ::shutdown(c, SHUT_WR);
        for (int idle = 0; !stop && idle < 5;) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n == 0)
                return;
            if (n < 0)
                ++idle;
        }
    }

    const std::string m_reply;
    std::atomic<int> m_requests{0};
    testsupport::Port80Server m_server;  // last: its thread uses the members above
};

// Puts the stand-in xdg-open first on PATH; Qt hands web addresses to the
// first xdg-open it finds.
inline void useStandInBrowser()
{
    const QByteArray path = QByteArrayLiteral(VORLA_SOURCE_DIR "/tests/app/stand-in:") + qgetenv("PATH");
    qputenv("PATH", path);
    qputenv("VORLA_OPENED_RECORD", QFile::encodeName(openedRecordPath()));
}

// The GoogleTest main: stores `stored` as the preferences the program
// starts with, builds the tray service as the program's main does and runs
// the tests inside it. `started` runs once the service exists, before its
// first event.
inline int runWithScreenService(int argc, char** argv, const QMap<QString, QVariant>& stored,
                                const std::function<void()>& started = {})
{
    ::testing::InitGoogleTest(&argc, argv);
    useStandInBrowser();
    QCoreApplication::setOrganizationName(QStringLiteral("halvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvane Screen Capture"));
    if (!stored.isEmpty()) {
        QSettings s;
        for (auto it = stored.begin(); it != stored.end(); ++it)
            s.setValue(it.key(), it.value());
        s.sync();
    }
    serviceLog() = std::make_unique<testsupport::LogCapture>("service");

    ScreenService app(argc, argv);
    app.installEventFilter(&app);
    serviceSlot() = &app;
    app.main(argc, argv);  // the first delayAction() 100 ms later
    if (started)
        started();
    const int rc = RUN_ALL_TESTS();
    // The program ends as after "Quit": its event loop returns.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    QApplication::exec();
    serviceSlot() = nullptr;
    serviceLog().reset();
    return rc;
}

}  // namespace servicetest

#endif
