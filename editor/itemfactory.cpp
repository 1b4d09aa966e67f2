#include "editor/itemfactory.h"

#include "editor/diagramscene.h"
#include "editor/items/arrowitem.h"
#include "editor/items/curveitem.h"
#include "editor/items/ellipseitem.h"
#include "editor/items/imageitem.h"
#include "editor/items/rectitem.h"
#include "editor/items/textitem.h"
#include "editor/toolbar.h"

namespace {

// Outline items: the press draws them, and a selected one shows its colour
// and line width in the tool bar.
template <class Item>
GraphicsItemBase* createOutlineItem(const NewItem& item)
{
    auto* created = new Item(item.color, item.lineWidth, item.area);
    created->startDrawingAt(item.pos);
    QObject::connect(created, &Item::selected, item.toolbar, &Toolbar::setLineStatus);
    return created;
}

// A text starts in edit mode; a selected one shows its colour and size.
GraphicsItemBase* createText(const NewItem& item)
{
    auto* created = new TextItem(item.color, item.textSize, item.area);
    QObject::connect(created, &TextItem::selectedChange, item.scene, &DiagramScene::itemSelected);
    QObject::connect(created, &TextItem::selected, item.toolbar, &Toolbar::setTextStatus);
    created->startDrawingAt(item.pos);
    return created;
}

const ItemFactory kItemFactories[] = {
    {MODE_ARROW, ItemType::Arrow, createOutlineItem<Arrow>},
    {MODE_RECT, ItemType::Rect, createOutlineItem<RectItem>},
    {MODE_ELLIPSE, ItemType::Ellipse, createOutlineItem<EllipseItem>},
    {MODE_TEXT, ItemType::Text, createText},
    {MODE_CURVE, ItemType::Curve, createOutlineItem<CurveItem>},
};

}  // namespace

const ItemFactory* itemFactoryForMode(Mode mode)
{
    for (const ItemFactory& factory : kItemFactories) {
        if (factory.mode == mode)
            return &factory;
    }
    return nullptr;
}

const ItemFactory* itemFactoryForType(int type)
{
    for (const ItemFactory& factory : kItemFactories) {
        if (factory.type == type)
            return &factory;
    }
    return nullptr;
}
