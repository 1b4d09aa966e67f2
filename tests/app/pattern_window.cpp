// Test helper: a window of known pixels at a known place.
//   pattern_window NAME X Y W H (gradient|#rrggbb) [redirect]
// shows an unmanaged window titled NAME; "redirect" turns on Composite
// redirection for it, so that its full content stays readable while other
// windows cover it. Prints "ready" once it is on screen.
//   pattern_window --reference OUT.png X Y W H
// writes the gradient as it appears in that screen rectangle.
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/composite.h>

#include <cstdio>
#include <cstring>

namespace {

// Every screen pixel differs from its neighbours in a known way.
QImage gradient(int x0, int y0, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int v = 0; v < h; ++v) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(v));
        for (int u = 0; u < w; ++u) {
            const int x = x0 + u, y = y0 + v;
            line[u] = qRgb(x % 256, y % 256, ((x / 256) * 37 + (y / 256) * 71 + 40) % 256);
        }
    }
    return image;
}

class PatternWindow : public QWidget {
public:
    explicit PatternWindow(QImage image) : m_image(std::move(image))
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_image);
    }

private:
    QImage m_image;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--reference") == 0) {
        return gradient(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                        std::atoi(argv[6]))
                       .save(QString::fromLocal8Bit(argv[2]), "png")
                   ? 0
                   : 1;
    }
    if (argc < 7) {
        std::fprintf(stderr, "usage: pattern_window NAME X Y W H (gradient|#rrggbb) [redirect]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    QImage image;
    if (std::strcmp(argv[6], "gradient") == 0) {
        image = gradient(x, y, w, h);
    } else {
        image = QImage(w, h, QImage::Format_RGB32);
        image.fill(QColor(QString::fromLatin1(argv[6])));
    }
    PatternWindow window(image);
    window.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    window.setGeometry(x, y, w, h);
    window.show();
    if (argc > 7 && std::strcmp(argv[7], "redirect") == 0) {
        auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* conn = x11 ? x11->connection() : nullptr;
        if (!conn) {
            std::fprintf(stderr, "pattern_window: no X11 connection\n");
            return 1;
        }
        xcb_composite_query_version_reply_t* version = xcb_composite_query_version_reply(
            conn, xcb_composite_query_version(conn, 0, 4), nullptr);
        std::free(version);
        xcb_composite_redirect_window(conn, xcb_window_t(window.winId()),
                                      XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_flush(conn);
        window.update();
    }
    QTimer::singleShot(300, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
