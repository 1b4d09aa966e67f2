// The arrow annotation: a line whose first point carries a filled head and
// whose second point is the tail, with a wedge-shaped shaft between them.
// Drawn from the tail to the head, snapped to 45-degree steps with Shift;
// afterwards either end or the whole arrow can be dragged.
#ifndef VORLA_EDITOR_ARROWITEM_H
#define VORLA_EDITOR_ARROWITEM_H

#include "editor/items/graphicsitembase.h"

#include <QGraphicsLineItem>
#include <QLineF>
#include <QObject>
#include <QPainterPath>
#include <QPolygonF>

class Arrow : public QObject, public QGraphicsLineItem, public GraphicsShapeItemBase {
    Q_OBJECT
public:
    struct SerializationData : BaseSerializationData {
        QLineF line;
        QColor color;
        int lineWidth = 0;
        QPointF pos;

        bool sameAs(const SerializationData& other) const;
    };

    // What an arrow of a line and a pen width paints, and where it is hit.
    struct Geometry {
        bool hasShaft = false;
        bool hasHead = false;
        QPainterPath shaft;  // two open segments from the tail toward the head
        QPolygonF head;      // the tip p1 and the two back corners
        QPainterPath hitShape;
    };

    // Which end of the line the cursor drags.
    enum DragPoint { DRAG_NONE = 0, DRAG_HEAD = 1, DRAG_TAIL = 2 };

    Arrow(const QColor& color, int width, QGraphicsItem* parent);

    int type() const override { return ItemType::Arrow; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    bool contains(const QPointF& point) const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    QGraphicsItem* getQGraphicsItem() const override;
    QRectF privateBoundingRect() const override;
    void privatePrepareGeometryChange() override;
    void recordAction() override;
    void playbackAction(BaseSerializationData* record) override;

    // A new arrow whose tail lies at p (its parent's coordinates), its head
    // one pixel down and right.
    void startDrawingAt(const QPointF& p);

    static Geometry geometry(const QLineF& line, int width);
    // The 45-degree step a drawing angle snaps to (degrees, counter-clockwise).
    static double snapAngle(double degrees);
    // The rectangle spanned by the end points, in whole pixels.
    QRectF lineRect() const;
    int dragPoint() const { return m_nDragPoint; }

signals:
    void selected(Mode mode, const QColor& color, int nLineWidth);

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QLineF resizedLine(const QPointF& cursor, bool shift) const;
    // The hit shape of the current line and width; painting refreshes it too.
    const QPainterPath& hitShape() const;

    mutable QPainterPath m_shapePath;
    mutable QLineF m_shapeLine;
    mutable int m_shapeWidth = -1;
    QLineF m_pressLine;
    int m_nDragPoint = DRAG_NONE;
};

#endif
