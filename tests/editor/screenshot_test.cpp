// The capture window headless: a capture runs in its nested loop while
// timers play the user; saves, refusals, stale save timers and closing.
#include "editor/diagramscene.h"
#include "editor/items/imageitem.h"
#include "editor/screenshot.h"
#include "editor/toolbar.h"
#include "platform/qt/windowlist_fake.h"
#include "shell/setting.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QGraphicsSceneMouseEvent>
#include <QSettings>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace {

void sceneMouse(QGraphicsScene* scene, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
{
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(at);
    event.setScreenPos(at.toPoint());
    event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
    event.setButtons(buttons);
    event.setButtonDownScenePos(Qt::LeftButton, at);
    event.setButtonDownScreenPos(Qt::LeftButton, at.toPoint());
    QApplication::sendEvent(scene, &event);
}

QImage patternDesktop(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256));
    }
    return image;
}

void drag(QGraphicsScene* scene, QPointF from, QPointF to)
{
    sceneMouse(scene, QEvent::GraphicsSceneMouseMove, from, Qt::NoButton);
    sceneMouse(scene, QEvent::GraphicsSceneMousePress, from, Qt::LeftButton);
    sceneMouse(scene, QEvent::GraphicsSceneMouseMove, (from + to) / 2, Qt::LeftButton);
    sceneMouse(scene, QEvent::GraphicsSceneMouseMove, to, Qt::LeftButton);
    sceneMouse(scene, QEvent::GraphicsSceneMouseRelease, to, Qt::NoButton);
}

class ScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        setting = std::make_unique<Setting>();
        setting->isService = false;  // clipboard only: nothing leaves the test
        shot = std::make_unique<Screenshot>(setting.get());
        CaptureSaveHooks hooks;
        hooks.toClipboard = [this](const QImage&, const QByteArray&) { ++clipboardSaves; };
        hooks.chooseFolder = [] { return QString(); };
        hooks.playSound = [] {};
        shot->setSaveHooks(hooks);
    }
    // Runs `steps` inside the capture, then closes it if still open.
    bool capture(int grabType, const std::function<void()>& steps)
    {
        QTimer::singleShot(0, shot.get(), [this, steps] {
            steps();
            if (shot->isCapturing())
                shot->close();
        });
        return shot->startCapture(grabType);
    }
    void chooseArea() { drag(shot->currentScene(), {100, 100}, {400, 300}); }

    FakeWindowSource::Install noWindows{std::make_shared<FakeWindowSource::Shared>()};
    std::unique_ptr<Setting> setting;
    std::unique_ptr<Screenshot> shot;
    int clipboardSaves = 0;
};

TEST_F(ScreenshotTest, EscEndsACaptureUnsavedAndTheNextStartsFresh)
{
    DiagramScene* first = nullptr;
    EXPECT_TRUE(capture(3, [&] {
        first = shot->currentScene();
        ASSERT_NE(first, nullptr);
        EXPECT_FALSE(shot->startCapture(3));  // one capture at a time
        chooseArea();
    }));
    EXPECT_FALSE(shot->m_bSaved);
    EXPECT_FALSE(shot->isCapturing());
    EXPECT_EQ(shot->currentScene(), nullptr);
    EXPECT_FALSE(shot->isVisible());
    EXPECT_TRUE(capture(3, [&] { EXPECT_FALSE(shot->currentScene()->hasSelectedArea()); }));
}

// A second launch captures only while no window of ours is shown.
std::vector<std::string> visibleWindows()
{
    std::vector<std::string> names;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            names.push_back(w->metaObject()->className());
    }
    return names;
}

TEST_F(ScreenshotTest, NoWindowStaysVisibleAfterACapture)
{
    capture(3, [&] {
        chooseArea();
        shot->currentScene()->toolbar()->selectTool(1, true);
        QTest::qWait(300);
    });
    EXPECT_EQ(visibleWindows(), std::vector<std::string>());
    capture(3, [&] {
        chooseArea();
        shot->prepareForSaveScreenshot();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shot->isCapturing(); }, 3000));
    });
    EXPECT_EQ(visibleWindows(), std::vector<std::string>());
}

// Captures in a row find the frame buffer ready; once the tray has been
// idle for a few seconds it holds nothing of them, and the next capture
// builds it again.
TEST_F(ScreenshotTest, CaptureMemoryIsKeptBrieflyThenReleased)
{
    const QSize full = QGuiApplication::primaryScreen()->virtualGeometry().size();
    for (int round = 0; round < 2; ++round) {
        capture(3, [&] { chooseArea(); });
        ASSERT_NE(shot->backingStore(), nullptr);
        EXPECT_TRUE(shot->holdsCaptureMemory()) << "round " << round;
        EXPECT_EQ(shot->backingStore()->size(), full) << "round " << round;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shot->holdsCaptureMemory(); }, 10000));
        EXPECT_EQ(shot->backingStore()->size(), QSize(1, 1)) << "round " << round;
        EXPECT_TRUE(shot->frozenImage().isNull());
    }
}

