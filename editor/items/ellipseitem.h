// The ellipse annotation.
#ifndef VORLA_EDITOR_ITEMS_ELLIPSEITEM_H
#define VORLA_EDITOR_ITEMS_ELLIPSEITEM_H

#include "editor/items/boxshapeitem.h"

#include <QGraphicsEllipseItem>

// Keeps every file that includes this header from instantiating the template again; the link then
// needs one explicit instantiation elsewhere.
extern template class BoxShapeItem<QGraphicsEllipseItem>;

class EllipseItem : public BoxShapeItem<QGraphicsEllipseItem> {
    Q_OBJECT
public:
    EllipseItem(const QColor& color, int width, QGraphicsItem* parent);

    // Being neither Area nor Text, this value gives the ellipse the drop shadow in init() and the
    // inset rectangle in getMoveBounds().
    int type() const override { return ItemType::Ellipse; }
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void selected(Mode mode, const QColor& color, int nLineWidth);

protected:
    void trace(TracePoint point) const override;
    void announceSelected() override;
    // An ellipse cannot be dragged past the capture area; a rectangle can.
    bool clampsDrag() const override { return true; }
    bool tracesRecords() const override { return false; }
};

#endif
