// What an item asks of the scene it lies on: the undo push, the desktop
// size, the tool mode and the window level while a text is edited. The capture scene implements it; an item on any
// other scene (or none) does without.
#ifndef VORLA_EDITOR_ITEMS_ITEMSCENE_H
#define VORLA_EDITOR_ITEMS_ITEMSCENE_H

#include "editor/items/graphicsitembase.h"

#include <QGraphicsScene>
#include <QSizeF>

class ItemScene {
public:
    // The scene's undo order gets one more step of `item`.
    virtual void pushUndo(GraphicsItemBase* item) = 0;
    // The size of the desktop that the scene shows (scene coordinates are
    // screen coordinates).
    virtual QSizeF desktopSize() const = 0;
    virtual Mode currentMode() const = 0;
    // A text item starts (true) or ends (false) its editing.
    virtual void setTextEditing(bool editing) = 0;

    // The item's scene as an ItemScene, or null.
    static ItemScene* of(const QGraphicsItem* item)
    {
        return item->scene() ? dynamic_cast<ItemScene*>(item->scene()) : nullptr;
    }

protected:
    ~ItemScene() = default;
};

#endif
