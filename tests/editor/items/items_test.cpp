// Arrows, curves and texts on a real capture scene: drawing, snapping,
// dropping, hit shapes, editing, and their undo and redo steps.
#include "editor/items/arrowitem.h"
#include "editor/items/curveitem.h"
#include "editor/items/imageitem.h"
#include "editor/items/textitem.h"
#include "editor/toolbar.h"
#include "tests/editor/testsupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QPainter>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QWindow>

#include <cmath>

namespace {

// Tool indices of the tool bar.
constexpr int kArrowTool = 3, kCurveTool = 4, kTextTool = 5;

// Drives arrows, curves and texts through a capture scene with simulated mouse and keyboard input,
// and checks the static arrow and curve geometry without a scene. The fixture first drags an area,
// which is the first undo step and so part of each undo count below. Mouse helpers feed the scene,
// typed keys go to the focused widget, and a new item is read back as the last child of the area
// item. Undone or deleted items are expected to be hidden, not destroyed, so tests go on using
// their pointers.
bool finite(const QPointF& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// A dragged area (100,100,300,200) on a grab-type-2 scene shown by an
// active view, so that keys and focus travel as on screen.
class ItemsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.show();
        scene = std::make_unique<DiagramScene>(&view, 2);
        view.setScene(scene.get());
        view.activateWindow();
        // Typed keys need a focused widget, which needs an active window. A fatal failure here
        // keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        view.setFocus();
        drag(scene.get(), {100, 100}, {400, 300});
        ASSERT_TRUE(scene->hasSelectedArea());
        ASSERT_EQ(scene->undoCount(), 1u);
    }
    // The view lets go of the scene before the members are destroyed, the scene first.
    void TearDown() override { view.setScene(nullptr); }

    template <class Item>
    Item* lastChild() const
    {
        const QList<QGraphicsItem*> children = scene->areaItem()->childItems();
        return children.isEmpty() ? nullptr : dynamic_cast<Item*>(children.back());
    }
    int childCount() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return int(scene->areaItem()->childItems().size());
    }
    // The scene points of an item's line.
    static QLineF sceneLine(const Arrow* arrow)
    {
        return QLineF(arrow->mapToScene(arrow->line().p1()), arrow->mapToScene(arrow->line().p2()));
    }
    void gesture(QPointF from, QPointF to, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        hover(scene.get(), from);
        press(scene.get(), from, m);
        dragTo(scene.get(), (from + to) / 2, m);
        dragTo(scene.get(), to, m);
        release(scene.get(), to);
    }
    void type(const QString& text)
    {
        for (QChar c : text)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }
    void click(QPointF at)
    {
        press(scene.get(), at);
        release(scene.get(), at);
    }
    // A text placed at (150,150) with the text tool, in its editing: null
    // when the click made none.
    TextItem* placeText()
    {
        scene->toolbar()->selectTool(kTextTool, true);
        click({150, 150});
        return lastChild<TextItem>();
    }

    // The view is built from the setting, so the setting comes first. The scene comes last because
    // it is destroyed before the view it was given.
    Setting setting;
    FakeDesktop desktop;
    TestView view{&setting};
    std::unique_ptr<DiagramScene> scene;
};

// --- arrows ----------------------------------------------------------------

TEST(ArrowGeometry, SnapsToTheNearest45DegreeStepWithItsThresholds)
{
    const struct {
        double angle, snapped;
    } cases[] = {{0, 0},        {22.5, 0},     {22.51, 45},   {44, 45},     {67.5, 45},
                 {67.51, 90},   {180, 180},    {337.5, 315},  {337.51, 360}, {359.9, 360}};
    // An exact half step goes down and anything above it goes up: 22.5 gives 0 and 22.51 gives 45.
    // Near a full turn the answer is 360, not 0, so callers comparing directions must allow for
    // both.
    for (const auto& c : cases)
        EXPECT_EQ(Arrow::snapAngle(c.angle), c.snapped) << c.angle;
}

