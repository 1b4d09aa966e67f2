// A real capture scene over a synthetic desktop and a fake window list:
// choosing the area by grab type, editing it with undo and redo, placing
// the panels, drawing rectangles and ellipses, and preparing a save.
#include "editor/items/ellipseitem.h"
#include "editor/items/imageitem.h"
#include "editor/items/rectitem.h"
#include "editor/toolbar.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QSignalSpy>

namespace {

constexpr std::uint32_t kFront = 1, kBack = 2, kOwn = 9;

class SceneTest : public ::testing::Test {
protected:
    SceneTest()
    {
        // Our own full-screen window (the capture window) is listed first and skipped.
        desktop.addWindow("VORLA", 0, 0, 1280, 1024, kOwn);
        desktop.addWindow("editor", 100, 100, 400, 300, kFront);
        desktop.addWindow("terminal", 300, 200, 400, 300, kBack);
        QImage own(400, 300, QImage::Format_RGB32);
        own.fill(Qt::blue);
        desktop.shared->images[kBack] = own;
        view.show();
    }
    std::unique_ptr<DiagramScene> makeScene(int grabType)
    {
        auto scene = std::make_unique<DiagramScene>(&view, grabType);
        // As on screen: the scene of an active window, so that keys reach its focus item.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(scene.get(), &activate);
        return scene;
    }
    static QRectF areaRect(DiagramScene& scene)
    {
        CImageItem* area = scene.areaItem();
        return area ? area->mapRectToScene(area->rect()) : QRectF();
    }

