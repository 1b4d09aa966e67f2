// The item base's arithmetic: handle proximity and hit tests, resizing from
// each handle, crossing over, and clamped moves of the capture area.
#include "editor/items/imageitem.h"
#include "editor/items/rectitem.h"
#include "tests/editor/testsupport.h"

#include <gtest/gtest.h>

#include <QGraphicsScene>

namespace {

using S = GraphicsShapeItemBase;

// Checks the geometry shared by the shape items with hand-set values instead of mouse input. Tests
// write the item's state, handle, anchor and cursor point directly, then call the arithmetic and
// compare the result. The fixture keeps one rectangle in the present state, which matters because
// a new item has no handles and resizes by other rules. The last test needs a capture scene and a
// fake desktop, whose size limits the moves.
TEST(ItemBase, ProximityTruncatesEachDifference)
{
    struct Case {
        QPointF a, b;
        bool near;
    } cases[] = {
        {{0, 0}, {14.9, 0}, true},  {{0, 0}, {15, 0}, false},   {{0, 0}, {-14.9, 14.9}, true},
        {{0, 0}, {0, -15}, false},  {{10, 10}, {24, 24}, true}, {{10, 10}, {25, 10}, false},
    };
    // Each axis is judged on its own with a limit just under 15, so the zone is a square: (10,10)
    // and (24,24) are near although about 19.8 apart.
    for (const Case& c : cases)
        EXPECT_EQ(GraphicsItemBase::isNearPoint(c.a, c.b), c.near) << c.b.x() << "," << c.b.y();
}

// A present rectangle at the origin, alone on a scene.
class PresentRect : public ::testing::Test {
protected:
    void SetUp() override
    {
        item = new RectItem(Qt::red, 4, nullptr);
        // The scene owns the item from here on and deletes it with itself.
        scene.addItem(item);
        item->setRect(0, 0, 100, 50);
        item->m_state = GraphicsItemBase::STATE_PRESENT;
    }
    QGraphicsScene scene;
    RectItem* item = nullptr;
};

TEST_F(PresentRect, HitTestFindsHandlesInOrderThenTheOutline)
{
    struct Case {
        QPointF at;
        int code;
    } cases[] = {
        {{0, 0}, S::RESIZE_TOP_LEFT},       {{100, 50}, S::RESIZE_BOTTOM_RIGHT},
        {{100, 0}, S::RESIZE_TOP_RIGHT},    {{0, 50}, S::RESIZE_BOTTOM_LEFT},
        {{0, 25}, S::RESIZE_LEFT},          {{100, 25}, S::RESIZE_RIGHT},
        {{50, 0}, S::RESIZE_TOP},           {{50, 50}, S::RESIZE_BOTTOM},
        {{114.9, 64.9}, S::RESIZE_BOTTOM_RIGHT},
        {{30, 3}, S::RESIZE_ALL},            // on the outline band
        {{30, 25}, S::RESIZE_NONE},          // the empty middle
        {{200, 200}, S::RESIZE_NONE},
    };
    // A handle reaches almost 15 outwards, so (114.9, 64.9) still hits the corner at (100, 50).
    // The point (30, 3) is at least 20 from each handle in x, which leaves the outline to catch
    // it.
    for (const Case& c : cases)
        EXPECT_EQ(item->hitTestHandle(item->rect(), c.at), c.code) << c.at.x() << "," << c.at.y();
}

TEST_F(PresentRect, OnASmallRectangleTheTopLeftHandleWins)
{
    item->setRect(0, 0, 20, 20);
    // The centre is at most 10 from all eight handles on either axis, so the order of testing
    // alone decides.
    EXPECT_EQ(item->hitTestHandle(item->rect(), QPointF(10, 10)), S::RESIZE_TOP_LEFT);
}

TEST_F(PresentRect, ANewItemHasNoHandles)
{
    item->m_state = GraphicsItemBase::STATE_NEW;
    EXPECT_EQ(item->hitTestHandle(item->rect(), QPointF(0, 0)), S::RESIZE_NONE);
}

TEST_F(PresentRect, ResizeFromEachHandle)
{
    // The right side lies at x 110 and the bottom at y 70; these stay fixed while the left or top
    // is dragged.
    const QRectF source(10, 20, 100, 50);
    struct Case {
        int handle;
        QPointF cursor;
        QRectF expected;
    } cases[] = {
        {S::RESIZE_TOP, {60, 5.5}, {10, 5.5, 100, 64}},
        {S::RESIZE_BOTTOM, {60, 90}, {10, 20, 100, 70}},
        {S::RESIZE_LEFT, {0, 45}, {0, 20, 110, 50}},
        {S::RESIZE_RIGHT, {130.7, 45}, {10, 20, 120, 50}},
        {S::RESIZE_TOP_LEFT, {0, 0}, {0, 0, 110, 70}},
        {S::RESIZE_TOP_RIGHT, {150, 10}, {10, 10, 140, 60}},
        {S::RESIZE_BOTTOM_LEFT, {5, 100}, {5, 20, 105, 80}},
        {S::RESIZE_BOTTOM_RIGHT, {200, 100}, {10, 20, 190, 80}},
        // Crossing over: the bottom-right corner dragged past the top-left one.
        {S::RESIZE_BOTTOM_RIGHT, {0, 0}, {0, 0, 10, 20}},
        // An edge dragged past the opposite edge.
        {S::RESIZE_TOP, {60, 100}, {10, 70, 100, 30}},
        {S::RESIZE_ALL, {0, 0}, {10, 20, 100, 50}},
        {S::RESIZE_NONE, {0, 0}, {10, 20, 100, 50}},
    };
    for (const Case& c : cases) {
        item->resizeType = c.handle;
        item->setResizeAnchor(source);
        item->m_point = c.cursor;
        // The position keeps its fraction but the size is cut: a top at 5.5 above the bottom at 70
        // spans 64.5 and gives 64. Crossing over still yields a positive size: the corner (10, 20)
        // with the cursor at (0, 0) gives (0, 0, 10, 20).
        EXPECT_EQ(item->resizeRect(source, false), c.expected) << "handle " << c.handle;
    }
}

TEST_F(PresentRect, ShiftKeepsTheRatioOrDrawsASquare)
{
    const QRectF source(0, 0, 100, 50);
    item->resizeType = S::RESIZE_BOTTOM_RIGHT;
    item->setResizeAnchor(source);
    item->m_point = QPointF(300, 60);
    // The axis that grew more sets the scale: 300/100 is 3 and 60/50 is 1.2, so the height becomes
    // 150. Below, 40/100 loses to 100/50 and both sides double.
    EXPECT_EQ(item->resizeRect(source, true), QRectF(0, 0, 300, 150));
    item->m_point = QPointF(40, 100);
    EXPECT_EQ(item->resizeRect(source, true), QRectF(0, 0, 200, 100));

    item->m_state = GraphicsItemBase::STATE_NEW;  // drawing: a square toward the cursor
    item->m_anchor = QPointF(0, 0);
    item->m_point = QPointF(-30, 12);
    // The longer distance, 30 against 12, gives the side, and each axis keeps the cursor's
    // direction: left of the anchor and below it.
    EXPECT_EQ(item->resizeRect(source, true), QRectF(-30, 0, 30, 30));
}

TEST_F(PresentRect, NudgesMoveByTheRepeatCountAndRecordEach)
{
    item->recordAction();
    ASSERT_EQ(item->undoRecordCount(), 2u);  // creation and first snapshot
    for (int i = 0; i < 3; ++i) {
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        // The qualified call runs the base class's handler even if the item's class overrides it.
        item->GraphicsItemBase::keyPressEvent(&right, false);
    }
    EXPECT_EQ(item->pos(), QPointF(3, 0));
    EXPECT_EQ(item->undoRecordCount(), 5u);
    // One event with a repeat count of 4 moves four pixels but adds a single record, from 5 to 6.
    QKeyEvent four(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true, 4);
    item->GraphicsItemBase::keyPressEvent(&four, false);
    EXPECT_EQ(item->pos(), QPointF(3, -4));

    item->m_bMovable = false;
    item->GraphicsItemBase::keyPressEvent(&four, false);
    EXPECT_EQ(item->pos(), QPointF(3, -4));
    EXPECT_EQ(item->undoRecordCount(), 6u);
}

TEST_F(PresentRect, AnUnchangedSnapshotIsDroppedAndUndoStopsAtCreation)
{
    item->recordAction();
    item->recordAction();
    EXPECT_EQ(item->undoRecordCount(), 2u);
    item->undo();  // back to the creation record: hidden
    EXPECT_FALSE(item->isVisible());
    item->undo();  // never past it
    EXPECT_EQ(item->undoRecordCount(), 1u);
    item->redo();
    EXPECT_TRUE(item->isVisible());
    // One redo empties the list after two undos, so the undo that stopped at creation added
    // nothing to it.
    EXPECT_EQ(item->redoRecordCount(), 0u);
}

TEST(AreaMove, ClampedMovesStayWithinTheDesktopPlusFour)
{
    Setting setting;
    FakeDesktop desktop;
    TestView view(&setting);
    DiagramScene scene(&view, 2);
    auto* area = new CImageItem(&view.frozenImage(), true, true, false);
    scene.addItem(area);
    area->setRect(100, 100, 300, 200);
    struct Case {
        QPointF offset;
        QPointF pos;  // where the area's position ends
    } cases[] = {
        {{-50, -30}, {-50, -30}},
        // The bounding rectangle (the rect grown by 4 and half the pen) stops
        // at x = -4, and at 1284 and 1028 on the right and bottom.
        {{-500, 0}, {-99, -30}},
        {{2000, 2000}, {879, 723}},
        {{0, -5000}, {879, -99}},
    };
    // The rows share one area and build on each other: the second starts at (-50, -30), which is
    // why its y stays -30.
    for (const Case& c : cases) {
        area->moveAction(c.offset, true);
        // The bounding rectangle is 5 larger on each side. At the left 100 - 99 - 5 is -4, at the
        // right 400 + 879 + 5 is 1284, and at the bottom 300 + 723 + 5 is 1028.
        EXPECT_EQ(area->pos(), c.pos) << c.offset.x() << "," << c.offset.y();
    }
}

}  // namespace
