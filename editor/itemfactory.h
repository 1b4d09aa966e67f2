// The annotation tools: for each tool mode, the item that a press on the
// capture area creates. A new kind of annotation is one item file under
// editor/items/ and one row of this table.
#ifndef VORLA_EDITOR_ITEMFACTORY_H
#define VORLA_EDITOR_ITEMFACTORY_H

#include "editor/items/graphicsitembase.h"

#include <QColor>
#include <QPointF>

class CImageItem;
class DiagramScene;
class Toolbar;

// What a new annotation starts from.
struct NewItem {
    QPointF pos;  // the press, in the area's coordinates
    QColor color;  // the tool bar's current settings
    int lineWidth;
    int textSize;
    CImageItem* area;  // the parent
    Toolbar* toolbar;  // shows the item's settings when it is selected
    DiagramScene* scene;  // relays a text's selection changes
};

struct ItemFactory {
    Mode mode;
    int type;  // the ItemType of what it creates
    GraphicsItemBase* (*create)(const NewItem& item);
};

// The factory of a tool mode; null for modes that create nothing.
const ItemFactory* itemFactoryForMode(Mode mode);
// The factory of an item type; null when items of the type are no
// annotations (the capture area).
const ItemFactory* itemFactoryForType(int type);

#endif
