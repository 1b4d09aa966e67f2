// The rectangle annotation.
#ifndef VORLA_EDITOR_ITEMS_RECTITEM_H
#define VORLA_EDITOR_ITEMS_RECTITEM_H

#include "editor/items/boxshapeitem.h"

#include <QGraphicsRectItem>

// Stops each including source from instantiating the template itself; one source file must hold
// the explicit instantiation, or linking fails.
extern template class BoxShapeItem<QGraphicsRectItem>;

// The concrete class carries Q_OBJECT and the signal, which the template cannot, and fills in the
// template's virtual hooks.
class RectItem : public BoxShapeItem<QGraphicsRectItem> {
    Q_OBJECT
public:
    RectItem(const QColor& color, int width, QGraphicsItem* parent);

    int type() const override { return ItemType::Rect; }
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void selected(Mode mode, const QColor& color, int nLineWidth);

protected:
    void trace(TracePoint point) const override;
    void announceSelected() override;
    bool clampsDrag() const override { return false; }
    bool tracesRecords() const override { return true; }
};

#endif