    Setting setting;
    FakeDesktop desktop;
    TestView view{&setting};
};

TEST_F(SceneTest, Grab2AClickOrAShortDragChoosesNothing)
{
    auto scene = makeScene(2);
    press(scene.get(), {50, 50});
    release(scene.get(), {50, 50});
    EXPECT_FALSE(scene->hasSelectedArea());
    EXPECT_EQ(scene->areaItem(), nullptr);

    drag(scene.get(), {50, 50}, {52, 100});
    EXPECT_FALSE(scene->hasSelectedArea());

    drag(scene.get(), {50, 50}, {53, 53});
    ASSERT_TRUE(scene->hasSelectedArea());
    EXPECT_EQ(areaRect(*scene), QRectF(50, 50, 3, 3));
    EXPECT_TRUE(scene->areaItem()->isAdjustable());
}

TEST_F(SceneTest, Grab2ADragChoosesItsRectangleWhicheverWay)
{
    auto scene = makeScene(2);
    drag(scene.get(), {400, 300}, {100, 100});
    ASSERT_TRUE(scene->hasSelectedArea());
    EXPECT_EQ(areaRect(*scene), QRectF(100, 100, 300, 200));
    EXPECT_EQ(scene->areaItem()->source(), &view.frozenImage());
}

TEST_F(SceneTest, Grab3AClickChoosesTheFrontWindowItsFrameAndPicture)
{
    struct Case {
        QPointF at;
        QRectF frame;
        bool ownPicture;
    } cases[] = {
        {{350, 250}, {100, 100, 400, 300}, false},  // both windows: the front one wins
        {{500, 400}, {100, 100, 400, 300}, false},  // right and bottom edge still hit
        {{650, 450}, {300, 200, 400, 300}, true},   // the covered window alone
        {{1000, 900}, {0, 0, 1280, 1024}, false},   // the desktop: the whole screen
    };
    for (const Case& c : cases) {
        auto scene = makeScene(3);
        press(scene.get(), c.at);
        release(scene.get(), c.at);
        ASSERT_TRUE(scene->hasSelectedArea());
        EXPECT_EQ(areaRect(*scene), c.frame) << c.at.x() << "," << c.at.y();
        EXPECT_FALSE(scene->areaItem()->isAdjustable());
        EXPECT_FALSE(scene->areaItem()->isSemiTransparent());
        // The covered window's own picture replaces the desktop where the
        // front window lay over it.
        const QRgb inOverlap = scene->sceneImage().pixel(350, 250);
        EXPECT_EQ(inOverlap == qRgb(0, 0, 255), c.ownPicture);
    }
}

TEST_F(SceneTest, Grab3HoverPreviewsAndADragEndsPicking)
{
    auto scene = makeScene(3);
    hover(scene.get(), {350, 250});
    ASSERT_NE(scene->areaItem(), nullptr);
    EXPECT_TRUE(scene->areaItem()->isSemiTransparent());
    EXPECT_EQ(areaRect(*scene), QRectF(100, 100, 400, 300));
    EXPECT_FALSE(scene->hasSelectedArea());
    // Grab type 3 previews the frozen desktop, without the window's picture.
    EXPECT_EQ(desktop.shared->imageCalls, 0);

    drag(scene.get(), {600, 600}, {700, 650});
    ASSERT_TRUE(scene->hasSelectedArea());
    EXPECT_EQ(areaRect(*scene), QRectF(600, 600, 100, 50));
}

// The window list and the panels are made after the first frame (the
// capture window calls completeSetup then) or on their first use, whichever
// comes first, and only once: input that arrives early still finds them.
TEST_F(SceneTest, WindowListAndPanelsAreMadeOnceWhenFirstNeeded)
{
    auto early = makeScene(3);
    EXPECT_EQ(desktop.shared->listCalls, 0);
    EXPECT_EQ(early->currentMode(), MODE_NONE);
    hover(early.get(), {350, 250});  // before completeSetup
    EXPECT_EQ(desktop.shared->listCalls, 1);
    EXPECT_EQ(areaRect(*early), QRectF(100, 100, 400, 300));
    early->completeSetup();
    EXPECT_EQ(desktop.shared->listCalls, 1);
    drag(early.get(), {600, 600}, {700, 650});
    ASSERT_NE(early->toolbar(), nullptr);
    EXPECT_TRUE(early->toolbar()->isVisible());
    EXPECT_TRUE(early->infoBar()->isVisible());

    auto later = makeScene(3);
    later->completeSetup();
    EXPECT_EQ(desktop.shared->listCalls, 2);
    Toolbar* bar = later->toolbar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    later->completeSetup();
    EXPECT_EQ(later->toolbar(), bar);
    EXPECT_EQ(desktop.shared->listCalls, 2);
}

TEST_F(SceneTest, Grab1PreviewShowsTheWindowsOwnPicture)
{
    auto scene = makeScene(1);
    hover(scene.get(), {650, 450});
    EXPECT_EQ(desktop.shared->imageCalls, 1);
    EXPECT_EQ(scene->sceneImage().pixel(650, 450), qRgb(0, 0, 255));
    // No drag in grab type 1: the press picks the window.
    drag(scene.get(), {650, 450}, {800, 600});
    EXPECT_EQ(areaRect(*scene), QRectF(300, 200, 400, 300));
}

// A dragged area (100,100,300,200) chosen on a grab-type-2 scene.
class AreaTest : public SceneTest {
protected:
    void SetUp() override
    {
        scene = makeScene(2);
        drag(scene.get(), {100, 100}, {400, 300});
        ASSERT_TRUE(scene->hasSelectedArea());
        ASSERT_EQ(scene->undoCount(), 1u);
    }
    void gesture(QPointF from, QPointF by)
    {
        hover(scene.get(), from);
        press(scene.get(), from);
        dragTo(scene.get(), from + by / 2);
        dragTo(scene.get(), from + by);
        release(scene.get(), from + by);
    }
    std::unique_ptr<DiagramScene> scene;
};

TEST_F(AreaTest, UndoRightAfterTheChoiceChangesNothing)
{
    scene->undo();
    EXPECT_EQ(areaRect(*scene), QRectF(100, 100, 300, 200));
    EXPECT_EQ(scene->undoCount(), 1u);
    EXPECT_EQ(scene->redoCount(), 0u);
}

TEST_F(AreaTest, ResizeByEachHandleIsOneUndoableStep)
{
    const QRectF start(100, 100, 300, 200);
    struct Case {
        QPointF handle, by;
        QRectF expected;
    } cases[] = {
        {{100, 100}, {-20, -10}, {80, 90, 320, 210}},  {{400, 300}, {30, 40}, {100, 100, 330, 240}},
        {{400, 100}, {10, -10}, {100, 90, 310, 210}},  {{100, 300}, {-10, 10}, {90, 100, 310, 210}},
        {{100, 200}, {-25, 5}, {75, 100, 325, 200}},   {{400, 200}, {25, 5}, {100, 100, 325, 200}},
        {{250, 100}, {5, -30}, {100, 70, 300, 230}},   {{250, 300}, {5, 30}, {100, 100, 300, 230}},
    };
    for (const Case& c : cases) {
        gesture(c.handle, c.by);
        EXPECT_EQ(areaRect(*scene), c.expected) << c.handle.x() << "," << c.handle.y();
        EXPECT_EQ(scene->undoCount(), 2u);
        scene->undo();
        EXPECT_EQ(areaRect(*scene), start);
        scene->redo();
        EXPECT_EQ(areaRect(*scene), c.expected);
        scene->undo();
    }
}

TEST_F(AreaTest, MoveResizeAndNudgesUndoInReverseOrder)
{
    gesture({250, 200}, {30, 10});  // inside: a move
    EXPECT_EQ(areaRect(*scene), QRectF(130, 110, 300, 200));
    gesture({430, 310}, {20, 20});  // bottom-right handle: a resize
    EXPECT_EQ(areaRect(*scene), QRectF(130, 110, 320, 220));
    key(scene.get(), Qt::Key_Left);
    key(scene.get(), Qt::Key_Down, 3);
    EXPECT_EQ(areaRect(*scene), QRectF(129, 113, 320, 220));
    EXPECT_EQ(scene->undoCount(), 5u);

    const QRectF history[] = {{129, 110, 320, 220}, {130, 110, 320, 220}, {130, 110, 300, 200},
                              {100, 100, 300, 200}};
    for (const QRectF& r : history) {
        scene->undo();
        EXPECT_EQ(areaRect(*scene), r);
    }
    scene->redo();
    scene->redo();
    EXPECT_EQ(areaRect(*scene), QRectF(130, 110, 320, 220));
    // A new step empties the redo list.
    key(scene.get(), Qt::Key_Right);
    EXPECT_EQ(scene->redoCount(), 0u);
}

TEST_F(AreaTest, AReleaseWithoutMovementAddsNoStep)
{
    gesture({250, 200}, {0, 0});
    EXPECT_EQ(scene->undoCount(), 1u);
}

TEST_F(AreaTest, PanelsSitBesideTheArea)
{
    EXPECT_EQ(scene->infoBar()->text(), "300 X 200");
    EXPECT_EQ(scene->infoBar()->pos(), QPoint(95, 70));
    ASSERT_TRUE(scene->toolbar()->isVisible());
    EXPECT_EQ(scene->toolbar()->pos(), QPoint(400 + 2 - 246 + 2, 299 + 7));
    EXPECT_TRUE(scene->toolbar()->expandDown());

    // While the area moves the tool bar hides; the release brings it back.
    hover(scene.get(), {250, 200});
    press(scene.get(), {250, 200});
    dragTo(scene.get(), {260, 200});
    EXPECT_FALSE(scene->toolbar()->isVisible());
    EXPECT_EQ(scene->infoBar()->pos(), QPoint(105, 70));
    release(scene.get(), {260, 200});
    EXPECT_TRUE(scene->toolbar()->isVisible());
}

TEST_F(SceneTest, PanelsGoAboveOrInsideAnAreaAtTheBottomEdge)
{
    struct Case {
        QPointF from, to;
        QPoint infoBar, toolbar;
    } cases[] = {
        // bottom 1023: the tool bar above the area (top + 2 - 47), growing up
        {{100, 800}, {400, 1024}, {95, 770}, {158, 755}},
        // the whole height: the tool bar inside at the bottom, the label inside at the top
        {{100, 0}, {400, 1024}, {95, 3}, {158, 1023 + 6 - 47}},
    };
    for (const Case& c : cases) {
        auto scene = makeScene(2);
        drag(scene.get(), c.from, c.to);
        ASSERT_TRUE(scene->hasSelectedArea());
        EXPECT_EQ(scene->infoBar()->pos(), c.infoBar);
        EXPECT_EQ(scene->toolbar()->pos(), c.toolbar);
        EXPECT_FALSE(scene->toolbar()->expandDown());
    }
}

// On 1280 x 1024 the tool bar grows upward once the area's bottom + 7 +
// the expanded height (88) leaves the screen: bottoms up to 929 keep it
// below, from 930 on it goes above (the collapsed height, 48, would keep
// it below up to 969).
TEST_F(SceneTest, TheToolbarGrowsUpwardFromAnAreaBottomOf930)
{
    struct Case {
        int bottom;
        bool down;
    } cases[] = {{929, true}, {930, false}, {969, false}, {970, false}};
    for (const Case& c : cases) {
        auto scene = makeScene(2);
        drag(scene.get(), {100, 700}, {400, double(c.bottom + 1)});
        ASSERT_EQ(scene->areaItem()->mapRectToScene(scene->areaItem()->rect()).toRect().bottom(), c.bottom);
        EXPECT_EQ(scene->toolbar()->expandDown(), c.down) << c.bottom;
        EXPECT_EQ(scene->toolbar()->pos().y(), c.down ? c.bottom + 7 : 700 + 2 - 47) << c.bottom;
    }
}

// The tool bar's right end follows the area's right edge + 3, but never
// past the screen's width.
TEST_F(SceneTest, TheToolbarStopsAtTheScreensRightEdge)
{
    struct Case {
        double right;  // one past the area's last column
        int x;
    } cases[] = {{1200, 1199 + 3 - 246 + 2}, {1276, 1275 + 3 - 246 + 2}, {1280, 1280 - 246 + 2}};
    for (const Case& c : cases) {
        auto scene = makeScene(2);
        drag(scene.get(), {1000, 100}, {c.right, 300});
        EXPECT_EQ(scene->toolbar()->pos().x(), c.x) << c.right;
    }
}

TEST_F(SceneTest, TheLabelStaysOnScreenAtTheRightAndLeft)
{
    auto right = makeScene(2);
    drag(right.get(), {1250, 500}, {1280, 600});
    EXPECT_EQ(right->infoBar()->pos(), QPoint(1280 - 104, 470));
    auto left = makeScene(2);
    drag(left.get(), {2, 500}, {100, 600});
    EXPECT_EQ(left->infoBar()->pos(), QPoint(0, 470));
}

TEST_F(AreaTest, RectangleDrawnThenUndoneAndRedone)
{
    scene->toolbar()->selectTool(1, true);  // rectangle
    ASSERT_EQ(scene->currentMode(), MODE_RECT);
    drag(scene.get(), {150, 150}, {250, 220});
    const QList<QGraphicsItem*> children = scene->areaItem()->childItems();
    ASSERT_EQ(children.size(), 1);
    auto* rect = dynamic_cast<RectItem*>(children.front());
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->mapRectToScene(rect->rect()), QRectF(149, 149, 101, 71));
    EXPECT_EQ(rect->m_color, QColor(255, 0, 0));
    EXPECT_EQ(rect->m_nLineWidth, 4);
    EXPECT_EQ(scene->undoCount(), 2u);
    // A visible annotation locks the area.
    EXPECT_FALSE(scene->areaItem()->m_bMovable);

