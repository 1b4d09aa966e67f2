/*
 * Draws and edits an arrow held as one line, whose p1 is the tip of the head and whose p2 is the
 * tail. geometry() derives shaft, head and hit area from the line and the width, for both painting
 * and hit testing. Hovering picks the end to drag, the press stores the line, and each move builds
 * a new line from the stored one through resizedLine(). The release drops a drawing that is too
 * short; recordAction and playbackAction save and restore the state as snapshots.
 */
#include "editor/items/arrowitem.h"

#include <QCursor>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

namespace {

// A new drawing shorter than this is dropped at release.
constexpr double kMinimumLength = 10;
// Below this length a line has no direction: no head, no shaft.
constexpr double kZeroLength = 1e-6;
// The arrow's own angle constants (60 degrees between the head's sides).
constexpr double kPi = 3.14;
constexpr double kTwoPi = 6.28;
// This is kPi / 3, so it has to change together with kPi.
constexpr double kHeadSideAngle = 1.0466666666666666;

// Drops the fraction as well as the sign: -7.9 gives 7.
double iabs(double v)
{
    return std::trunc(std::fabs(v));
}

// These pens only widen paths into hit areas, so their colour does not matter.
QPen strokePen(int width, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    return QPen(QBrush(Qt::black, Qt::SolidPattern), width, Qt::SolidLine, cap, join);
}

// The order of the ends counts: the same segment reversed is another arrow, with its head at the
// other end.
bool sameLine(const QLineF& a, const QLineF& b)
{
    return GraphicsItemBase::samePoint(a.p1(), b.p1()) && GraphicsItemBase::samePoint(a.p2(), b.p2());
}

}  // namespace

Arrow::Arrow(const QColor& color, int width, QGraphicsItem* parent)
    : QObject(nullptr), QGraphicsLineItem(parent), GraphicsShapeItemBase(color, width, true, true)
{
    init();
}

void Arrow::startDrawingAt(const QPointF& p)
{
    // The tail sits at the item's origin, so the position below becomes p itself. The head starts
    // one unit off both ways, which gives the line a direction from the start.
    setLine(1, 1, 0, 0);
    setPos(p - line().p2());
}

QGraphicsItem* Arrow::getQGraphicsItem() const
{
    return const_cast<Arrow*>(this);
}

QRectF Arrow::privateBoundingRect() const
{
    // Qt's rectangle of a line without length may lie away from its point;
    // the point itself is always inside.
    const QRectF own = QGraphicsLineItem::boundingRect();
    // normalized() is needed because a line running left or up gives a negative width or height.
    const QRectF points = QRectF(line().p1(), line().p2()).normalized();
    return own.united(points).adjusted(-10, -10, 10, 10);
}

void Arrow::privatePrepareGeometryChange()
{
    prepareGeometryChange();
}

QRectF Arrow::boundingRect() const
{
    return refreshedBoundingRect();
}

QPainterPath Arrow::shape() const
{
    if (m_state == STATE_PRESENT)
        return hitShape();
    return QGraphicsLineItem::shape();
}

bool Arrow::contains(const QPointF& point) const
{
    logItem("contains\n");
    return shape().contains(point);
}

// The box around both ends, with whole-number sizes: from (10, 20) to (4.5, 30.8) it starts at
// (4.5, 20) and measures 5 by 10.
QRectF Arrow::lineRect() const
{
    const QLineF l = line();
    return QRectF(std::min(l.x1(), l.x2()), std::min(l.y1(), l.y2()), iabs(l.x1() - l.x2()),
                  iabs(l.y1() - l.y2()));
}

// Rounds to the nearest multiple of 45 for angles from 0 up: 22 gives 0, 23 gives 45, and 350
// gives 360, the same direction as 0.
double Arrow::snapAngle(double degrees)
{
    return std::trunc((degrees + 22.49) / 45) * 45;
}

