// The ellipse annotation.
#ifndef VORLA_EDITOR_ELLIPSEITEM_H
#define VORLA_EDITOR_ELLIPSEITEM_H

#include "editor/graphicsitembase.h"

#include <QGraphicsEllipseItem>
#include <QObject>

// Combines a QObject, needed for the selected signal, with Qt's ellipse item and the shared shape
// behaviour. QObject has to stay the first base, as moc requires. The Qt item holds the rectangle
// and position, and a SerializationData copies them with colour and width for undo and redo.
class EllipseItem : public QObject, public QGraphicsEllipseItem, public GraphicsShapeItemBase {
    Q_OBJECT
public:
    struct SerializationData : BaseSerializationData {
        QRectF rect;
        QColor color;
        int lineWidth = 0;
        QPointF pos;
    };

    EllipseItem(const QColor& color, int width, QGraphicsItem* parent);

    int type() const override { return ItemType::Ellipse; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    bool contains(const QPointF& point) const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    QGraphicsItem* getQGraphicsItem() const override;
    QRectF privateBoundingRect() const override;
    void privatePrepareGeometryChange() override;
    void recordAction() override;
    void playbackAction(BaseSerializationData* record) override;

signals:
    // Emitted on a press, except while the ellipse is new, when it still carries the settings it
    // was created with.
    void selected(Mode mode, const QColor& color, int nLineWidth);

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    // The rectangle at the start of a resize; a press that starts a move leaves it unchanged.
    QRectF m_pressRect;
};

#endif