TEST(ArrowGeometry, AShaftOnlyAboveFourLineWidths)
{
    const struct {
        int width;
        double length;
        bool shaft;
    } cases[] = {{2, 8, false}, {2, 9, true}, {4, 12, false}, {4, 16, false},
                 {4, 17, true}, {8, 32, false}, {8, 33, true}};
    for (const auto& c : cases) {
        const Arrow::Geometry g = Arrow::geometry(QLineF(c.length, 0, 0, 0), c.width);
        // The limit is strict: at width 4 a line of 16 is all head, and one of 17 has a shaft.
        EXPECT_EQ(g.hasShaft, c.shaft) << c.width << " " << c.length;
        EXPECT_TRUE(g.hasHead);
        // The head's tip is the first point; its sides are 4w long.
        ASSERT_EQ(g.head.size(), 4);
        // The line's first point is the head, hence a tip at (length, 0) and a tail at the origin.
        EXPECT_EQ(g.head[0], QPointF(c.length, 0));
        EXPECT_NEAR(QLineF(g.head[0], g.head[1]).length(), 4 * c.width, 1e-9);
        EXPECT_NEAR(QLineF(g.head[0], g.head[2]).length(), 4 * c.width, 1e-9);
        EXPECT_TRUE(g.hitShape.contains(QPointF(c.length - 1, 0)));
    }
}

TEST(ArrowGeometry, AZeroLengthLineHasNoHeadNoShaftAndAFiniteHitShape)
{
    for (int width : {2, 4, 8}) {
        const Arrow::Geometry g = Arrow::geometry(QLineF(50, 60, 50, 60), width);
        EXPECT_FALSE(g.hasHead);
        EXPECT_FALSE(g.hasShaft);
        EXPECT_TRUE(g.head.isEmpty());
        const QRectF r = g.hitShape.boundingRect();
        // A line of length zero has no direction, and dividing by its length would put infinite or
        // undefined coordinates into the shape.
        EXPECT_TRUE(finite(r.topLeft()) && finite(r.bottomRight()));
        EXPECT_TRUE(g.hitShape.contains(QPointF(50, 60)));
        // The allowance is three line widths but at least 8, plus 1 for rounding: 9, 13 and 25 for
        // the widths 2, 4 and 8.
        EXPECT_LE(r.width(), std::max(3.0 * width, 8.0) + 1);
    }
    // Very short lines keep a finite head.
    for (const QLineF& l : {QLineF(0, 0, 1e-3, 0), QLineF(0, 0, 1, 1e-300), QLineF(0, 0, -1, -1e-300)}) {
        // Squaring 1e-300 underflows to zero in a double, so the last two lines probe almost flat
        // slopes.
        const Arrow::Geometry g = Arrow::geometry(l, 4);
        for (const QPointF& p : g.head)
            EXPECT_TRUE(finite(p)) << l.x2() << "," << l.y2();
    }
}

TEST_F(ItemsTest, AnArrowIsDrawnFromTailToHeadAndAClickIsDropped)
{
    scene->toolbar()->selectTool(kArrowTool, true);
    ASSERT_EQ(scene->currentMode(), MODE_ARROW);
    click({200, 200});
    EXPECT_EQ(childCount(), 0);
    EXPECT_EQ(scene->undoCount(), 1u);

    gesture({200, 200}, {260, 230});
    auto* arrow = lastChild<Arrow>();
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(sceneLine(arrow), QLineF(260, 230, 200, 200));  // head, tail
    EXPECT_EQ(arrow->m_nLineWidth, 4);
    EXPECT_EQ(arrow->m_state, GraphicsItemBase::STATE_PRESENT);
    EXPECT_EQ(scene->undoCount(), 2u);
    scene->undo();
    EXPECT_FALSE(arrow->isVisible());
    scene->redo();
    EXPECT_TRUE(arrow->isVisible());
}

