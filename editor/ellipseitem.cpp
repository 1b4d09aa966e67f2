/*
 * Draws an ellipse outline that can be sketched, moved, resized and recoloured with the mouse.
 * Hovering sets resizeType from the point under the cursor, the press turns it into a move or a
 * resize, and moves then work from what the press stored in m_point and m_pressRect. The release
 * drops a tiny new drawing or makes the item present and calls recordAction, whose snapshots
 * playbackAction later puts back.
 */
#include "editor/ellipseitem.h"

#include "editor/imageitem.h"

#include <QCursor>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

namespace {
// A new drawing smaller than this both ways is dropped at release.
constexpr double kMinimumSize = 10;
}  // namespace

EllipseItem::EllipseItem(const QColor& color, int width, QGraphicsItem* parent)
    : QObject(nullptr), QGraphicsEllipseItem(parent), GraphicsShapeItemBase(color, width, true, true)
{
    init();
}

QGraphicsItem* EllipseItem::getQGraphicsItem() const
{
    return const_cast<EllipseItem*>(this);
}

QRectF EllipseItem::privateBoundingRect() const
{
    // The margin of 10 has to cover what paint and shape put outside the rectangle: handles
    // reaching 4 units out and a hit area grown by 10.
    return QGraphicsEllipseItem::boundingRect().adjusted(-10, -10, 10, 10);
}

void EllipseItem::privatePrepareGeometryChange()
{
    prepareGeometryChange();
}

QRectF EllipseItem::boundingRect() const
{
    // The clipped rectangle is refreshed whenever Qt asks for it.
    auto* self = const_cast<EllipseItem*>(this);
    self->logItem("boundingRect\n");
    self->resizeBoundingRect();
    return m_boundingRect;
}

QPainterPath EllipseItem::shape() const
{
    logItem("shape\n");
    const QRectF r = rect();
    QPainterPath path;
    // The clickable area reaches 10 units outside the outline, so a thin line is easy to hit.
    path.addEllipse(r.adjusted(-10, -10, 10, 10));
    // The corner handles lie outside the ellipse; circles there keep them reachable.
    for (const QPointF& c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
        path.addEllipse(c, 4, 4);
    // Winding fill keeps places where a corner circle overlaps the ellipse inside the path; the
    // default odd-even rule would cut them out.
    path.setFillRule(Qt::WindingFill);
    path = path.simplified();
    if (m_state == STATE_PRESENT) {
        // A present ellipse is hit only on a band around its outline, so clicks in the middle
        // reach what lies below. A 100 by 60 ellipse is hit between an outer 120 by 80 and an
        // inner 80 by 40 ellipse.
        QPainterPath inner;
        inner.addEllipse(QRectF(r.x() + 10, r.y() + 10, r.width() - 20, r.height() - 20));
        path = path.subtracted(inner);
        logItem("shape end\n");
    }
    return path;
}

bool EllipseItem::contains(const QPointF& point) const
{
    logItem("contains\n");
    return shape().contains(point);
}

void EllipseItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    const QRectF r = rect();
    // Both sides must be short: a 200 by 5 drawing is painted, a 9 by 9 one is not. The release
    // uses the same test.
    if (m_state == STATE_NEW && r.width() < kMinimumSize && r.height() < kMinimumSize)
        return;
    if (m_boundingRect.width() == 0 || m_boundingRect.height() == 0)
        return;
    // Qt would draw its own dashed selection frame for a selected item. The copy hides that state
    // from Qt, while the handles below still read it from the original option.
    QStyleOptionGraphicsItem plain(*option);
    plain.state = QStyle::State_None;
    QGraphicsEllipseItem::paint(painter, &plain, widget);
    if (m_bShowHandles && m_state == STATE_PRESENT && (option->state & QStyle::State_Selected)) {
        painter->save();
        QPen frame = pen();
        frame.setWidth(1);
        QColor faint = m_color;
        faint.setAlphaF(0.5);
        frame.setColor(faint);
        painter->setPen(frame);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(r);
        QPen thin = pen();
        thin.setWidth(1);
        painter->setPen(thin);
        painter->setBrush(QBrush(Qt::white, Qt::SolidPattern));
        // The loop needs the codes from RESIZE_TOP to RESIZE_TOP_LEFT to be consecutive, each with
        // a point in handlePoint.
        for (int code = RESIZE_TOP; code <= RESIZE_TOP_LEFT; ++code) {
            const QPointF c = handlePoint(r, code);
            painter->drawEllipse(QRectF(c.x() - 4, c.y() - 4, 8, 8));
        }
        painter->restore();
    }
}

void EllipseItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    logItem("hoverMoveEvent [%f,%f]\n", m_boundingRect.width(), m_boundingRect.height());
    resizeType = hitTestHandle(rect(), event->pos());
    UpdateCursor();
    update();
}

void EllipseItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    logItem("hoverLeaveEvent [%f,%f]\n", m_boundingRect.width(), m_boundingRect.height());
    resizeType = RESIZE_NONE;
    UpdateCursor();
    update();
}

void EllipseItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsEllipseItem::mousePressEvent(event);
    // A new drawing is always resized, whatever the last hover found.
    if (resizeType == RESIZE_ALL && m_state != STATE_NEW) {
        m_operationType = OP_MOVE;
        setCursor(Qt::ClosedHandCursor);
    } else {
        m_operationType = OP_RESIZE;
        // Every move computes from this rectangle, not from the previous result, so changes do not
        // add up during the drag.
        m_pressRect = rect();
    }
    m_point = event->pos();
    setResizeAnchor(rect());
    logItem("mousePressEvent, resizeType[%d], m_operationType[%d]\n", resizeType,
            m_operationType);
    if (m_state != STATE_NEW)
        emit selected(MODE_ELLIPSE, m_color, m_nLineWidth);
}

void EllipseItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    logItem("mouseMoveEvent, resizeType[%d], m_operationType[%d]\n", resizeType, m_operationType);
    if (m_operationType == OP_RESIZE) {
        // Stored before resizeRect, which is not handed the cursor; a Shift press in keyPressEvent
        // also reuses this last position.
        m_point = event->pos();
        setRect(resizeRect(m_pressRect, (event->modifiers() & Qt::ShiftModifier) != 0));
        resizeBoundingRect();
    } else if (m_operationType == OP_MOVE) {
        moveAction(event->pos() - m_point, true);
    }
}

void EllipseItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    logger.Debug("mouseReleaseEvent\n");
    QGraphicsEllipseItem::mouseReleaseEvent(event);
    m_operationType = OP_NONE;
    if (m_state == STATE_NEW) {
        if (rect().width() < kMinimumSize && rect().height() < kMinimumSize) {
            removeFromScene();
            // The item is still handling its own event, so deletion waits for the event loop.
            // Nothing has been recorded at this point.
            deleteLater();
            return;
        }
        setSelected(false);
    }
    // From here on shape() leaves out the middle.
    m_state = STATE_PRESENT;
    recordAction();
}

void EllipseItem::keyPressEvent(QKeyEvent* event)
{
    if (m_operationType == OP_NONE) {
        GraphicsItemBase::keyPressEvent(event, false);
    } else if (m_operationType == OP_RESIZE && (event->modifiers() & Qt::ShiftModifier)) {
        // Shift pressed during a drag applies at once, without waiting for the next mouse move.
        setRect(resizeRect(m_pressRect, true));
        resizeBoundingRect();
    }
    QGraphicsEllipseItem::keyPressEvent(event);
}

void EllipseItem::recordAction()
{
    auto record = std::make_unique<SerializationData>();
    record->rect = rect();
    record->color = m_color;
    record->lineWidth = m_nLineWidth;
    record->pos = pos();
    BaseSerializationData* last = lastRecord();
    if (!last) {
        recordCreation();
    } else if (auto* snapshot = dynamic_cast<SerializationData*>(last)) {
        // A click that changed nothing ends here and adds no further record. A last record of
        // another type never counts as equal.
        if (snapshot->rect == record->rect && snapshot->color == record->color &&
            snapshot->lineWidth == record->lineWidth && samePoint(snapshot->pos, record->pos)) {
            return;
        }
    }
    addAction(std::move(record));
}

void EllipseItem::playbackAction(BaseSerializationData* record)
{
    if (record->state == STATE_PRESENT) {
        if (auto* snapshot = dynamic_cast<SerializationData*>(record)) {
            setColor(snapshot->color, false);
            setLineWidth(snapshot->lineWidth, false);
            setRect(snapshot->rect);
            setPos(snapshot->pos);
            resizeBoundingRect();
        }
    }
    GraphicsItemBase::playbackAction(record);
    // The parent is told last, when the ellipse and the base class have finished the replay. The
    // type check guards the cast.
    if (parentItem() && parentItem()->type() == ItemType::Area)
        static_cast<CImageItem*>(parentItem())->updateChildState();
}