// Three cases by length: next to no length gives only a disc to hit, up to four pen widths gives a
// head without a shaft, and anything longer gives both.
Arrow::Geometry Arrow::geometry(const QLineF& line, int width)
{
    Geometry g;
    const double length = line.length();
    const double w = width;
    if (length < kZeroLength) {
        // Nothing to point with; a small disc keeps the arrow selectable,
        // so that its ends can be pulled apart again.
        const double radius = std::max(1.5 * w, 4.0);
        g.hitShape.addEllipse(line.p1(), radius, radius);
        g.hitShape.setFillRule(Qt::WindingFill);
        return g;
    }
    const QPen wide = strokePen(3 * width, Qt::RoundCap, Qt::RoundJoin);
    if (length > 4 * w) {
        // Two segments from the tail, turned apart so that they meet the
        // head one pen width wide: a wedge that starts at a point.
        QLineF toHead(line.p2(), line.p1());
        // Ends the shaft 1.5 widths behind the tip, inside the head, so that its blunt end does
        // not show past the point. At width 4 and length 100 it is 94 long.
        toHead.setLength(length - 1.5 * w);
        // Half the wedge's opening, in degrees because QLineF takes degrees. Width 4 and length
        // 100 give asin(0.02), about 1.15 degrees. The halving is an integer division, so at width
        // 1 the angle is 0 and both segments coincide.
        const double theta = std::asin(double(width / 2) / length) / kPi * 180;
        QLineF first = toHead;
        first.setAngle(toHead.angle() + theta);
        QLineF second = first;
        second.setAngle(first.angle() - 2 * theta);
        g.shaft.moveTo(first.p1());
        g.shaft.lineTo(first.p2());
        g.shaft.moveTo(second.p1());
        g.shaft.lineTo(second.p2());
        g.hasShaft = true;
        g.hitShape.addPath(shapeFromPath(g.shaft, wide));
    }
    // acos of a rounded quotient may see a value just past 1.
    const double cosine = std::clamp((line.x2() - line.x1()) / length, -1.0, 1.0);
    const double phi = std::acos(cosine);
    // The direction from tip to tail, counterclockwise in radians. acos cannot tell up from down,
    // so the sign of the y difference decides; y grows downward on the screen.
    const double alpha = line.y2() - line.y1() >= 0 ? kTwoPi - phi : phi + kTwoPi;
    const double side = 4 * w;
    const QPointF tip = line.p1();
    // Both corners lie four widths from the tip, on the tail's side. With the tail straight to the
    // right and width 4, they are about (13.8, 8.1) and (13.9, -7.9) from the tip.
    const QPointF corner1 = tip + QPointF(std::sin(alpha + kHeadSideAngle) * side,
                                          std::cos(alpha + kHeadSideAngle) * side);
    const QPointF corner2 = tip + QPointF(std::sin(alpha + kPi - kHeadSideAngle) * side,
                                          std::cos(alpha + kPi - kHeadSideAngle) * side);
    g.head << tip << corner1 << corner2 << tip;
    g.hasHead = true;
    QPainterPath headPath;
    headPath.addPolygon(g.head);
    headPath.closeSubpath();
    g.hitShape.addPath(shapeFromPath(headPath, strokePen(3 * width, Qt::FlatCap, Qt::MiterJoin)));
    // The widened shaft and head overlap; winding fill counts the overlap as inside.
    g.hitShape.setFillRule(Qt::WindingFill);
    return g;
}

const QPainterPath& Arrow::hitShape() const
{
    // The path is rebuilt only when the line or width differs from the stored one. Anything else
    // that comes to influence geometry() must be added to this test.
    if (m_shapeWidth != m_nLineWidth || !sameLine(m_shapeLine, line())) {
        m_shapePath = geometry(line(), m_nLineWidth).hitShape;
        m_shapeLine = line();
        m_shapeWidth = m_nLineWidth;
    }
    return m_shapePath;
}

