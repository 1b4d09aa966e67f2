/*
 * Shows the capture area as a cut-out of a source image, with a frame and round handles, and lets
 * the user move and resize it. Hovering sets resizeType, the press turns that into an operation,
 * and the moves carry it out until the release records the result. Changes of position, rectangle
 * or operation are announced through geometryChange(), without repeats. While any annotation shows
 * on the area, it is locked against both moving and resizing.
 */
#include "editor/items/imageitem.h"

#include "editor/items/itemscene.h"

#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

namespace {
const QColor kAreaColor(104, 139, 222, 255);
constexpr int kAreaLineWidth = 2;
constexpr double kHandleDiameter = 8;
}  // namespace

// The source is held as a bare pointer, so the image must outlive its use in paint(); null leaves
// just the frame. m_bAdjustable keeps the initial choice, because the two flags it comes from
// change later with the annotations.
CImageItem::CImageItem(const QImage* source, bool resizable, bool movable, bool semiTransparent,
                       QGraphicsItem* parent)
    : QObject(nullptr),
      QGraphicsRectItem(parent),
      GraphicsShapeItemBase(kAreaColor, kAreaLineWidth, resizable, movable),
      m_bAdjustable(resizable && movable),
      m_pSource(source),
      m_bSemiTransparent(semiTransparent)
{
    // Called in this constructor's body, where the virtual calls inside already reach this class.
    init();
}

QGraphicsItem* CImageItem::getQGraphicsItem() const
{
    return const_cast<CImageItem*>(this);
}

QRectF CImageItem::privateBoundingRect() const
{
    return QGraphicsRectItem::boundingRect().adjusted(-10, -10, 10, 10);
}

void CImageItem::privatePrepareGeometryChange()
{
    prepareGeometryChange();
}

int CImageItem::sceneMode() const
{
    if (ItemScene* s = ItemScene::of(this))
        return s->currentMode();
    return MODE_NONE;
}

// Lies 1 pixel outside rect(), so the 2 pixel pen, centred on it, ends at the edge of the image
// and does not cover it.
QRectF CImageItem::frameRect() const
{
    const QRectF r = rect();
    const double left = r.x() - 1, top = r.y() - 1;
    return QRectF(left, top, r.width() + 2, r.height() + 2);
}

QPainterPath CImageItem::handlesPath() const
{
    const QRectF f = frameRect();
    const double l = f.left(), t = f.top(), r = l + f.width(), b = t + f.height();
    const QPointF centres[] = {{l, t},           {r, t},           {l, b},
                               {r, b},           {l, (t + b) / 2}, {r, (t + b) / 2},
                               {(l + r) / 2, t}, {(l + r) / 2, b}};
    QPainterPath path;
    for (const QPointF& c : centres) {
        path.addEllipse(QRectF(c.x() - kHandleDiameter / 2, c.y() - kHandleDiameter / 2,
                               kHandleDiameter, kHandleDiameter));
    }
    return path;
}

// Qt's rectangle already includes half the pen, so this lies 5 pixels outside rect(). As
// boundMoveRect() allows 4 pixels past the desktop, a move to the left stops with rect() at 1.
QRectF CImageItem::boundingRect() const
{
    return QGraphicsRectItem::boundingRect().adjusted(-4, -4, 4, 4);
}

QPainterPath CImageItem::shape() const
{
    logItem("shape\n");
    QPainterPath path = QGraphicsRectItem::shape();
    // The handles stick out of the rectangle; with them in the shape, the parts outside also
    // receive the mouse.
    path.addPath(handlesPath());
    logItem("shape end\n");
    return path;
}

void CImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    logItem("CImageItem paint [%d]\n", m_bResizable ? 1 : 0);
    // A copy without state flags keeps Qt from drawing its dashed selection outline.
    QStyleOptionGraphicsItem plain(*option);
    plain.state = QStyle::State_None;
    QGraphicsRectItem::paint(painter, &plain, widget);
    painter->save();
    if (m_bSemiTransparent)
        painter->setOpacity(0.4);
    const QRectF r = rect();
    // The source is laid out in scene coordinates: a 100 by 50 area at scene position (20,30)
    // shows the image's part at (20,30), unscaled.
    if (m_pSource)
        painter->drawImage(r, *m_pSource, r.translated(scenePos()));
    painter->setBrush(Qt::NoBrush);
    painter->setPen(pen());
    painter->drawRect(frameRect());
    const bool wantHandles = m_bShowHandles && sceneMode() == MODE_NONE && m_bResizable &&
                             m_state == STATE_PRESENT &&
                             (resizeType != RESIZE_NONE || isSelected());
    if (wantHandles) {
        painter->save();
        painter->setBrush(QBrush(Qt::white, Qt::SolidPattern));
        painter->drawPath(handlesPath());
        painter->restore();
    }
    painter->restore();
    logItem("CImageItem paint end\n");
}