    scene->undo();
    EXPECT_FALSE(rect->isVisible());
    EXPECT_TRUE(scene->areaItem()->m_bMovable);
    scene->redo();
    EXPECT_TRUE(rect->isVisible());
    EXPECT_FALSE(scene->areaItem()->m_bMovable);
}

TEST_F(AreaTest, AClickWithTheRectangleToolLeavesNothing)
{
    scene->toolbar()->selectTool(1, true);
    press(scene.get(), {300, 250});
    release(scene.get(), {300, 250});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(scene->areaItem()->childItems().isEmpty());
    EXPECT_EQ(scene->undoCount(), 1u);
    // A 30 x 5 drawing stays: its width reaches 10.
    drag(scene.get(), {150, 150}, {179, 154});
    EXPECT_EQ(scene->areaItem()->childItems().size(), 1);
}

QRectF shapeRect(const QGraphicsItem* item)
{
    if (auto* rect = dynamic_cast<const QGraphicsRectItem*>(item))
        return rect->rect();
    if (auto* ellipse = dynamic_cast<const QGraphicsEllipseItem*>(item))
        return ellipse->rect();
    return QRectF();
}

// A shape can be started anywhere inside the area, also right at its edge
// where the new item's clipped bounding rectangle does not reach the press;
// a click there draws nothing and leaves nothing behind.
TEST_F(AreaTest, AShapeStartsAnywhereInsideTheArea)
{
    struct Case {
        QPointF at, by;
    } cases[] = {
        {{101, 150}, {40, 30}},  {{399, 150}, {-40, 30}}, {{250, 101}, {30, 40}},
        {{250, 299}, {30, -40}}, {{102, 102}, {40, 40}},  {{398, 298}, {-40, -40}},
    };
    for (int tool : {1, 2, 3, 4}) {  // rectangle, ellipse, arrow, curve
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "tool " << tool << " at " << c.at.x() << "," << c.at.y());
            auto fresh = makeScene(2);
            drag(fresh.get(), {100, 100}, {400, 300});
            fresh->toolbar()->selectTool(tool, true);
            press(fresh.get(), c.at);
            release(fresh.get(), c.at);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(fresh->areaItem()->childItems().isEmpty()) << "a click leaves no item";
            EXPECT_TRUE(fresh->areaItem()->m_bMovable) << "and the area stays free";
            EXPECT_EQ(fresh->mouseGrabberItem(), nullptr);

            press(fresh.get(), c.at);
            for (double part : {0.25, 0.5, 0.75, 1.0})  // a curve takes a piece per three moves
                dragTo(fresh.get(), c.at + c.by * part);
            release(fresh.get(), c.at + c.by);
            ASSERT_EQ(fresh->areaItem()->childItems().size(), 1);
            QGraphicsItem* shape = fresh->areaItem()->childItems().front();
            auto* base = dynamic_cast<GraphicsItemBase*>(shape);
            ASSERT_NE(base, nullptr);
            EXPECT_EQ(base->m_state, GraphicsItemBase::STATE_PRESENT);
            EXPECT_EQ(fresh->undoCount(), 2u);
            EXPECT_EQ(fresh->mouseGrabberItem(), nullptr);
            if (tool <= 2) {
                const QRectF drawn = shape->mapRectToScene(shapeRect(shape));
                const QPointF origin = c.at - QPointF(1, 1);
                EXPECT_EQ(drawn, QRectF(origin, c.at + c.by).normalized());
            }
        }
    }
}

