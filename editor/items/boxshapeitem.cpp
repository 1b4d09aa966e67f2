/*
 * Turns hover, mouse and key events into changes of a box-shaped item's rect or position. A hover
 * stores what lies under the cursor in resizeType, and the next press reads it to choose between
 * moving and resizing. Mouse moves then act on that choice in m_operationType, and the release
 * resets it and deletes an item that is not to be kept. Snapshots carry rect and position
 * together, so replaying one restores both.
 */
#include "editor/items/boxshapeitem.h"

#include <QCursor>
#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QStyleOptionGraphicsItem>

namespace {
// A new drawing smaller than this both ways is dropped at release.
constexpr double kMinimumSize = 10;
}  // namespace

// QObject gets no parent; the item's parent is set through QtItem alone. init() is left to the
// concrete shape's constructor, since virtual calls made here would not yet reach that shape's
// overrides.
template <class QtItem>
BoxShapeItem<QtItem>::BoxShapeItem(const QColor& color, int width, QGraphicsItem* parent)
    : QObject(nullptr), QtItem(parent), GraphicsShapeItemBase(color, width, true, true)
{
}

template <class QtItem>
QGraphicsItem* BoxShapeItem<QtItem>::getQGraphicsItem() const
{
    return const_cast<BoxShapeItem*>(this);
}

template <class QtItem>
QRectF BoxShapeItem<QtItem>::privateBoundingRect() const
{
    // The qualified call reads Qt's own rectangle; an unqualified one would dispatch to the
    // override below. The 10-pixel margin leaves room for handles that stick out past the rect.
    return QtItem::boundingRect().adjusted(-10, -10, 10, 10);
}

template <class QtItem>
void BoxShapeItem<QtItem>::privatePrepareGeometryChange()
{
    this->prepareGeometryChange();
}

template <class QtItem>
void BoxShapeItem<QtItem>::startDrawingAt(const QPointF& p)
{
    this->setRect(0, 0, 1, 1);
    // A press at (50, 40) puts the origin at (49, 39), so the far corner of the rect lands on (50,
    // 40).
    this->setPos(p - QPointF(1, 1));
}

template <class QtItem>
QRectF BoxShapeItem<QtItem>::boundingRect() const
{
    return refreshedBoundingRect();
}

template <class QtItem>
bool BoxShapeItem<QtItem>::contains(const QPointF& point) const
{
    logItem("contains\n");
    // shape() is virtual, so a hole that a shape cuts into its outline is not hit here either.
    return this->shape().contains(point);
}

template <class QtItem>
bool BoxShapeItem<QtItem>::paintsNothing() const
{
    const QRectF r = this->rect();
    // Both sides must be short: 9 x 9 is hidden, while 4 x 30 passes this test.
    if (m_state == STATE_NEW && r.width() < kMinimumSize && r.height() < kMinimumSize)
        return true;
    return m_boundingRect.width() == 0 || m_boundingRect.height() == 0;
}

template <class QtItem>
bool BoxShapeItem<QtItem>::paintsHandles(const QStyleOptionGraphicsItem* option) const
{
    // Callers must hand in the option they received, not a copy with its state cleared, or the
    // handles would never show.
    return m_bShowHandles && m_state == STATE_PRESENT && (option->state & QStyle::State_Selected);
}

template <class QtItem>
void BoxShapeItem<QtItem>::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    trace(TracePoint::HoverMove);
    resizeType = hitTestHandle(this->rect(), event->pos());
    UpdateCursor();
    this->update();
}

template <class QtItem>
void BoxShapeItem<QtItem>::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    trace(TracePoint::HoverLeave);
    resizeType = RESIZE_NONE;
    UpdateCursor();
    this->update();
}

template <class QtItem>
void BoxShapeItem<QtItem>::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QtItem::mousePressEvent(event);
    // A new item is resized whatever the last hover found, because drawing it is a resize.
    if (resizeType == RESIZE_ALL && m_state != STATE_NEW) {
        m_operationType = OP_MOVE;
        this->setCursor(Qt::ClosedHandCursor);
    } else {
        m_operationType = OP_RESIZE;
        // Each mouse move resizes from this rect rather than from the previous result, so steps do
        // not add up.
        m_pressRect = this->rect();
    }
    m_point = this->mapFromScene(event->scenePos());
    setResizeAnchor(this->rect());
    trace(TracePoint::Press);
    if (m_state != STATE_NEW)
        announceSelected();
}

template <class QtItem>
void BoxShapeItem<QtItem>::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    logItem("mouseMoveEvent, resizeType[%d], m_operationType[%d]\n", resizeType, m_operationType);
    if (m_operationType == OP_RESIZE) {
        // Resizing overwrites m_point with the current cursor, whereas a move keeps the press
        // point as its reference.
        m_point = event->pos();
        trace(TracePoint::ResizeBegin);
        this->setRect(resizeRect(m_pressRect, (event->modifiers() & Qt::ShiftModifier) != 0));
        resizeBoundingRect();
        trace(TracePoint::ResizeEnd);
    } else if (m_operationType == OP_MOVE) {
        // From the scene position: the event's own item position may still
        // reflect the place before the last move when moves come back to back.
        moveAction(this->mapFromScene(event->scenePos()) - m_point, clampsDrag());
    }
}

template <class QtItem>
void BoxShapeItem<QtItem>::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    trace(TracePoint::Release);
    QtItem::mouseReleaseEvent(event);
    m_operationType = OP_NONE;
    const QRectF r = this->rect();
    // deleteLater() postpones the deletion, as the object is still running this handler.
    if (!keepAfterRelease(r.width() < kMinimumSize && r.height() < kMinimumSize))
        deleteLater();
}

template <class QtItem>
void BoxShapeItem<QtItem>::keyPressEvent(QKeyEvent* event)
{
    if (m_operationType == OP_NONE) {
        GraphicsItemBase::keyPressEvent(event, false);
    } else if (m_operationType == OP_RESIZE && (event->modifiers() & Qt::ShiftModifier)) {
        // Pressing Shift during a resize takes effect at once, without waiting for the next mouse
        // move.
        this->setRect(resizeRect(m_pressRect, true));
        resizeBoundingRect();
    }
    QtItem::keyPressEvent(event);
}

template <class QtItem>
bool BoxShapeItem<QtItem>::SerializationData::sameAs(const SerializationData& other) const
{
    return rect == other.rect && color == other.color && lineWidth == other.lineWidth &&
           samePoint(pos, other.pos);
}

template <class QtItem>
void BoxShapeItem<QtItem>::recordAction()
{
    // sameAs() and playbackAction() cover the same four values; a field added here belongs in
    // both.
    auto record = std::make_unique<SerializationData>();
    record->rect = this->rect();
    record->color = m_color;
    record->lineWidth = m_nLineWidth;
    record->pos = this->pos();
    recordSnapshot(std::move(record), tracesRecords());
}

template <class QtItem>
void BoxShapeItem<QtItem>::playbackAction(BaseSerializationData* record)
{
    replaySnapshot<SerializationData>(record, [this](const SerializationData& snapshot) {
        setColor(snapshot.color, false);
        setLineWidth(snapshot.lineWidth, false);
        this->setRect(snapshot.rect);
        this->setPos(snapshot.pos);
    });
}

// The member bodies live in this source file, so each Qt base in use needs an instantiation here
// or linking fails.
template class BoxShapeItem<QGraphicsRectItem>;
template class BoxShapeItem<QGraphicsEllipseItem>;