TEST_F(ItemsTest, ShiftSnapsANewArrowAboutItsTail)
{
    scene->toolbar()->selectTool(kArrowTool, true);
    const QPointF tail(200, 200);
    const struct {
        double angle, snapped;
    } cases[] = {{20, 0}, {25, 45}, {100, 90}, {200, 180}, {340, 360}};
    for (const auto& c : cases) {
        const QPointF cursor = QLineF::fromPolar(80, c.angle).translated(tail).p2();
        gesture(tail, cursor, Qt::ShiftModifier);
        auto* arrow = lastChild<Arrow>();
        ASSERT_NE(arrow, nullptr);
        // Head and tail are swapped to measure the angle from the tail, the point the snapping
        // turns about.
        const QLineF fromTail(sceneLine(arrow).p2(), sceneLine(arrow).p1());
        EXPECT_NEAR(fromTail.p1().x(), tail.x(), 1e-9);
        // The remainder makes 360 and 0 equal, since QLineF reports angles below 360 while 340
        // snaps to 360.
        EXPECT_NEAR(std::fmod(fromTail.angle(), 360.0), std::fmod(c.snapped, 360.0), 1e-6) << c.angle;
        EXPECT_NEAR(fromTail.length(), 80, 1e-6);
        arrow->setSelected(true);
        // The next row presses at the same tail; with this arrow still there, the press would take
        // hold of its end instead of drawing a new one.
        key(scene.get(), Qt::Key_Delete);
    }
}

TEST_F(ItemsTest, APresentArrowIsDraggedByAnEndOrAsAWhole)
{
    scene->toolbar()->selectTool(kArrowTool, true);
    gesture({150, 200}, {250, 200});  // head at the right
    auto* arrow = lastChild<Arrow>();
    ASSERT_NE(arrow, nullptr);
    const std::size_t steps = scene->undoCount();

    gesture({250, 200}, {270, 180});  // the head
    EXPECT_EQ(sceneLine(arrow), QLineF(270, 180, 150, 200));
    gesture({150, 200}, {160, 240});  // the tail
    EXPECT_EQ(sceneLine(arrow), QLineF(270, 180, 160, 240));
    // This is the midpoint of the line from (270, 180) to (160, 240), far from both ends, so both
    // ends move by (10, 10).
    gesture({215, 210}, {225, 220});  // the shaft: the whole arrow
    EXPECT_EQ(sceneLine(arrow), QLineF(280, 190, 170, 250));
    // Each gesture is one step, although it sends two moves.
    EXPECT_EQ(scene->undoCount(), steps + 3);
    scene->undo();
    scene->undo();
    // The two undos take back the move and the tail drag; the head drag remains.
    EXPECT_EQ(sceneLine(arrow), QLineF(270, 180, 150, 200));
}

TEST_F(ItemsTest, ShiftKeepsADraggedEndOnTheArrowsOwnLine)
{
    scene->toolbar()->selectTool(kArrowTool, true);
    const struct {
        QPointF head, tail, to;
        QLineF expected;
    } cases[] = {
        // vertical: pulling the tail sideways only changes its y
        {{200, 130}, {200, 230}, {260, 260}, {200, 130, 200, 260}},
        // horizontal: only x
        {{150, 280}, {250, 280}, {280, 250}, {150, 280, 280, 280}},
    };
    for (const auto& c : cases) {
        gesture(c.tail, c.head);
        auto* arrow = lastChild<Arrow>();
        ASSERT_NE(arrow, nullptr);
        gesture(c.tail, c.to, Qt::ShiftModifier);
        // Only the part of the drag along the arrow counts. In the first row the tail is pulled by
        // (60, 30) and moves by 30 in y; in the second (30, -30) leaves 30 in x.
        EXPECT_EQ(sceneLine(arrow), c.expected);
    }
}