// The press does no hit test of its own and relies on the resizeType left here.
void CImageItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    if (sceneMode() == MODE_NONE && m_bMovable && m_bResizable) {
        resizeType = hitTestHandle(rect(), event->pos());
        UpdateCursor();
        update();
    } else {
        setCursor(Qt::CrossCursor);
    }
}

void CImageItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    logItem("hoverLeaveEvent\n");
    resizeType = RESIZE_NONE;
    UpdateCursor();
    update();
}

void CImageItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsItem::mousePressEvent(event);
    if (resizeType == RESIZE_NONE) {
        m_operationType = OP_NONE;
    } else if (resizeType == RESIZE_ALL && m_state != STATE_NEW && m_bMovable) {
        m_operationType = OP_MOVE;
        setCursor(Qt::ClosedHandCursor);
    } else {
        m_operationType = m_bResizable ? OP_RESIZE : OP_NONE;
    }
    // Kept in item coordinates, as is the anchor, which must be set after resizeType is known.
    m_point = mapFromScene(event->scenePos());
    setResizeAnchor(rect());
    logItem("mousePressEvent, m_operationType[%d] [%p]\n", m_operationType,
            static_cast<void*>(this));
}

// Qt's own handler is not called: with ItemIsMovable set, it would drag the item as well.
void CImageItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    logItem("mouseMoveEvent, resizeType[%d], m_operationType[%d]\n", resizeType, m_operationType);
    if (m_operationType == OP_RESIZE) {
        m_point = event->pos();
        setRect(resizeRect(rect(), false));
    } else if (m_operationType == OP_MOVE) {
        // From the scene position: the event's own item position may still
        // reflect the place before the last move when moves come back to back.
        moveAction(mapFromScene(event->scenePos()) - m_point, true);
        update();
    } else {
        return;
    }
    checkGeometryChange();
}

void CImageItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    logItem("mouseReleaseEvent\n");
    m_operationType = OP_NONE;
    // Set before recordAction(), which stamps it on the record. A click that changed nothing adds
    // no record.
    m_state = STATE_PRESENT;
    QGraphicsItem::mouseReleaseEvent(event);
    recordAction();
    checkGeometryChange();
}

void CImageItem::keyPressEvent(QKeyEvent* event)
{
    // Keys do not nudge the area in the middle of a drag.
    if (m_operationType == OP_NONE && m_bMovable) {
        GraphicsItemBase::keyPressEvent(event, true);
        update();
        recordAction();
        checkGeometryChange();
    }
    QGraphicsItem::keyPressEvent(event);
}

void CImageItem::recordAction()
{
    auto record = std::make_unique<SerializationData>();
    record->rect = rect();
    record->pos = pos();
    // The cast also fails for an empty history and for a plain creation or deletion record, and
    // then the snapshot is added.
    if (auto* last = dynamic_cast<SerializationData*>(lastRecord())) {
        if (last->rect == record->rect && samePoint(last->pos, record->pos))
            return;
    }
    addAction(std::move(record));
}

void CImageItem::playbackAction(BaseSerializationData* record)
{
    // Undoing back to the creation record leaves the area visible, where the base would hide it.
    if (record->state == STATE_NEW)
        return;
    if (auto* snapshot = dynamic_cast<SerializationData*>(record)) {
        setRect(snapshot->rect);
        setPos(snapshot->pos);
    }
    GraphicsItemBase::playbackAction(record);
    update();
    checkGeometryChange();
    if (scene()) {
        for (QGraphicsView* view : scene()->views())
            view->viewport()->update();
    }
}

// The operation is compared too, so the end of a drag is reported even if the release moved
// nothing. The values are stored before the signal, so a slot that leads back here does not emit
// it again.
void CImageItem::checkGeometryChange()
{
    if (samePoint(pos(), m_reportedPos) && rect() == m_reportedRect &&
        m_operationType == m_reportedOperationType)
        return;
    m_reportedPos = pos();
    m_reportedRect = rect();
    m_reportedOperationType = m_operationType;
    emit geometryChange();
}

QRectF CImageItem::annotationBounds() const
{
    return rect();
}

void CImageItem::annotationsChanged()
{
    updateChildState();
}

// Hidden annotations, such as deleted ones, do not hold the lock. An area created as fixed is
// never unlocked here.
void CImageItem::updateChildState()
{
    if (!m_bAdjustable)
        return;
    bool free = true;
    for (QGraphicsItem* child : childItems()) {
        const auto* annotation = dynamic_cast<const GraphicsItemBase*>(child);
        if (annotation ? annotation->showsOnArea() : child->isVisible()) {
            free = false;
            break;
        }
    }
    setResizable(free);
    GraphicsItemBase::setActive(free);
}