void Arrow::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    const QLineF l = line();
    if (m_state == STATE_NEW && l.length() < kMinimumLength)
        return;
    if (m_boundingRect.width() == 0 || m_boundingRect.height() == 0)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QPen itemPen = pen();
    painter->setPen(itemPen);
    painter->setBrush(QBrush(itemPen.color(), Qt::SolidPattern));
    const Geometry g = geometry(l, m_nLineWidth);
    if (g.hasShaft)
        painter->drawPath(g.shaft);
    if (g.hasHead) {
        // The halving is an integer division: width 1 gives a pen of width 0, which Qt draws one
        // pixel wide.
        painter->setPen(QPen(QBrush(m_color, Qt::SolidPattern), m_nLineWidth / 2, Qt::SolidLine,
                             Qt::FlatCap, Qt::MiterJoin));
        painter->drawPolygon(g.head);
        painter->setPen(itemPen);
    }
    // Keeps the hit area just computed, so the next hit test need not build it again. The three
    // fields must be set together.
    m_shapePath = g.hitShape;
    m_shapeLine = l;
    m_shapeWidth = m_nLineWidth;
    if (m_bShowHandles && m_state == STATE_PRESENT && (option->state & QStyle::State_Selected)) {
        QPen thin = itemPen;
        thin.setWidth(1);
        painter->setPen(thin);
        painter->setBrush(QBrush(Qt::white, Qt::SolidPattern));
        for (const QPointF& end : {l.p1(), l.p2()})
            painter->drawEllipse(QRectF(end.x() - 4, end.y() - 4, 8, 8));
    }
    painter->restore();
}

void Arrow::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    const QPointF c = event->pos();
    const QLineF l = line();
    // The head is tested first, so it wins when both ends are near the cursor.
    if (isNearPoint(l.p1(), c)) {
        if (m_nDragPoint == DRAG_TAIL)
            logItem("hoverMoveEventp1 [%f,%f][%f,%f]\n", l.x1(), l.y1(), c.x(), c.y());
        m_nDragPoint = DRAG_HEAD;
    } else if (isNearPoint(l.p2(), c)) {
        logItem("hoverMoveEventp2 [%f,%f][%f,%f]\n", l.x2(), l.y2(), c.x(), c.y());
        m_nDragPoint = DRAG_TAIL;
    } else {
        m_nDragPoint = DRAG_NONE;
    }
    // resizeType decides between move and resize at the press, while m_nDragPoint says which end a
    // resize moves.
    resizeType = hitTestHandle(lineRect(), c);
    UpdateCursor();
    update();
}

void Arrow::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    resizeType = RESIZE_NONE;
    m_nDragPoint = DRAG_NONE;
    UpdateCursor();
    update();
}

void Arrow::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsLineItem::mousePressEvent(event);
    if (resizeType == RESIZE_ALL) {
        m_operationType = OP_MOVE;
        setCursor(Qt::ClosedHandCursor);
    } else {
        m_operationType = OP_RESIZE;
        m_pressLine = line();
    }
    m_point = mapFromScene(event->scenePos());
    setResizeAnchor(lineRect());
    logItem("mousePressEvent\n");
    if (m_state != STATE_NEW)
        emit selected(MODE_ARROW, m_color, m_nLineWidth);
}