// Dragged onto its own tail the arrow paints nothing, yet stays selectable
// and can be pulled out again.
TEST_F(ItemsTest, AZeroLengthArrowStaysSelectable)
{
    scene->toolbar()->selectTool(kArrowTool, true);
    gesture({200, 200}, {260, 200});
    auto* arrow = lastChild<Arrow>();
    ASSERT_NE(arrow, nullptr);
    gesture({260, 200}, {200, 200});
    ASSERT_EQ(arrow->line().length(), 0);
    // Nothing of it is painted (its handle marks aside, shown while it is
    // selected): the scene looks the same with it hidden.
    arrow->setSelected(false);
    // Paints the 40 by 40 piece of the scene around the arrow's point at its natural size.
    auto render = [&] {
        QImage image(40, 40, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        scene->render(&painter, QRectF(), QRectF(180, 180, 40, 40));
        return image;
    };
    const QImage shown = render();
    arrow->hide();
    const QImage hidden = render();
    arrow->show();
    EXPECT_EQ(shown, hidden);
    // Hit testing uses the shape, which keeps an extent even when nothing is painted.
    EXPECT_EQ(scene->itemAt(QPointF(200, 200), QTransform()), arrow);
    EXPECT_TRUE(finite(arrow->shape().boundingRect().topLeft()));
    // Deselected first, so that the selection checked below can only come from the press.
    arrow->setSelected(false);
    hover(scene.get(), {200, 200});
    press(scene.get(), {200, 200});
    EXPECT_TRUE(arrow->isSelected());
    dragTo(scene.get(), {230, 220});
    release(scene.get(), {230, 220});
    // Both ends lie at the pressed point, and the head is the one that follows the cursor.
    EXPECT_EQ(sceneLine(arrow), QLineF(230, 220, 200, 200));
}

// --- curves ----------------------------------------------------------------

TEST_F(ItemsTest, ACurveGrowsOneSegmentPerThreeMoves)
{
    scene->toolbar()->selectTool(kCurveTool, true);
    const struct {
        int moves, segments;
        bool kept;
    } cases[] = {{0, 0, false}, {2, 0, false}, {3, 1, true}, {7, 2, true}};
    double y = 120;
    for (const auto& c : cases) {
        const int before = childCount();
        // Each row starts 40 lower, away from the start of a curve kept by an earlier row.
        y += 40;
        press(scene.get(), {150, y});
        auto* curve = lastChild<CurveItem>();
        ASSERT_NE(curve, nullptr);
        // Moves are counted in threes and a remainder adds no segment: 7 moves give 2, and 2 moves
        // give none, so that curve is dropped on release.
        for (int i = 1; i <= c.moves; ++i)
            dragTo(scene.get(), {150.0 + 10 * i, y + 5 * i});
        EXPECT_EQ(curve->segmentCount(), c.segments) << c.moves;
        release(scene.get(), {150.0 + 10 * c.moves, y + 5 * c.moves});
        EXPECT_EQ(childCount(), before + (c.kept ? 1 : 0)) << c.moves;
    }
    // The area and the two kept curves; the dropped ones left no step.
    EXPECT_EQ(scene->undoCount(), 3u);
}

TEST_F(ItemsTest, UndoingACurvesRecolourRestoresItsColourNotItsPath)
{
    scene->toolbar()->selectTool(kCurveTool, true);
    press(scene.get(), {150, 150});
    for (int i = 1; i <= 6; ++i)
        dragTo(scene.get(), {150.0 + 20 * i, 150});
    release(scene.get(), {270, 150});
    auto* curve = lastChild<CurveItem>();
    ASSERT_NE(curve, nullptr);
    const QPainterPath drawn = curve->path();
    curve->setSelected(true);
    scene->setColor(QColor(85, 240, 0));
    scene->setLineWidth(8);
    EXPECT_EQ(curve->pen().color(), QColor(85, 240, 0));
    // Colour and width were two separate steps, so it takes two undos to reach the first look.
    scene->undo();
    scene->undo();
    EXPECT_EQ(curve->pen().color(), QColor(255, 0, 0));
    EXPECT_EQ(curve->m_nLineWidth, 4);
    EXPECT_EQ(curve->path(), drawn);
    // Dragged anywhere on its outline, it moves as a whole.
    hover(scene.get(), {210, 153});
    // The hover point is 3 below the line. At width 4 the hit shape reaches 6 to each side, so it
    // counts as on the outline.
    EXPECT_EQ(curve->cursor().shape(), Qt::OpenHandCursor);
    gesture({210, 153}, {210, 173});
    // The item's origin is the point where drawing began, (150, 150), now 20 lower.
    EXPECT_EQ(curve->scenePos(), QPointF(150, 170));
}

TEST(CurveHitShape, IsThreeLineWidthsWideButAtLeastEight)
{
    QPainterPath line;
    line.moveTo(0, 0);
    line.lineTo(100, 0);
    const struct {
        int width;
        double half;
    } cases[] = {{2, 4}, {4, 6}, {8, 12}};
    for (const auto& c : cases) {
        // Three widths, but at least 8, are split over both sides: width 2 gives 8 and so 4 each
        // way, width 8 gives 24 and 12. The probes lie half a pixel inside and outside that edge.
        const QPainterPath hit = CurveItem::hitShapeOf(line, QPen(Qt::red, c.width), c.width);
        EXPECT_TRUE(hit.contains(QPointF(50, c.half - 0.5))) << c.width;
        EXPECT_FALSE(hit.contains(QPointF(50, c.half + 0.5))) << c.width;
    }
}

// --- texts -----------------------------------------------------------------

TEST_F(ItemsTest, ClickTypeClickElsewhereIsOneStepUndoneAndRedoneWithItsText)
{
    auto* text = placeText();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isEditing());
    EXPECT_TRUE(text->hasFocus());
    // Empty, it is still 40 px wide.
    EXPECT_GE(text->boundingRect().width(), 40);
    type("abc");
    EXPECT_EQ(text->toPlainText(), "abc");
    click({300, 250});  // elsewhere: only ends the editing
    EXPECT_FALSE(text->isEditing());
    EXPECT_EQ(childCount(), 1);
    EXPECT_EQ(scene->undoCount(), 2u);

    scene->undo();
    EXPECT_FALSE(text->isVisible());
    scene->redo();
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->toPlainText(), "abc");
}

