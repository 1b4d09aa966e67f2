/*
 * Draws a rounded rectangle outline with round handles and defines the area where it can be hit,
 * on top of a shared box template. The template's state and its paintsNothing and paintsHandles
 * answers steer the drawing. The overrides at the end supply the log texts and the selection
 * signal.
 */
#include "editor/items/rectitem.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>

RectItem::RectItem(const QColor& color, int width, QGraphicsItem* parent)
    : BoxShapeItem(color, width, parent)
{
    init();
}

QPainterPath RectItem::shape() const
{
    logItem("shape\n");
    const QRectF r = rect();
    QPainterPath path;
    path.addRect(r.adjusted(-8, -8, 8, 8));
    // A present rectangle loses its middle, so clicks there fall through to what lies below. A 100
    // by 60 rectangle keeps a band from 8 outside to 10 inside its edge, around an 80 by 40 hole.
    if (m_state == STATE_PRESENT) {
        QPainterPath inner;
        inner.addRect(QRectF(r.x() + 10, r.y() + 10, r.width() - 20, r.height() - 20));
        path = path.subtracted(inner);
        logItem("shape end\n");
    }
    return path;
}

void RectItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    const QRectF r = rect();
    logItem("paint [%f,%f,%f,%f]\n", r.x(), r.y(), r.width(), r.height());
    // Leaves before save(), so save and restore stay paired.
    if (paintsNothing())
        return;
    painter->save();
    painter->setPen(pen());
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(r, 4, 4, Qt::AbsoluteSize);
    if (paintsHandles(option)) {
        QPen thin = pen();
        thin.setWidth(1);
        painter->setPen(thin);
        painter->setBrush(QBrush(Qt::white, Qt::SolidPattern));
        QPainterPath handles;
        // Counts through the handle codes, so they must stay consecutive from RESIZE_TOP to
        // RESIZE_TOP_LEFT.
        for (int code = RESIZE_TOP; code <= RESIZE_TOP_LEFT; ++code) {
            const QPointF c = handlePoint(r, code);
            handles.addEllipse(QRectF(c.x() - 4, c.y() - 4, 8, 8));
        }
        painter->drawPath(handles);
    }
    painter->restore();
    logItem("paint end\n");
}

void RectItem::trace(TracePoint point) const
{
    switch (point) {
    case TracePoint::HoverMove:
        logItem("hoverMoveEvent[%p]\n", static_cast<const void*>(this));
        break;
    case TracePoint::HoverLeave:
        logItem("hoverLeaveEvent\n");
        break;
    case TracePoint::Press:
        logItem("mousePressEvent, m_operationType[%d] [%p]\n", m_operationType,
                static_cast<const void*>(this));
        break;
    case TracePoint::ResizeBegin:
        logItem("resizeRect begin\n");
        break;
    case TracePoint::ResizeEnd:
        logItem("resizeRect end\n");
        break;
    case TracePoint::Release:
        logItem("mouseReleaseEvent\n");
        break;
    }
}

// Emitted here because Qt's moc does not support signals in a class template.
void RectItem::announceSelected()
{
    emit selected(MODE_RECT, m_color, m_nLineWidth);
}