// Starts from the line at the press, so a Shift pressed or released during the drag leaves no
// trace of earlier moves. With DRAG_NONE, only a new arrow drawn with Shift changes.
QLineF Arrow::resizedLine(const QPointF& cursor, bool shift) const
{
    QLineF result = m_pressLine;
    if (!shift) {
        if (m_nDragPoint == DRAG_TAIL)
            result.setP2(cursor);
        else if (m_nDragPoint == DRAG_HEAD)
            result.setP1(cursor);
        return result;
    }
    if (m_state == STATE_NEW) {
        // Drawing: the head turns about the tail in 45-degree steps.
        QLineF fromTail(m_pressLine.p2(), cursor);
        fromTail.setAngle(snapAngle(fromTail.angle()));
        // The turned line runs from tail to head, so its ends are swapped here to make the head p1
        // again.
        return QLineF(fromTail.p2(), m_pressLine.p2());
    }
    if (m_nDragPoint == DRAG_NONE)
        return result;
    // A present arrow: the dragged end stays on the arrow's own line.
    const QPointF fixed = m_nDragPoint == DRAG_HEAD ? m_pressLine.p2() : m_pressLine.p1();
    // Qt measures angles counterclockwise, while y grows downward, hence the minus sign. The
    // result is a whole degree from 0 to 359: 30.6 becomes 330.
    const int d = (int(std::trunc(-m_pressLine.angle())) + 360) % 360;
    QPointF end;
    // Upright and level arrows are handled apart, since the slope below would be huge or about
    // zero, and one formula divides by it.
    if (d == 90 || d == 270) {
        end = QPointF(fixed.x(), cursor.y());
    } else if (d == 0 || d == 180) {
        end = QPointF(cursor.x(), fixed.y());
    } else {
        const double t = std::tan(d / 180.0 * kPi);
        const double y = (cursor.x() - fixed.x()) * t + fixed.y();
        // A cursor below the line is moved up onto it, any other sideways. With the fixed end at
        // (0, 0) and d = 45, the cursors (10, 20) and (20, 10) both end near (10, 10).
        end = cursor.y() > y ? QPointF(cursor.x(), y)
                             : QPointF(fixed.x() + (cursor.y() - fixed.y()) / t, cursor.y());
    }
    if (m_nDragPoint == DRAG_TAIL)
        result.setP2(end);
    else
        result.setP1(end);
    return result;
}

void Arrow::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    // From the scene position: the event's own item position may still
    // reflect the place before the last move when moves come back to back.
    const QPointF cursor = mapFromScene(event->scenePos());
    if (m_operationType == OP_MOVE) {
        // m_point stays as the press set it, because item coordinates travel with the arrow.
        moveAction(cursor - m_point, false);
    } else if (m_operationType == OP_RESIZE) {
        m_point = cursor;
        const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
        logItem("resize [%d][%d]\n", m_nDragPoint, shift ? 1 : 0);
        setLine(resizedLine(cursor, shift));
        resizeBoundingRect();
    }
}

void Arrow::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    m_operationType = OP_NONE;
    QGraphicsLineItem::mouseReleaseEvent(event);
    // deleteLater, because the arrow is still inside its own event handler.
    if (!keepAfterRelease(line().length() < kMinimumLength))
        deleteLater();
}

void Arrow::keyPressEvent(QKeyEvent* event)
{
    // During a drag the shared key handling is skipped, so a key cannot change the arrow halfway
    // through.
    if (m_operationType == OP_NONE)
        GraphicsItemBase::keyPressEvent(event, true);
    QGraphicsLineItem::keyPressEvent(event);
}

// Compares points through samePoint, but colour and width exactly.
bool Arrow::SerializationData::sameAs(const SerializationData& other) const
{
    return sameLine(line, other.line) && color == other.color && lineWidth == other.lineWidth &&
           samePoint(pos, other.pos);
}

void Arrow::recordAction()
{
    auto record = std::make_unique<SerializationData>();
    record->line = line();
    record->color = m_color;
    record->lineWidth = m_nLineWidth;
    record->pos = pos();
    recordSnapshot(std::move(record), false);  // the arrow traces no records
}

void Arrow::playbackAction(BaseSerializationData* record)
{
    // The stored hit area needs no reset here: hitShape() notices a changed line or width by
    // itself.
    replaySnapshot<SerializationData>(record, [this](const SerializationData& snapshot) {
        setColor(snapshot.color, false);
        setLineWidth(snapshot.lineWidth, false);
        setLine(snapshot.line);
        setPos(snapshot.pos);
    });
}