TEST_F(ItemsTest, BackspaceEditsTheTextWhileEditingAndDeletesItAfterwards)
{
    auto* text = placeText();
    ASSERT_NE(text, nullptr);
    type("abc");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(text->toPlainText(), "ab");
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(scene->undoCount(), 2u);

    scene->clearSelectedMode();
    text->setSelected(true);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_FALSE(text->isVisible());
    EXPECT_EQ(scene->undoCount(), 3u);
    scene->undo();
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->toPlainText(), "ab");
}

TEST_F(ItemsTest, AnEmptyTextIsDeletedAsAnUndoableStep)
{
    auto* text = placeText();
    ASSERT_NE(text, nullptr);
    click({300, 250});
    EXPECT_FALSE(text->isVisible());
    EXPECT_EQ(scene->undoCount(), 3u);  // area, creation, deletion
    scene->undo();
    EXPECT_TRUE(text->isVisible());
    // The next press creates a new text.
    click({300, 250});
    EXPECT_EQ(childCount(), 2);
}

// Ctrl+Z and Ctrl+Shift+Z as the capture window binds them, on the view.
struct CaptureKeys {
    explicit CaptureKeys(QWidget* window, DiagramScene* scene)
        : undo(QKeySequence(QStringLiteral("Ctrl+Z")), window),
          redo(QKeySequence(QStringLiteral("Ctrl+Shift+Z")), window)
    {
        QObject::connect(&undo, &QShortcut::activated, scene, &DiagramScene::undo);
        QObject::connect(&redo, &QShortcut::activated, scene, &DiagramScene::redo);
    }
    QShortcut undo;
    QShortcut redo;
};