// An ellipse dragged by its outline stops at the area's rectangle; a
// rectangle may leave it.
TEST_F(AreaTest, AnEllipseStopsAtTheAreasEdge)
{
    scene->toolbar()->selectTool(2, true);
    drag(scene.get(), {150, 150}, {250, 220});
    auto* ellipse = dynamic_cast<EllipseItem*>(scene->areaItem()->childItems().front());
    ASSERT_NE(ellipse, nullptr);
    hover(scene.get(), {156, 167});  // on the outline, away from the handles
    press(scene.get(), {156, 167});
    for (double x : {126.0, 66.0, 26.0})
        dragTo(scene.get(), {x, 167});
    release(scene.get(), {26, 167});
    const QRectF moved = ellipse->mapRectToScene(ellipse->rect());
    EXPECT_EQ(moved.size(), QSizeF(101, 71));
    EXPECT_GE(moved.left(), 100) << "inside the area";
    EXPECT_LT(moved.left(), 149) << "yet it moved";
    EXPECT_EQ(moved.top(), 149);
}

// A selected present shape shows its eight handle marks (white circles);
// a save's preparation takes them away, the outline stays.
TEST_F(AreaTest, ASelectedShapeShowsItsHandlesUntilTheSave)
{
    scene->toolbar()->selectTool(1, true);
    drag(scene.get(), {150, 150}, {250, 220});
    QGraphicsItem* rect = scene->areaItem()->childItems().front();
    rect->setSelected(true);
    auto render = [this] {
        QImage image(1280, 1024, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        scene->render(&painter, QRectF(0, 0, 1280, 1024), QRectF(0, 0, 1280, 1024));
        return image;
    };
    // The handles of the rectangle (149,149,101,71): corners and edge middles.
    const QPoint handles[] = {{149, 149}, {199, 149}, {250, 149}, {250, 184},
                              {250, 220}, {199, 220}, {149, 220}, {149, 184}};
    const QImage selected = render();
    for (const QPoint& h : handles)
        EXPECT_EQ(selected.pixel(h + QPoint(1, 1)), qRgb(255, 255, 255)) << h.x() << "," << h.y();
    scene->prepareItemsForSave();
    rect->setSelected(true);  // even selected again, no handles for the save
    const QImage saved = render();
    for (const QPoint& h : handles)
        EXPECT_NE(saved.pixel(h + QPoint(1, 1)), qRgb(255, 255, 255)) << h.x() << "," << h.y();
    EXPECT_EQ(saved.pixel(199, 149), qRgb(255, 0, 0)) << "the outline stays";
}

TEST_F(AreaTest, EllipseRecolouredDeletedAndRestored)
{
    scene->toolbar()->selectTool(2, true);  // ellipse
    drag(scene.get(), {150, 150}, {250, 220});
    ASSERT_EQ(scene->areaItem()->childItems().size(), 1);
    auto* ellipse = dynamic_cast<EllipseItem*>(scene->areaItem()->childItems().front());
    ASSERT_NE(ellipse, nullptr);
    ellipse->setSelected(true);
    scene->setColor(QColor(0, 162, 255));
    scene->setLineWidth(8);
    EXPECT_EQ(ellipse->m_color, QColor(0, 162, 255));
    EXPECT_EQ(scene->undoCount(), 4u);
    ellipse->setSelected(true);
    key(scene.get(), Qt::Key_Delete);
    EXPECT_FALSE(ellipse->isVisible());
    EXPECT_TRUE(scene->areaItem()->m_bMovable);  // nothing visible: free again

    scene->undo();  // the deletion
    EXPECT_TRUE(ellipse->isVisible());
    scene->undo();  // the width
    EXPECT_EQ(ellipse->m_nLineWidth, 4);
    scene->undo();  // the colour
    EXPECT_EQ(ellipse->m_color, QColor(255, 0, 0));
}

// Drawn shapes as the user meets them again: a present rectangle is hit only
// on its outline band, an ellipse also at its corner handles; pressing one
// shows its settings on the tool bar; a move is one step, a click none.
TEST_F(AreaTest, PresentShapesAreHitOnTheirOutlineAndShowTheirSettings)
{
    scene->toolbar()->selectTool(1, true);
    scene->toolbar()->selectLineWidth(2, true);  // 8 px
    drag(scene.get(), {150, 150}, {250, 220});
    auto* rect = dynamic_cast<RectItem*>(scene->areaItem()->childItems().front());
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->m_nLineWidth, 8);
    scene->toolbar()->selectColor(2, true);
    scene->toolbar()->selectLineWidth(0, true);

    // More than 10 px inside the outline the area is hit, not the rectangle.
    EXPECT_EQ(scene->itemAt(QPointF(200, 185), QTransform()), scene->areaItem());
    EXPECT_EQ(scene->itemAt(QPointF(152, 167), QTransform()), rect);

    // A press and release on the band: the rectangle's settings become the
    // tool bar's, and no step is added.
    QSignalSpy modes(scene->toolbar(), &Toolbar::changeMode);
    QSignalSpy colours(scene->toolbar(), &Toolbar::changeColor);
    const std::size_t steps = scene->undoCount();
    hover(scene.get(), {152, 167});
    press(scene.get(), {152, 167});
    release(scene.get(), {152, 167});
    EXPECT_EQ(scene->toolbar()->currentMode(), MODE_RECT);
    EXPECT_EQ(scene->toolbar()->currentColor(), QColor(255, 0, 0));
    EXPECT_EQ(scene->toolbar()->currentLineWidth(), 8);
    EXPECT_EQ(modes.count() + colours.count(), 0);
    EXPECT_EQ(scene->undoCount(), steps);

    // Dragged by its band it moves, and may leave the area: one step.
    hover(scene.get(), {152, 167});
    press(scene.get(), {152, 167});
    for (double x : {102.0, 52.0})
        dragTo(scene.get(), {x, 167});
    release(scene.get(), {52, 167});
    EXPECT_EQ(rect->mapRectToScene(rect->rect()), QRectF(49, 149, 101, 71));
    EXPECT_EQ(scene->undoCount(), steps + 1);
    scene->undo();
    EXPECT_EQ(rect->mapRectToScene(rect->rect()), QRectF(149, 149, 101, 71));

    // An ellipse's corner lies outside its outline, and is still a handle.
    scene->toolbar()->selectTool(2, true);
    drag(scene.get(), {270, 230}, {370, 290});
    auto* ellipse = dynamic_cast<EllipseItem*>(scene->areaItem()->childItems().back());
    ASSERT_NE(ellipse, nullptr);
    hover(scene.get(), {370, 290});
    EXPECT_EQ(ellipse->resizeType, GraphicsShapeItemBase::RESIZE_BOTTOM_RIGHT);
    EXPECT_EQ(ellipse->cursor().shape(), Qt::SizeFDiagCursor);
}

