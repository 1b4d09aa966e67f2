/*
 * Supplies the ellipse's hit outline, painting, trace lines and signal to the event handling in
 * BoxShapeItem. The handles sit on the bounding rect rather than on the curve, so shape() and
 * paint() must agree on where they lie. Once the item is present, its outline is a ring, which
 * lets clicks in the middle reach what lies beneath.
 */
#include "editor/items/ellipseitem.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>

EllipseItem::EllipseItem(const QColor& color, int width, QGraphicsItem* parent)
    : BoxShapeItem(color, width, parent)
{
    // Runs in this constructor because virtual calls now reach EllipseItem's own overrides.
    init();
}

QPainterPath EllipseItem::shape() const
{
    logItem("shape\n");
    const QRectF r = rect();
    QPainterPath path;
    path.addEllipse(r.adjusted(-10, -10, 10, 10));
    // The corner handles lie outside the ellipse; circles there keep them reachable.
    for (const QPointF& c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
        path.addEllipse(c, 4, 4);
    // On a small ellipse the corner circles overlap the enlarged one; winding fill keeps the
    // overlap inside, and simplified() merges the pieces into one outline before the hole is cut.
    path.setFillRule(Qt::WindingFill);
    path = path.simplified();
    if (m_state == STATE_PRESENT) {
        QPainterPath inner;
        // For a 100 x 60 rect the outer ellipse is 120 x 80 and the hole 80 x 40, a band of 10
        // pixels either side of the line.
        inner.addEllipse(QRectF(r.x() + 10, r.y() + 10, r.width() - 20, r.height() - 20));
        path = path.subtracted(inner);
        logItem("shape end\n");
    }
    return path;
}

void EllipseItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    if (paintsNothing())
        return;
    // Qt's own dashed selection frame is never drawn.
    QStyleOptionGraphicsItem plain(*option);
    plain.state = QStyle::State_None;
    QGraphicsEllipseItem::paint(painter, &plain, widget);
    // Tests the original option, as the selected flag was cleared in the copy.
    if (paintsHandles(option)) {
        const QRectF r = rect();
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
        // Relies on the handle codes being consecutive from RESIZE_TOP to RESIZE_TOP_LEFT. Each
        // circle has radius 4, matching the corner circles in shape().
        for (int code = RESIZE_TOP; code <= RESIZE_TOP_LEFT; ++code) {
            const QPointF c = handlePoint(r, code);
            painter->drawEllipse(QRectF(c.x() - 4, c.y() - 4, 8, 8));
        }
        painter->restore();
    }
}

void EllipseItem::trace(TracePoint point) const
{
    switch (point) {
    case TracePoint::HoverMove:
        logItem("hoverMoveEvent [%f,%f]\n", m_boundingRect.width(), m_boundingRect.height());
        break;
    case TracePoint::HoverLeave:
        logItem("hoverLeaveEvent [%f,%f]\n", m_boundingRect.width(), m_boundingRect.height());
        break;
    case TracePoint::Press:
        logItem("mousePressEvent, resizeType[%d], m_operationType[%d]\n", resizeType,
                m_operationType);
        break;
    case TracePoint::Release:
        // Written without the item prefix.
        logger.Debug("mouseReleaseEvent\n");
        break;
    default:  // the ellipse does not trace resizing
        break;
    }
}

void EllipseItem::announceSelected()
{
    // Emitted here because moc does not support Q_OBJECT in class templates, so BoxShapeItem
    // cannot declare the signal.
    emit selected(MODE_ELLIPSE, m_color, m_nLineWidth);
}