// Pressed Ctrl+Z again and again, during the typing or after a size change,
// never loses what was typed: each press is a step of the capture, which
// Ctrl+Shift+Z takes back.
TEST_F(ItemsTest, CtrlZAgainAndAgainUndoesCaptureStepsAndNeverTheTyping)
{
    CaptureKeys keys(&view, scene.get());
    const auto undoKey = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier); };
    const auto redoKey = [] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    };
    for (bool sizeChanged : {false, true}) {
        SCOPED_TRACE(sizeChanged ? "after a size change" : "while typing");
        auto* text = placeText();
        ASSERT_NE(text, nullptr);
        type("abc");
        const std::size_t before = scene->undoCount();  // the text's first step included
        if (sizeChanged) {
            scene->toolbar()->comboboxChange(6);
            ASSERT_EQ(text->pixelSize(), 26);
            click({300, 250});  // ends the editing
            ASSERT_FALSE(text->isEditing());
            undoKey();
            EXPECT_EQ(text->pixelSize(), 20);
            // Replaying a step changes the text, not who has the keyboard.
            EXPECT_FALSE(text->isEditing());
            EXPECT_FALSE(text->hasFocus());
        }
        EXPECT_EQ(scene->undoCount(), before);
        undoKey();
        EXPECT_EQ(text->toPlainText(), "abc");
        EXPECT_FALSE(text->isVisible()) << "the text's first step is undone";
        EXPECT_EQ(scene->undoCount(), before - 1);
        for (int i = 0; i < 3; ++i)
            undoKey();
        EXPECT_EQ(text->toPlainText(), "abc");
        EXPECT_EQ(scene->undoCount(), 1u) << "the capture's undo went on to the area";

        redoKey();
        EXPECT_TRUE(text->isVisible());
        EXPECT_EQ(text->toPlainText(), "abc");
        if (sizeChanged) {
            redoKey();
            EXPECT_EQ(text->pixelSize(), 26);
        }
        // The typing has no undo of its own that could take it later.
        EXPECT_FALSE(text->document()->isUndoAvailable());
        scene->clearSelectedMode();
    }
}

// Ctrl+Z on a text still empty in its editing undoes its creation, and
// Ctrl+Shift+Z brings it back: the undo itself is no deletion of the text.
TEST_F(ItemsTest, CtrlZOnAnEmptyTextInEditingIsTakenBackByRedo)
{
    CaptureKeys keys(&view, scene.get());
    auto* text = placeText();
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(text->isVisible());
    EXPECT_EQ(scene->undoCount(), 1u);
    EXPECT_EQ(scene->redoCount(), 1u);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(scene->undoCount(), 2u);
}

// An empty text brought back by undo or redo draws nothing: a press there
// goes to the area and draws the tool's shape, and the area is free to move
// as when no annotation shows.
TEST_F(ItemsTest, AnEmptyTextBroughtBackTakesNoPresses)
{
    auto* text = placeText();
    ASSERT_NE(text, nullptr);
    click({300, 250});  // left empty: deleted
    ASSERT_FALSE(text->isVisible());
    CImageItem* area = scene->areaItem();
    // Within the text's own rectangle (its document, margins included),
    // which is narrower than its 40 px bounding rectangle.
    const QPointF inside = text->mapToScene(text->QGraphicsTextItem::boundingRect().center());
    for (bool byRedo : {false, true}) {
        SCOPED_TRACE(byRedo ? "redo" : "undo");
        if (byRedo) {
            scene->undo();  // the text's first step
            ASSERT_FALSE(text->isVisible());
            scene->redo();
        } else {
            scene->undo();  // the deletion
        }
        ASSERT_TRUE(text->isVisible());
        EXPECT_FALSE(text->isEditing());
        EXPECT_TRUE(area->m_bMovable) << "an empty text locks the area";
        EXPECT_NE(scene->itemAt(inside, QTransform()), text);

        scene->toolbar()->selectTool(kArrowTool, true);
        const int children = childCount();
        gesture(inside, inside + QPointF(80, 0));
        EXPECT_EQ(scene->currentMode(), MODE_ARROW);
        EXPECT_FALSE(text->isSelected());
        EXPECT_EQ(childCount(), children + 1);
        auto* arrow = lastChild<Arrow>();
        ASSERT_NE(arrow, nullptr) << "the press made no arrow";
        EXPECT_TRUE(arrow->isVisible());
        scene->undo();  // the arrow
        ASSERT_FALSE(arrow->isVisible());
        scene->toolbar()->selectTool(kTextTool, true);
    }
}

