#include "editor/itemfactory.h"

#include "editor/items/ellipseitem.h"
#include "editor/items/imageitem.h"
#include "editor/items/rectitem.h"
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

const ItemFactory kItemFactories[] = {
    {MODE_RECT, ItemType::Rect, createOutlineItem<RectItem>},
    {MODE_ELLIPSE, ItemType::Ellipse, createOutlineItem<EllipseItem>},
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