// Move events that arrive back to back, before the scene has caught up with
// the item's new place, still move a shape by the cursor's travel only.
TEST_F(AreaTest, ADraggedShapeFollowsTheCursorExactly)
{
    for (int tool : {1, 2}) {
        auto scene = makeScene(2);
        drag(scene.get(), {100, 100}, {400, 300});
        scene->toolbar()->selectTool(tool, true);
        drag(scene.get(), {150, 150}, {250, 220});
        QGraphicsItem* shape = scene->areaItem()->childItems().front();
        const QPointF drawn = shape->pos();
        hover(scene.get(), {152, 167});  // on the outline, away from the handles
        press(scene.get(), {152, 167});
        for (double x : {162.0, 172.0, 182.0})
            dragTo(scene.get(), {x, 167});
        release(scene.get(), {182, 167});
        EXPECT_EQ(shape->pos(), drawn + QPointF(30, 0)) << "tool " << tool;
    }
}

TEST_F(AreaTest, PrepareForSaveClearsEveryHandleFlag)
{
    scene->toolbar()->selectTool(1, true);
    drag(scene.get(), {150, 150}, {250, 220});
    drag(scene.get(), {260, 230}, {300, 280});
    auto children = scene->areaItem()->childItems();
    ASSERT_EQ(children.size(), 2);
    children.front()->setSelected(true);  // one selected, one not
    scene->prepareItemsForSave();
    for (QGraphicsItem* child : children) {
        EXPECT_FALSE(child->isSelected());
        EXPECT_FALSE(dynamic_cast<GraphicsItemBase*>(child)->m_bShowHandles);
    }
    EXPECT_FALSE(scene->areaItem()->m_bShowHandles);
    scene->hidePanels();
    EXPECT_FALSE(scene->toolbar()->isVisible());
    scene->adjustPositionToolbarAndInfobar();
    EXPECT_FALSE(scene->toolbar()->isVisible());
}

TEST_F(AreaTest, AZeroSizeAreaCannotBeSaved)
{
    EXPECT_TRUE(scene->canSave());
    gesture({400, 200}, {-300, 0});  // the right edge onto the left one
    EXPECT_EQ(areaRect(*scene).width(), 0);
    EXPECT_FALSE(scene->canSave());
    auto unchosen = makeScene(2);
    EXPECT_FALSE(unchosen->canSave());
}

}  // namespace
