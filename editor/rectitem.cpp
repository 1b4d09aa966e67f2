/*
 * Lets the user draw, move, resize and undo a rounded rectangle with the mouse and keyboard.
 * Hovering stores the handle under the pointer in resizeType, the press turns that into a move or
 * a resize, moves apply it, and the release either drops a tiny new drawing or records a snapshot.
 * Playback puts such a snapshot back and then informs the parent area.
 */
#include "editor/rectitem.h"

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

RectItem::RectItem(const QColor& color, int width, QGraphicsItem* parent)
    : QObject(nullptr), QGraphicsRectItem(parent), GraphicsShapeItemBase(color, width, true, true)
{
    init();
}

QGraphicsItem* RectItem::getQGraphicsItem() const
{
    return const_cast<RectItem*>(this);
}

// The margin of 10 exceeds the 8 that shape() adds around the rectangle, so the grab band stays
// within the bounds Qt uses to find items.
QRectF RectItem::privateBoundingRect() const
{
    return QGraphicsRectItem::boundingRect().adjusted(-10, -10, 10, 10);
}

void RectItem::privatePrepareGeometryChange()
{
    prepareGeometryChange();
}

QRectF RectItem::boundingRect() const
{
    // The clipped rectangle is refreshed whenever Qt asks for it.
    auto* self = const_cast<RectItem*>(this);
    self->logItem("boundingRect\n");
    self->resizeBoundingRect();
    return m_boundingRect;
}

QPainterPath RectItem::shape() const
{
    logItem("shape\n");
    const QRectF r = rect();
    QPainterPath path;
    path.addRect(r.adjusted(-8, -8, 8, 8));
    // While being drawn, the whole area counts as hit. Once present, only a band along the edge
    // does: for a rectangle 50 wide from x = 0, the hole runs from x = 10 to 40.
    if (m_state == STATE_PRESENT) {
        QPainterPath inner;
        inner.addRect(QRectF(r.x() + 10, r.y() + 10, r.width() - 20, r.height() - 20));
        path = path.subtracted(inner);
        logItem("shape end\n");
    }
    return path;
}

// Uses the same band as shape(), so the middle of a present rectangle is not contained.
bool RectItem::contains(const QPointF& point) const
{
    logItem("contains\n");
    return shape().contains(point);
}

void RectItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    const QRectF r = rect();
    logItem("paint [%f,%f,%f,%f]\n", r.x(), r.y(), r.width(), r.height());
    // Both sides must be short: a new 5 by 5 drawing stays invisible, while 5 by 40 is painted.
    // The release applies the same test, so what is never shown is never kept.
    if (m_state == STATE_NEW && r.width() < kMinimumSize && r.height() < kMinimumSize)
        return;
    if (m_boundingRect.width() == 0 || m_boundingRect.height() == 0)
        return;
    painter->save();
    painter->setPen(pen());
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(r, 4, 4, Qt::AbsoluteSize);
    if (m_bShowHandles && m_state == STATE_PRESENT && (option->state & QStyle::State_Selected)) {
        QPen thin = pen();
        thin.setWidth(1);
        painter->setPen(thin);
        painter->setBrush(QBrush(Qt::white, Qt::SolidPattern));
        QPainterPath handles;
        for (int code = RESIZE_TOP; code <= RESIZE_TOP_LEFT; ++code) {
            const QPointF c = handlePoint(r, code);
            handles.addEllipse(QRectF(c.x() - 4, c.y() - 4, 8, 8));
        }
        painter->drawPath(handles);
    }
    painter->restore();
    logItem("paint end\n");
}

// The result outlives this event: the next press reads resizeType to choose between moving and
// resizing.
void RectItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    logItem("hoverMoveEvent[%p]\n", static_cast<void*>(this));
    resizeType = hitTestHandle(rect(), event->pos());
    UpdateCursor();
    update();
}

void RectItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    logItem("hoverLeaveEvent\n");
    resizeType = RESIZE_NONE;
    UpdateCursor();
    update();
}

void RectItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsRectItem::mousePressEvent(event);
    // A new item resizes whatever the hover found, since drawing it is a resize from its starting
    // rectangle.
    if (resizeType == RESIZE_ALL && m_state != STATE_NEW) {
        m_operationType = OP_MOVE;
        setCursor(Qt::ClosedHandCursor);
    } else {
        m_operationType = OP_RESIZE;
        // Resizing starts from this frozen rectangle on every mouse move, so changes do not pile
        // up.
        m_pressRect = rect();
    }
    m_point = event->pos();
    setResizeAnchor(rect());
    logItem("mousePressEvent, m_operationType[%d] [%p]\n", m_operationType,
            static_cast<void*>(this));
    if (m_state != STATE_NEW)
        emit selected(MODE_RECT, m_color, m_nLineWidth);
}

void RectItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    logItem("mouseMoveEvent, resizeType[%d], m_operationType[%d]\n", resizeType, m_operationType);
    if (m_operationType == OP_RESIZE) {
        // resizeRect() gets no point as an argument, so the pointer position is stored first.
        m_point = event->pos();
        logItem("resizeRect begin\n");
        setRect(resizeRect(m_pressRect, (event->modifiers() & Qt::ShiftModifier) != 0));
        resizeBoundingRect();
        logItem("resizeRect end\n");
    } else if (m_operationType == OP_MOVE) {
        // Here m_point stays the grabbed point: grabbed at (5, 5) with the pointer now at (8, 5),
        // the offset is (3, 0).
        moveAction(event->pos() - m_point, false);
    }
}

void RectItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    logItem("mouseReleaseEvent\n");
    QGraphicsRectItem::mouseReleaseEvent(event);
    m_operationType = OP_NONE;
    if (m_state == STATE_NEW) {
        // Returns before the state changes or anything is recorded, so a dropped drawing leaves no
        // undo step. Deletion is deferred because the item is still inside its own event handler.
        if (rect().width() < kMinimumSize && rect().height() < kMinimumSize) {
            removeFromScene();
            deleteLater();
            return;
        }
        // A fresh drawing ends unselected, so its handles stay hidden until it is selected.
        setSelected(false);
    }
    m_state = STATE_PRESENT;
    recordAction();
}

void RectItem::keyPressEvent(QKeyEvent* event)
{
    if (m_operationType == OP_NONE) {
        // Pressing Shift in mid-resize recomputes from the last stored pointer position, so the
        // effect shows without waiting for a mouse move.
        GraphicsItemBase::keyPressEvent(event, false);
    } else if (m_operationType == OP_RESIZE && (event->modifiers() & Qt::ShiftModifier)) {
        setRect(resizeRect(m_pressRect, true));
        resizeBoundingRect();
    }
    QGraphicsRectItem::keyPressEvent(event);
}

// Compares the new snapshot with the last record and adds nothing when rectangle, colour, width
// and position all match, so a plain click costs no undo step. The first snapshot is preceded by a
// creation record. A last record of another type cannot be compared, so the snapshot is added.
void RectItem::recordAction()
{
    auto record = std::make_unique<SerializationData>();
    record->rect = rect();
    record->color = m_color;
    record->lineWidth = m_nLineWidth;
    record->pos = pos();
    BaseSerializationData* last = lastRecord();
    if (!last) {
        logItem("recordAction NULL\n");
        recordCreation();
    } else if (auto* snapshot = dynamic_cast<SerializationData*>(last)) {
        if (snapshot->rect == record->rect && snapshot->color == record->color &&
            snapshot->lineWidth == record->lineWidth && samePoint(snapshot->pos, record->pos)) {
            logItem("recordAction same\n");
            return;
        }
    }
    logItem("recordAction\n");
    addAction(std::move(record));
}

void RectItem::playbackAction(BaseSerializationData* record)
{
    // Only a present state has geometry and style to restore; a record that is not a snapshot
    // skips this and goes straight to the base.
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
    // Runs after the base playback, so the area judges its children by their restored state. The
    // type check is what makes the static_cast valid.
    if (parentItem() && parentItem()->type() == ItemType::Area)
        static_cast<CImageItem*>(parentItem())->updateChildState();
}