TEST_F(ItemsTest, ColourAndSizeFromTheToolBarAreStepsOfTheText)
{
    auto* text = placeText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->pixelSize(), 20);
    type("ab");
    scene->toolbar()->selectColor(3, true);
    // The size list borrows the keyboard while it is open; editing goes on.
    QComboBox* sizes = scene->toolbar()->textSizeCombo();
    sizes->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    EXPECT_TRUE(text->isEditing());
    sizes->hidePopup();
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    scene->toolbar()->comboboxChange(6);
    EXPECT_EQ(text->textColor(), QColor(0, 162, 255));
    EXPECT_EQ(text->font().pixelSize(), 26);
    EXPECT_EQ(scene->undoCount(), 4u);
    // The keyboard stayed with the text: typing goes on there.
    EXPECT_EQ(QApplication::focusWidget(), &view);
    EXPECT_TRUE(text->hasFocus());
    type("c");
    EXPECT_EQ(text->toPlainText(), "abc");

    scene->undo();
    EXPECT_EQ(text->pixelSize(), 20);
    scene->undo();
    EXPECT_EQ(text->textColor(), QColor(255, 0, 0));
    EXPECT_EQ(text->toPlainText(), "abc");
    // Pressing the text shows its settings on the tool bar, without signals.
    scene->clearSelectedMode();
    QSignalSpy sizeChanges(scene->toolbar(), &Toolbar::changeTextSize);
    scene->toolbar()->comboboxChange(0);
    EXPECT_EQ(text->pixelSize(), 20);
    press(scene.get(), text->mapToScene(text->boundingRect().center()));
    release(scene.get(), text->mapToScene(text->boundingRect().center()));
    EXPECT_EQ(scene->toolbar()->currentTextSize(), 20);
    EXPECT_EQ(sizeChanges.count(), 1);
}

TEST_F(ItemsTest, EditingLowersTheCaptureWindowAndEndingRaisesItAgain)
{
    QWindow* window = view.windowHandle();
    ASSERT_NE(window, nullptr);
    window->setFlag(Qt::WindowStaysOnTopHint, true);
    placeText();
    EXPECT_FALSE(window->flags() & Qt::WindowStaysOnTopHint);
    type("x");
    scene->clearSelectedMode();
    EXPECT_TRUE(window->flags() & Qt::WindowStaysOnTopHint);
}

TEST_F(ItemsTest, ArrowKeysMoveATextOnlyOutsideEditing)
{
    auto* text = placeText();
    ASSERT_NE(text, nullptr);
    type("ab");
    const QPointF at = text->pos();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(text->pos(), at);
    EXPECT_EQ(text->textCursor().position(), 1);
    scene->clearSelectedMode();
    text->setSelected(true);
    text->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(text->pos(), at + QPointF(1, 0));
}

// The focus may end while the scene takes its items away (a close during
// editing): the items and the scene survive it.
TEST_F(ItemsTest, EditingEndsSafelyWhileTheSceneRemovesItems)
{
    scene->toolbar()->selectTool(kTextTool, true);
    for (bool typed : {false, true}) {
        click({150, 150});
        auto* text = lastChild<TextItem>();
        ASSERT_NE(text, nullptr);
        if (typed)
            type("ab");
        ASSERT_TRUE(text->hasFocus());
        CImageItem* area = scene->areaItem();
        scene->removeItem(area);  // the text goes with it, focused
        EXPECT_EQ(text->scene(), nullptr);
        EXPECT_FALSE(text->isEditing());
        // Steps replayed on an item outside any scene do no harm.
        text->undo();
        text->redo();
        text->setPixelSize(14, false);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scene->addItem(area);
        scene->clearSelectedMode();
    }
    // A reset while an empty text is edited, once after its release
    // (present: deleted) and once before it (new: dropped); then a scene
    // deleted while its text is edited.
    for (bool released : {true, false}) {
        press(scene.get(), {300, 250});
        if (released)
            release(scene.get(), {300, 250});
        scene->reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!released)
            release(scene.get(), {300, 250});
        drag(scene.get(), {100, 100}, {400, 300});
        ASSERT_TRUE(scene->hasSelectedArea());
    }
    click({300, 250});
    type("z");
    view.setScene(nullptr);
    scene.reset();
    QCoreApplication::processEvents();
}

}  // namespace
