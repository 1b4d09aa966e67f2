// The part the rectangle and the ellipse annotations share: both keep their
// geometry in a Qt item's rect, are drawn by dragging, moved by their inside,
// resized by eight handles and record the same snapshot. Each shape adds its
// hit shape, its painting, its signal and its own trace lines.
#ifndef VORLA_EDITOR_ITEMS_BOXSHAPEITEM_H
#define VORLA_EDITOR_ITEMS_BOXSHAPEITEM_H

#include "editor/items/graphicsitembase.h"

#include <QObject>

class QStyleOptionGraphicsItem;

template <class QtItem>
class BoxShapeItem : public QObject, public QtItem, public GraphicsShapeItemBase {
public:
    struct SerializationData : BaseSerializationData {
        QRectF rect;
        QColor color;
        int lineWidth = 0;
        QPointF pos;

        bool sameAs(const SerializationData& other) const;
    };

    // Places a new item so that the press at `p` (parent coordinates) draws
    // it: a 1 x 1 rectangle whose bottom-right corner lies under the cursor.
    void startDrawingAt(const QPointF& p);

    QRectF boundingRect() const override;
    bool contains(const QPointF& point) const override;

    QGraphicsItem* getQGraphicsItem() const override;
    QRectF privateBoundingRect() const override;
    void privatePrepareGeometryChange() override;
    void recordAction() override;
    void playbackAction(BaseSerializationData* record) override;

protected:
    // The places where the shapes write trace lines of their own.
    enum class TracePoint {
        HoverMove,
        HoverLeave,
        Press,
        ResizeBegin,
        ResizeEnd,
        Release,
    };

    BoxShapeItem(const QColor& color, int width, QGraphicsItem* parent);

    virtual void trace(TracePoint point) const = 0;
    // Emits the shape's `selected` signal with its tool mode and settings.
    virtual void announceSelected() = 0;
    // Whether a drag stops at the capture area's edge.
    virtual bool clampsDrag() const = 0;
    // Whether recordAction() writes its trace lines.
    virtual bool tracesRecords() const = 0;

    // A new drawing still too small, or an item wholly outside its bounds, shows nothing.
    bool paintsNothing() const;
    bool paintsHandles(const QStyleOptionGraphicsItem* option) const;

    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QRectF m_pressRect;
};

#endif
