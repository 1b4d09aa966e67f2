// The freehand annotation: a path that grows while the mouse is dragged,
// one cubic segment for every three mouse samples. Once drawn its path never
// changes; it is moved, nudged, recoloured and re-widthed as a whole.
#ifndef VORLA_EDITOR_CURVEITEM_H
#define VORLA_EDITOR_CURVEITEM_H

#include "editor/items/graphicsitembase.h"

#include <QGraphicsPathItem>
#include <QObject>
#include <QPainterPath>

#include <array>

class CurveItem : public QObject, public QGraphicsPathItem, public GraphicsShapeItemBase {
    Q_OBJECT
public:
    // The path is not recorded: it never changes after the drawing.
    struct SerializationData : BaseSerializationData {
        QColor color;
        int lineWidth = 0;
        QPointF pos;

        bool sameAs(const SerializationData& other) const;
    };

    CurveItem(const QColor& color, int width, QGraphicsItem* parent);

    int type() const override { return ItemType::Curve; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    bool contains(const QPointF& point) const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    QGraphicsItem* getQGraphicsItem() const override;
    QRectF privateBoundingRect() const override;
    void privatePrepareGeometryChange() override;
    void recordAction() override;
    void playbackAction(BaseSerializationData* record) override;

    // A new curve starting at p (its parent's coordinates).
    void startDrawingAt(const QPointF& p);
    // The cubic segments drawn so far.
    int segmentCount() const;
    // The outline a curve of this path and pen width is hit on.
    static QPainterPath hitShapeOf(const QPainterPath& path, const QPen& pen, int width);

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
    void addSample(const QPointF& point);
    const QPainterPath& hitShape() const;

    // Slot 0 ends the last segment; slots 1 and 2 are the pending samples.
    std::array<QPointF, 3> m_samples{};
    int m_nSampleCount = 1;
    mutable QPainterPath m_shapePath;
    mutable int m_shapeWidth = -1;
    mutable int m_shapeElements = -1;
};

#endif
