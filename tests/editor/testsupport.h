// Shared pieces of the editor tests: a capture view over a synthetic
// desktop, scene mouse events and a fake window list. (Their main, with the
// QApplication, is tests/support's: vorla_add_test's QTMAIN.)
#ifndef VORLA_TESTS_EDITOR_TESTSUPPORT_H
#define VORLA_TESTS_EDITOR_TESTSUPPORT_H

#include "editor/captureview.h"
#include "editor/diagramscene.h"
#include "platform/qt/windowlist_fake.h"
#include "shell/setting.h"

#include <QApplication>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QKeyEvent>

#include <memory>

// A desktop picture whose every pixel tells its place: red = x % 256,
// green = y % 256, blue = (x / 256) * 16 + y / 256.
inline QImage patternDesktop(int width, int height)
{
    // Format_RGB32 keeps each pixel as one 32-bit QRgb, which is what makes the cast of the scan
    // line below valid.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Pixel (300, 260) gets red 44, green 4 and blue 1 * 16 + 1 = 17. No two pixels share a
        // colour while both sides stay within 4096; beyond that the blue sum passes 255 and values
        // repeat.
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256);
    }
    return image;
}

// Stands in for the capture window: it serves a fixed picture and only counts close and save
// requests. The Setting is borrowed, so it must outlive the view.
class TestView : public CaptureView {
public:
    TestView(Setting* setting, int width = 1280, int height = 1024)
        : m_setting(setting), m_width(width), m_height(height), m_image(patternDesktop(width, height))
    {
        // The widget is as large as its picture, so a point means the same in both.
        setGeometry(0, 0, width, height);
    }
    const QImage& frozenImage() const override { return m_image; }
    Setting* setting() const override { return m_setting; }
    int desktopWidth() const override { return m_width; }
    int desktopHeight() const override { return m_height; }
    // Nothing is really closed, so a test can go on using the view after a cancel.
    bool close() override
    {
        ++closeCalls;
        return true;
    }
    void prepareForSaveScreenshot() override { ++saveCalls; }

    int closeCalls = 0;
    int saveCalls = 0;

private:
    Setting* m_setting;
    int m_width, m_height;
    QImage m_image;
};

// Sends one mouse event to the scene at a screen (= scene) position.
inline void sceneMouse(QGraphicsScene* scene, QEvent::Type type, QPointF at,
                       Qt::MouseButtons buttons = Qt::NoButton,
                       Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(at);
    event.setScreenPos(at.toPoint());
    event.setLastScenePos(at);
    event.setLastScreenPos(at.toPoint());
    // A move is caused by no button; the buttons held during it travel in the separate buttons
    // argument.
    event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
    event.setButtons(buttons);
    event.setModifiers(modifiers);
    // The button-down point is this event's own position, even for a move or release, so it does
    // not tell where a drag began.
    for (Qt::MouseButton b : {Qt::LeftButton}) {
        event.setButtonDownScenePos(b, at);
        event.setButtonDownScreenPos(b, at.toPoint());
    }
    event.setAccepted(false);
    // Delivery is synchronous: the handlers have finished when this returns, so an event on the
    // stack is enough.
    QApplication::sendEvent(scene, &event);
}

inline void press(QGraphicsScene* s, QPointF at, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    sceneMouse(s, QEvent::GraphicsSceneMousePress, at, Qt::LeftButton, m);
}
inline void dragTo(QGraphicsScene* s, QPointF at, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    sceneMouse(s, QEvent::GraphicsSceneMouseMove, at, Qt::LeftButton, m);
}
inline void hover(QGraphicsScene* s, QPointF at)
{
    sceneMouse(s, QEvent::GraphicsSceneMouseMove, at, Qt::NoButton);
}
inline void release(QGraphicsScene* s, QPointF at)
{
    sceneMouse(s, QEvent::GraphicsSceneMouseRelease, at, Qt::NoButton);
}
inline void drag(QGraphicsScene* s, QPointF from, QPointF to)
{
    press(s, from);
    // The stop halfway gives the scene two moves per drag, as from (100, 100) by (250, 200) to
    // (400, 300).
    dragTo(s, (from + to) / 2);
    dragTo(s, to);
    release(s, to);
}
inline void key(QGraphicsScene* s, int k, int count = 1)
{
    // The count travels inside a single key press as its repeat count; the scene does not get that
    // many events.
    QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier, QString(), false, ushort(count));
    QApplication::sendEvent(s, &event);
}

// A fake window list installed for the scenes made while it lives.
struct FakeDesktop {
    std::shared_ptr<FakeWindowSource::Shared> shared = std::make_shared<FakeWindowSource::Shared>();
    // Must stay declared after shared, because members are initialised in declaration order and
    // this one copies the pointer.
    FakeWindowSource::Install install{shared};

    void addWindow(const char* owner, double x, double y, double w, double h, std::uint32_t id,
                   std::uint32_t level = 0)
    {
        shared->windows.push_back(FakeWindowSource::window(owner, x, y, w, h, id, level));
    }
};

#endif
