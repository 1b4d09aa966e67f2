/*
 * Builds a freehand path from mouse samples and afterwards handles it as one rigid piece. While
 * the state is STATE_NEW, mouse moves feed addSample(), which extends the path; once it is
 * STATE_PRESENT, a press switches to OP_MOVE and later moves go to moveAction() instead. Hit
 * testing uses a widened outline cached by hitShape(), whose key relies on the path only ever
 * growing. Snapshots hold colour, width and position, so replaying one leaves the path alone.
 */
#include "editor/items/curveitem.h"

#include <QCursor>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

namespace {
// A new curve shorter than this is dropped at release.
constexpr double kMinimumLength = 10;
// The narrowest outline a curve is hit on.
constexpr int kMinimumHitWidth = 8;
}  // namespace

CurveItem::CurveItem(const QColor& color, int width, QGraphicsItem* parent)
    : QObject(nullptr), QGraphicsPathItem(parent), GraphicsShapeItemBase(color, width, true, true)
{
    init();
    QPainterPath stub;
    stub.moveTo(0, 0);
    stub.lineTo(1, 1);
    setPath(stub);
    // The stub's end counts as slot 0, so two more samples are stored before the third one adds a
    // segment.
    m_samples[0] = QPointF(1, 1);
    m_nSampleCount = 1;
}

void CurveItem::startDrawingAt(const QPointF& p)
{
    logger.Debug("InsertCurve\n");
    // The path is in item coordinates and starts at the origin, so placing the item is enough: for
    // p = (50, 40) the stub runs from (50, 40) to (51, 41).
    setPos(p);
}

QGraphicsItem* CurveItem::getQGraphicsItem() const
{
    return const_cast<CurveItem*>(this);
}

QRectF CurveItem::privateBoundingRect() const
{
    return QGraphicsPathItem::boundingRect().adjusted(-10, -10, 10, 10);
}

void CurveItem::privatePrepareGeometryChange()
{
    prepareGeometryChange();
}

QRectF CurveItem::boundingRect() const
{
    return refreshedBoundingRect();
}

QPainterPath CurveItem::hitShapeOf(const QPainterPath& path, const QPen& pen, int width)
{
    QPainterPath wound = path;
    // Winding fill counts areas the curve encloses twice as inside; the odd-even rule would leave
    // them out.
    wound.setFillRule(Qt::WindingFill);
    QPen wide = pen;
    // Thin lines get a wider target than they paint: width 2 gives 6, raised to 8, while width 5
    // gives 15.
    wide.setWidth(std::max(3 * width, kMinimumHitWidth));
    return shapeFromPath(wound, wide);
}

const QPainterPath& CurveItem::hitShape() const
{
    const int elements = path().elementCount();
    // Element count can stand in for the path because each cubic segment adds three elements: 2
    // for the stub, then 5, then 8. Code that edited points without changing the count would leave
    // a stale outline here. Colour is not part of the key, as it does not affect the outline.
    if (m_shapeWidth != m_nLineWidth || m_shapeElements != elements) {
        m_shapePath = hitShapeOf(path(), pen(), m_nLineWidth);
        m_shapeWidth = m_nLineWidth;
        m_shapeElements = elements;
    }
    return m_shapePath;
}

QPainterPath CurveItem::shape() const
{
    // A curve still being drawn uses Qt's own shape; the widened outline serves the finished one.
    if (m_state == STATE_PRESENT)
        return hitShape();
    return QGraphicsPathItem::shape();
}

bool CurveItem::contains(const QPointF& point) const
{
    return shape().contains(point);
}

int CurveItem::segmentCount() const
{
    const QPainterPath p = path();
    int count = 0;
    for (int i = 0; i < p.elementCount(); ++i) {
        // A cubic segment is stored as one CurveToElement followed by two data elements, so
        // counting only the first kind gives one per segment. The stub's move and line count as
        // none.
        if (p.elementAt(i).type == QPainterPath::CurveToElement)
            ++count;
    }
    return count;
}

void CurveItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    // The same length limit applies at release, so a curve that would be dropped is not shown
    // meanwhile.
    if (m_state == STATE_NEW && path().length() < kMinimumLength)
        return;
    if (m_boundingRect.width() == 0 || m_boundingRect.height() == 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Qt's own dashed selection frame is never drawn.
    QStyleOptionGraphicsItem plain(*option);
    plain.state = QStyle::State_None;
    QGraphicsPathItem::paint(painter, &plain, widget);
    // Brings the cached outline up to date; the returned reference is not needed here.
    hitShape();
    if (m_bShowHandles && m_state == STATE_PRESENT && (option->state & QStyle::State_Selected)) {
        painter->save();
        const int grow = m_nLineWidth / 2;
        // Integer division makes width 5 grow the frame by 2 on each side. controlPointRect() is
        // quicker than the exact bounds but can be larger than the visible curve.
        const QRect frame = path().controlPointRect().adjusted(-grow, -grow, grow, grow).toRect();
        QPen thin = pen();
        thin.setWidth(1);
        QColor faint = m_color;
        faint.setAlphaF(0.5);
        thin.setColor(faint);
        painter->setPen(thin);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(frame);
        painter->restore();
    }
}

void CurveItem::hoverMoveEvent(QGraphicsSceneHoverEvent*)
{
    logItem("hoverMoveEvent[%p][%d]\n", static_cast<void*>(this), m_operationType);
    // Keeps the closed hand during a drag and leaves a curve being drawn without a move cursor.
    if (m_operationType == OP_MOVE || m_state == STATE_NEW)
        return;
    // No handles: anywhere on the outline the whole curve is taken.
    resizeType = RESIZE_ALL;
    UpdateCursor();
    update();
}

void CurveItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    logItem("hoverLeaveEvent [%f,%f]\n", m_boundingRect.width(), m_boundingRect.height());
    resizeType = RESIZE_NONE;
    UpdateCursor();
    update();
}

void CurveItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsPathItem::mousePressEvent(event);
    // A new curve stays at OP_NONE, which mouseMoveEvent() requires before it collects samples.
    if (m_state == STATE_PRESENT) {
        m_operationType = OP_MOVE;
        setCursor(Qt::ClosedHandCursor);
        m_point = mapFromScene(event->scenePos());
    }
    logItem("CurveItem::mousePressEvent, m_operationType[%d]\n", m_operationType);
    if (m_state != STATE_NEW)
        emit selected(MODE_CURVE, m_color, m_nLineWidth);
}

void CurveItem::addSample(const QPointF& point)
{
    // Starting with a count of 1, samples A and B fill slots 1 and 2, then C triggers cubicTo(A,
    // B, C). C becomes the new slot 0 and the count returns to 1, so the path changes on every
    // third sample.
    if (m_nSampleCount == 3) {
        QPainterPath grown = path();
        grown.cubicTo(m_samples[1], m_samples[2], point);
        setPath(grown);
        m_samples[0] = point;
        m_nSampleCount = 1;
    } else {
        m_samples[std::size_t(m_nSampleCount)] = point;
        ++m_nSampleCount;
    }
}

void CurveItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    logItem("CurveItem::mouseMoveEvent [%d]\n", m_operationType);
    // From the scene position: the event's own item position may still
    // reflect the place before the last move when moves come back to back.
    const QPointF cursor = mapFromScene(event->scenePos());
    if (m_operationType == OP_MOVE) {
        // Unlike the box shapes, which ask clampsDrag(), a curve passes false.
        moveAction(cursor - m_point, false);
        update();
    } else if (m_operationType == OP_NONE && m_state == STATE_NEW) {
        addSample(cursor);
    }
}

void CurveItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    logItem("CurveItem::mouseReleaseEvent\n");
    QGraphicsPathItem::mouseReleaseEvent(event);
    m_operationType = OP_NONE;
    // A click without a drag leaves only the stub, about 1.41 long, which is below the limit of
    // 10.
    if (!keepAfterRelease(path().length() < kMinimumLength))
        deleteLater();
}

void CurveItem::keyPressEvent(QKeyEvent* event)
{
    // The base class handles keys only outside a move, so they cannot shift the curve during a
    // drag; Qt's handler gets the event either way.
    if (m_operationType != OP_MOVE)
        GraphicsItemBase::keyPressEvent(event, false);
    QGraphicsPathItem::keyPressEvent(event);
}

bool CurveItem::SerializationData::sameAs(const SerializationData& other) const
{
    return color == other.color && lineWidth == other.lineWidth && samePoint(pos, other.pos);
}

void CurveItem::recordAction()
{
    auto record = std::make_unique<SerializationData>();
    record->color = m_color;
    record->lineWidth = m_nLineWidth;
    record->pos = pos();
    recordSnapshot(std::move(record), true);
}

void CurveItem::playbackAction(BaseSerializationData* record)
{
    replaySnapshot<SerializationData>(record, [this](const SerializationData& snapshot) {
        setColor(snapshot.color, false);
        setLineWidth(snapshot.lineWidth, false);
        setPos(snapshot.pos);
    });
}
