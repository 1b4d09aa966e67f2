// The capture area: a window onto a screen-sized picture at its own screen
// place, framed, with handles while it may be resized; the parent of every
// annotation.
#ifndef VORLA_EDITOR_ITEMS_IMAGEITEM_H
#define VORLA_EDITOR_ITEMS_IMAGEITEM_H

#include "editor/items/graphicsitembase.h"

#include <QGraphicsRectItem>
#include <QObject>

class QImage;

class CImageItem : public QObject, public QGraphicsRectItem, public GraphicsShapeItemBase {
    Q_OBJECT
public:
    struct SerializationData : BaseSerializationData {
        QRectF rect;
        QPointF pos;
    };

    // `source` outlives the item (the frozen desktop or the scene's picture).
    CImageItem(const QImage* source, bool resizable, bool movable, bool semiTransparent,
               QGraphicsItem* parent = nullptr);

    int type() const override { return ItemType::Area; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    QGraphicsItem* getQGraphicsItem() const override;
    QRectF privateBoundingRect() const override;
    void privatePrepareGeometryChange() override;
    void recordAction() override;
    void playbackAction(BaseSerializationData* record) override;
    // The annotations stay inside the area's rectangle; each change among
    // them may free or lock the area.
    QRectF annotationBounds() const override;
    void annotationsChanged() override;

    // A dragged area is free to move and resize while no annotation shows.
    void updateChildState();
    void checkGeometryChange();

    bool isAdjustable() const { return m_bAdjustable; }
    bool isSemiTransparent() const { return m_bSemiTransparent; }
    const QImage* source() const { return m_pSource; }

signals:
    void geometryChange();

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    int sceneMode() const;
    QRectF frameRect() const;
    QPainterPath handlesPath() const;

    bool m_bAdjustable;
    const QImage* m_pSource;
    bool m_bSemiTransparent;
    int m_reportedOperationType = 0;
    QRectF m_reportedRect;
    QPointF m_reportedPos;
};

#endif
