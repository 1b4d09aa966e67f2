// Times a capture of the whole screen the way the editor does it beside the
// plain way, in one run:
//  1. from the capture request (what the hot key calls) to the first paint
//     of the frozen, darkened overlay, against one QScreen::grabWindow shown
//     in a plain full-screen widget;
//  2. the save of the whole-screen area (grab of the area as shown, PNG
//     written under its counted name), against one QScreen::grabWindow and
//     QImage::save with Qt's defaults.
// Run it on a display of the size to measure (run_capture_bench.sh starts a
// 3840x2160 Xvfb).
#include "editor/diagramscene.h"
#include "editor/screenshot.h"
#include "shell/setting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// Notes the time of the first paint of a widget.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& clock) : m_clock(clock) {}
    qint64 at = -1;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && at < 0)
            at = m_clock.nsecsElapsed();
        return false;
    }

private:
    const QElapsedTimer& m_clock;
};

class PlainOverlay : public QWidget {
public:
    explicit PlainOverlay(QPixmap shot) : m_shot(std::move(shot))
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawPixmap(0, 0, m_shot); }

private:
    QPixmap m_shot;
};

void clickDesktop(DiagramScene* scene)
{
    for (QEvent::Type type : {QEvent::GraphicsSceneMousePress, QEvent::GraphicsSceneMouseRelease}) {
        QGraphicsSceneMouseEvent event(type);
        event.setScenePos(QPointF(10, 10));
        event.setScreenPos(QPoint(10, 10));
        event.setButton(Qt::LeftButton);
        event.setButtons(type == QEvent::GraphicsSceneMousePress ? Qt::LeftButton : Qt::NoButton);
        QApplication::sendEvent(scene, &event);
    }
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("halvane");
    QCoreApplication::setApplicationName("Halvane Screen Capture Bench");
    QSettings().clear();
    QTemporaryDir folder;
    Setting setting;
    setting.setAutoSavePath(folder.path());
    setting.setSaveToClipboard(false);
    setting.setPlaySound(false);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen->virtualGeometry().size();

    // Something to capture that is no flat colour: a desktop of gradients.
    QImage desktopPicture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(desktopPicture.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 7 + y) % 256, (y * 3) % 256, (x ^ y) % 256);
    }
    PlainOverlay desktop(QPixmap::fromImage(desktopPicture));
    desktop.setGeometry(QRect(QPoint(0, 0), size));
    desktop.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    // The editor's way.
    Screenshot shot(&setting);
    QElapsedTimer clock;
    FirstPaint firstPaint(clock);
    shot.viewport()->installEventFilter(&firstPaint);
    qint64 saveNs = 0;
    QTimer::singleShot(0, &shot, [&] {
        // Wait for the first paint, then pick the whole screen and save it.
        auto* poll = new QTimer(&shot);
        QObject::connect(poll, &QTimer::timeout, &shot, [&, poll] {
            if (firstPaint.at < 0)
                return;
            poll->stop();
            clickDesktop(shot.currentScene());
            shot.currentScene()->prepareItemsForSave();
            shot.currentScene()->hidePanels();
            QApplication::processEvents();
            QElapsedTimer save;
            save.start();
            shot.OnSaveScreenshot();
            saveNs = save.nsecsElapsed();
        });
        poll->start(5);
    });
    clock.start();
    shot.startCapture(3);
    const qint64 overlayNs = firstPaint.at;

    // The plain way.
    QElapsedTimer plainClock;
    plainClock.start();
    PlainOverlay plain(screen->grabWindow(0));
    FirstPaint plainPaint(plainClock);
    plain.installEventFilter(&plainPaint);
    plain.setGeometry(QRect(QPoint(0, 0), size));
    plain.show();
    while (plainPaint.at < 0 && plainClock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 plainOverlayNs = plainPaint.at;
    plain.hide();
    QElapsedTimer plainSave;
    plainSave.start();
    screen->grabWindow(0).toImage().save(folder.path() + "/plain.png");
    const qint64 plainSaveNs = plainSave.nsecsElapsed();

    std::printf("screen %dx%d\n", size.width(), size.height());
    std::printf("request to first overlay paint: editor %.1f ms, plain %.1f ms, ratio %.2f\n",
                ms(overlayNs), ms(plainOverlayNs), double(overlayNs) / double(plainOverlayNs));
    std::printf("save of the whole screen:       editor %.1f ms, plain %.1f ms, ratio %.2f\n",
                ms(saveNs), ms(plainSaveNs), double(saveNs) / double(plainSaveNs));
    std::printf("saved: %s\n", qPrintable(shot.lastSave().file));
    return shot.m_bSaved ? 0 : 1;
}