TEST_F(ScreenshotTest, ASaveGrabsHidesStoresAndCloses)
{
    EXPECT_TRUE(capture(2, [&] {
        chooseArea();
        shot->prepareForSaveScreenshot();
        shot->prepareForSaveScreenshot();  // a second request before the first ran
        EXPECT_TRUE(shot->currentScene()->panelsHidden());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shot->isCapturing(); }, 3000));
    }));
    EXPECT_TRUE(shot->m_bSaved);
    EXPECT_EQ(clipboardSaves, 1);
    EXPECT_EQ(shot->lastSave().mode, SAVE_CLIPBOARD);
    EXPECT_TRUE(shot->lastSave().file.isEmpty());
}

// A double-click saves only inside the chosen area: not beside it, and not
// on the area's handle just outside its edge.
TEST_F(ScreenshotTest, ADoubleClickSavesOnlyInsideTheArea)
{
    struct Case {
        QPoint at;
        bool saves;
    } cases[] = {{{250, 200}, true}, {{600, 500}, false}, {{97, 200}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        clipboardSaves = 0;
        EXPECT_TRUE(capture(2, [&] {
            chooseArea();
            if (c.at == QPoint(97, 200)) {
                ASSERT_EQ(shot->currentScene()->itemAt(QPointF(c.at), QTransform()),
                          shot->currentScene()->areaItem())
                    << "the area's handle reaches past its edge";
            }
            QTest::mouseDClick(shot->viewport(), Qt::LeftButton, Qt::NoModifier, c.at);
            EXPECT_EQ(QTest::qWaitFor([&] { return !shot->isCapturing(); }, 500), c.saves);
        }));
        EXPECT_EQ(shot->m_bSaved, c.saves);
        EXPECT_EQ(clipboardSaves, c.saves ? 1 : 0);
    }
}

TEST_F(ScreenshotTest, ASaveTimerOfAnEndedCaptureDoesNothingInTheNext)
{
    EXPECT_TRUE(capture(2, [&] {
        chooseArea();
        shot->prepareForSaveScreenshot();
        EXPECT_TRUE(shot->encodingAhead());
        shot->close();  // Esc at once
        EXPECT_FALSE(shot->encodingAhead()) << "the cancelled save's encoding is dropped";
    }));
    // The next capture already has its area when the old timer fires.
    EXPECT_TRUE(capture(2, [&] {
        chooseArea();
        QTest::qWait(300);
        EXPECT_TRUE(shot->isCapturing());
    }));
    EXPECT_FALSE(shot->m_bSaved);
    EXPECT_EQ(clipboardSaves, 0);
}

TEST_F(ScreenshotTest, AZeroSizeAreaIsRefused)
{
    EXPECT_TRUE(capture(2, [&] {
        chooseArea();
        CImageItem* area = shot->currentScene()->areaItem();
        area->setRect(QRectF(area->rect().topLeft(), QSizeF(0, 200)));
        shot->prepareForSaveScreenshot();
        QTest::qWait(250);
        EXPECT_TRUE(shot->isCapturing());
        EXPECT_FALSE(shot->currentScene()->panelsHidden());
    }));
    EXPECT_FALSE(shot->m_bSaved);
    EXPECT_EQ(clipboardSaves, 0);
}

TEST_F(ScreenshotTest, ClosingTheWindowByAnyRouteEndsTheCapture)
{
    EXPECT_TRUE(capture(3, [&] { static_cast<QWidget*>(shot.get())->close(); }));
    EXPECT_FALSE(shot->isCapturing());
    EXPECT_EQ(shot->currentScene(), nullptr);
    // Not refused for ever: the next capture runs.
    bool ran = false;
    EXPECT_TRUE(capture(3, [&] { ran = shot->currentScene() != nullptr; }));
    EXPECT_TRUE(ran);
}

TEST_F(ScreenshotTest, SceneCoordinatesAreScreenCoordinates)
{
    capture(3, [&] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        EXPECT_EQ(shot->currentScene()->sceneRect(), QRectF(screen->virtualGeometry()));
        EXPECT_EQ(shot->mapFromScene(QPointF(123, 45)), QPoint(123, 45));
        EXPECT_EQ(shot->frozenImage().size(), screen->virtualGeometry().size());
    });
}

// A desktop with something on it to capture: the pattern in a frameless
// window over the whole screen.
std::unique_ptr<QLabel> showPatternDesktop()
{
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    auto desktop = std::make_unique<QLabel>();
    desktop->setWindowFlags(Qt::FramelessWindowHint);
    desktop->setPixmap(QPixmap::fromImage(patternDesktop(screen.width(), screen.height())));
    desktop->setGeometry(screen);
    desktop->show();
    QTest::qWait(50);
    return desktop;
}

// What the window shows before anything is chosen: the frozen desktop
// under half-transparent black, in every pixel of its frame buffer (whose
// pages were touched on another thread while the desktop was grabbed), and
// the window list then read once without any input.
TEST_F(ScreenshotTest, TheFirstFrameIsTheDarkenedDesktop)
{
    auto windows = std::make_shared<FakeWindowSource::Shared>();
    FakeWindowSource::Install install(windows);
    const auto desktop = showPatternDesktop();
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    QImage expected = patternDesktop(screen.width(), screen.height());
    QPainter(&expected).fillRect(expected.rect(), QColor(0, 0, 0, 128));
    for (int round = 0; round < 2; ++round) {
        capture(3, [&] {
            EXPECT_TRUE(QTest::qWaitFor([&] { return windows->listCalls == round + 1; }, 3000));
            const QImage shown = QGuiApplication::primaryScreen()
                                     ->grabWindow(shot->winId())
                                     .toImage()
                                     .convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(shown, expected) << "round " << round;
            QTest::qWait(50);
            EXPECT_EQ(windows->listCalls, round + 1);
        });
    }
}

// The tray makes the capture window ahead: native window with its capture
// flags, tool bar and size label. The first capture uses them as they are.
TEST_F(ScreenshotTest, APreparedWindowIsUsedAsItIs)
{
    shot->prepareAhead();
    QWindow* native = shot->windowHandle();
    ASSERT_NE(native, nullptr);
    EXPECT_FALSE(shot->isVisible());
    const Qt::WindowFlags level = Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
    EXPECT_EQ(native->flags() & level, level);
    Toolbar* bar = shot->sharedToolbar();
    InfoBar* label = shot->sharedInfoBar();
    EXPECT_TRUE(capture(2, [&] {
        EXPECT_EQ(shot->windowHandle(), native);
        EXPECT_TRUE(shot->isVisible());
        chooseArea();
        EXPECT_EQ(shot->currentScene()->toolbar(), bar);
        EXPECT_EQ(shot->currentScene()->infoBar(), label);
        EXPECT_TRUE(bar->isVisible());
        // The capture cursor, centred on its picture.
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->pixmap().size(), QSize(56, 56));
        EXPECT_EQ(QApplication::overrideCursor()->hotSpot(), QPoint(28, 28));
    }));
    EXPECT_EQ(shot->windowHandle(), native);
}

// The saved picture is what the window showed of the area: the desktop
// undimmed, a rectangle and an ellipse on it, no handles or panels; the
// file decodes to the same pixels with ImageMagick.
TEST_F(ScreenshotTest, TheSavedPictureIsWhatTheAreaShowed)
{
    QTemporaryDir folder;
    setting->isService = true;
    setting->setAutoSavePath(folder.path());
    setting->setSaveToClipboard(true);
    setting->setPlaySound(false);
    QImage clipboard;
    CaptureSaveHooks hooks;
    hooks.toClipboard = [&](const QImage& image, const QByteArray&) { clipboard = image; };
    hooks.playSound = [] {};
    shot->setSaveHooks(hooks);
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    const auto desktop = showPatternDesktop();

    const QRect areaRect(100, 100, 300, 200);
    QImage shown;
    EXPECT_TRUE(capture(2, [&] {
        chooseArea();
        DiagramScene* scene = shot->currentScene();
        scene->toolbar()->selectTool(1, true);  // rectangle
        drag(scene, {150, 150}, {250, 230});
        scene->toolbar()->selectTool(2, true);  // ellipse
        scene->toolbar()->selectColor(3, true);
        drag(scene, {200, 120}, {380, 280});
        ASSERT_EQ(scene->areaItem()->childItems().size(), 2);
        shot->prepareForSaveScreenshot();
        // The window as it is now, handles and panels gone, before the save.
        shown = shot->viewport()->grab(areaRect).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shot->isCapturing(); }, 3000));
    }));
    desktop->hide();
    ASSERT_TRUE(shot->m_bSaved);
    ASSERT_EQ(shown.size(), areaRect.size());
    // Something was drawn, and the desktop is not darkened inside the area.
    EXPECT_EQ(shown.pixel(60, 160), patternDesktop(screen.width(), screen.height()).pixel(160, 260));
    EXPECT_NE(shown.pixel(49, 80), patternDesktop(screen.width(), screen.height()).pixel(149, 180));

    EXPECT_EQ(clipboard.convertToFormat(QImage::Format_RGB32), shown);
    const QString file = shot->lastSave().file;
    ASSERT_FALSE(file.isEmpty());
    const QString reference = folder.filePath(QStringLiteral("shown.ppm"));
    ASSERT_TRUE(shown.save(reference, "ppm"));
    const std::string differing = testsupport::capture(
        {"/bin/sh", "-c", "/usr/bin/compare -metric AE \"$0\" \"$1\" null: 2>&1", file.toStdString(),
         reference.toStdString()});
    EXPECT_EQ(differing, "0");
}

}  // namespace
