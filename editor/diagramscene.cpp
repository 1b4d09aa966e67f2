/*
 * Drives a capture over the frozen desktop in two phases, divided by m_bHasSelectedArea. First the
 * user picks a window or drags a rectangle, and presses and moves are kept from the items; after a
 * release has fixed the area, presses either create an annotation on it or go to the item under
 * the cursor. Tool bar signals change the selected items, while new items read the tool bar's
 * current values. Undo and redo are two stacks of item pointers, and the items themselves revert
 * or repeat their steps. The window list and the panels are made on first use, and the panels are
 * placed anew as the area changes.
 */
#include "editor/diagramscene.h"

#include "editor/captureview.h"
#include "editor/itemfactory.h"
#include "editor/items/imageitem.h"
#include "editor/items/textitem.h"
#include "editor/toolbar.h"
#include "platform/qt/windowlist.h"
#include "shell/desktopglue.h"

#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QCursor>
#include <QGraphicsTextItem>

#include <cstdlib>

namespace {

// The factory table decides: a type that gets a factory can also be deleted with the keyboard and
// recoloured here, with no second list to keep in step.
bool isAnnotationType(int type)
{
    return itemFactoryForType(type) != nullptr;
}

bool isEditingText(QGraphicsItem* item)
{
    // A null item passes through the cast as null and answers false.
    auto* text = dynamic_cast<QGraphicsTextItem*>(item);
    // Qt::TextEditorInteraction is a group of flags that also contains the selection flags, so the
    // whole group is compared. A plain non-zero test would take text that can merely be selected
    // for text being edited.
    return text && (text->textInteractionFlags() & Qt::TextEditorInteraction) ==
                       Qt::TextEditorInteraction;
}

}  // namespace

// Bit 1 of the grab type allows picking a window, bit 2 dragging a rectangle, and 3 allows both.
// Window picking starts switched on if its bit is set; a drag turns it off later. The view is also
// the scene's parent, so it destroys the scene if nothing else has.
DiagramScene::DiagramScene(CaptureView* view, int grabType)
    : QGraphicsScene(view),
      m_grabtype(grabType),
      m_pView(view),
      m_bPickWindow((grabType & 1) != 0),
      // Shared with the view's frame until a window's own picture is
      // painted into it (highlightWindowAt): only then is it copied.
      m_sceneImage(view->frozenImage())
{
    // A few items that move all the time: a spatial index buys nothing, and
    // it may keep an item that was dropped during its own release.
    setItemIndexMethod(QGraphicsScene::NoIndex);
}

// Makes the two lazy parts ahead of their first use, so that the first mouse move doesn't pay for
// them. Call it once the capture window is on the screen, because the window list is read here.
// Repeated calls do nothing more.
void DiagramScene::completeSetup()
{
    windowList();
    ensurePanels();
}

// Read when first needed, after the capture window is on the screen (it is
// left out of the list).
QuartzWrapper& DiagramScene::windowList()
{
    if (!m_pQuartz)
        m_pQuartz = std::make_unique<QuartzWrapper>();
    return *m_pQuartz;
}

// Fetches or builds both panels together, so a set m_pToolbar means that m_pInfoBar is set too.
// Callers that use the members directly rely on this.
void DiagramScene::ensurePanels()
{
    if (m_pToolbar)
        return;
    m_pInfoBar = m_pView->sharedInfoBar();
    m_pToolbar = m_pView->sharedToolbar();
    // The view must offer both panels for either to be shared. If one is missing, the scene makes
    // its own pair, and m_bOwnPanels tells the destructor to delete both instead of hiding them.
    if (m_pInfoBar && m_pToolbar) {
        m_pInfoBar->reset();
        m_pToolbar->reset();
    } else {
        m_bOwnPanels = true;
        m_pInfoBar = new InfoBar(m_pView);
        m_pToolbar = new Toolbar(m_pView->setting(), m_pView);
    }
    connect(m_pToolbar, &Toolbar::changeMode, this, &DiagramScene::clearSelectedMode);
    connect(m_pToolbar, &Toolbar::changeColor, this, &DiagramScene::setColor);
    connect(m_pToolbar, &Toolbar::changeLineWidth, this, &DiagramScene::setLineWidth);
    connect(m_pToolbar, &Toolbar::changeTextSize, this, &DiagramScene::setTextSize);
}

Toolbar* DiagramScene::toolbar()
{
    ensurePanels();
    return m_pToolbar;
}

InfoBar* DiagramScene::infoBar()
{
    ensurePanels();
    return m_pInfoBar;
}

DiagramScene::~DiagramScene()
{
    logger.Debug("DiagramScene::~DiagramScene\n");
    // This pointer came from the window list, so it is dropped before the list is freed.
    m_pCurrentWindow = nullptr;
    // Items and the area refer to nothing in the list; the list goes first.
    m_pQuartz.reset();
    if (!m_pToolbar) {
        // Never needed: nothing to give back.
    } else if (!m_bOwnPanels) {
        // The view keeps them for the next capture; this scene's connections
        // go with it.
        m_pToolbar->hide();
        m_pInfoBar->hide();
    } else {
        // Own panels are children of the view; they are detached from it and then deleted here, so
        // the view does not delete them again.
        m_pToolbar->setParent(nullptr);
        delete m_pToolbar;
        m_pInfoBar->setParent(nullptr);
        delete m_pInfoBar;
    }
    // The stacks do not own their items: clearing them frees no item. Items still in the scene are
    // deleted by the QGraphicsScene destructor, which runs after this body.
    m_undoItems.clear();
    m_redoItems.clear();
}

// A new step makes the undone ones unreachable: after A, B, C and one undo, pushing D leaves A, B,
// D to undo and nothing to redo. The same item may be on the stack several times, once per step.
void DiagramScene::pushUndo(GraphicsItemBase* item)
{
    m_undoItems.push_back(item);
    m_redoItems.clear();
}

QSizeF DiagramScene::desktopSize() const
{
    if (!m_pView)
        return sceneRect().size();
    return QSizeF(m_pView->desktopWidth(), m_pView->desktopHeight());
}

void DiagramScene::hidePanels()
{
    toolbar()->hide();
    infoBar()->hide();
    // From now on adjustPositionToolbarAndInfobar returns at once, so a late geometry change of
    // the area cannot bring the tool bar back into the picture.
    m_bPanelsHidden = true;
}

void DiagramScene::prepareItemsForSave()
{
    // Every item loses its handle marks, selected or not: none may end up
    // in the saved picture.
    for (QGraphicsItem* item : items()) {
        auto* base = dynamic_cast<GraphicsItemBase*>(item);
        if (item->isSelected()) {
            item->setSelected(false);
            item->clearFocus();
        }
        // The scene may hold items that are not GraphicsItemBase; those have no handle flag and
        // are just deselected and repainted.
        if (base)
            base->m_bShowHandles = false;
        item->update();
    }
    logger.Debug("clearSelectedMode\n");
}

// Tells whether there is a picture to save: an area must be chosen and part of it must lie on the
// desktop. On a 1920x1080 desktop, an area at (1900,100) of 300x200 is clipped to 20x200 and
// passes, while one that starts at x = 1920 has nothing left and is refused.
bool DiagramScene::canSave() const
{
    if (!m_bHasSelectedArea || !m_pAreaItem) {
        logger.Info("DiagramScene::canSave no area chosen\n");
        return false;
    }
    const QRect area = m_pAreaItem->mapRectToScene(m_pAreaItem->rect()).toRect().intersected(
        QRect(0, 0, m_pView->desktopWidth(), m_pView->desktopHeight()));
    if (area.width() <= 0 || area.height() <= 0) {
        logger.Info("DiagramScene::canSave empty area [%d,%d]\n", area.width(), area.height());
        return false;
    }
    return true;
}

Mode DiagramScene::currentMode() const
{
    // Until the tool bar is made, no tool can have been chosen.
    return m_pToolbar ? m_pToolbar->currentMode() : MODE_NONE;
}

void DiagramScene::reset()
{
    // The area item goes before clear(), which deletes all items in the scene. The other way
    // round, m_pAreaItem would point to a freed item and removeAreaItem would delete it a second
    // time.
    removeAreaItem();
    clear();
    m_bHasSelectedArea = false;
}

void DiagramScene::removeAreaItem()
{
    if (!m_pAreaItem)
        return;
    // removeItem passes ownership back to the caller, hence the delete. The pointer is then
    // nulled, as the mouse handlers test it before use.
    removeItem(m_pAreaItem);
    delete m_pAreaItem;
    m_pAreaItem = nullptr;
}

// Looks up the window under `pos` and remembers it. True means that the caller should rebuild the
// area item; false means that the same window, or still none, is there. `force` skips that
// comparison, for a caller that needs the picture painted although the window has not changed.
bool DiagramScene::highlightWindowAt(QPoint pos, bool wantImage, bool force)
{
    WindowInfo* w = windowList().GetWindowFromPos(pos.x(), pos.y(), wantImage);
    if (w == m_pCurrentWindow && !force)
        return false;
    m_pCurrentWindow = w;
    if (w && wantImage && w->image) {
        // The window's own picture goes into the scene's image at the window's place, so the
        // view's frozen image stays as it was grabbed.
        QPainter painter(&m_sceneImage);
        painter.drawImage(QPoint(w->x1, w->y1), *w->image);
    }
    return true;
}

// Replaces the area item and hands the new one to the scene. The previous item is deleted here, so
// pointers to it must not be kept across this call.
void DiagramScene::setAreaItem(CImageItem* item)
{
    removeAreaItem();
    m_pAreaItem = item;
    addItem(item);
}

// Builds the area for a window, or for the whole desktop if `window` is null; the caller passes it
// on to setAreaItem. A window from (100,50) to (500,350) gets the rectangle 0,0,400x300 and the
// position (100,50). A dragged area instead keeps its offset in the rectangle with the position at
// 0,0, so code that needs the place on the desktop must use mapRectToScene.
CImageItem* DiagramScene::makeWindowArea(const WindowInfo* window, bool semiTransparent)
{
    CImageItem* item;
    if (window) {
        item = new CImageItem(&m_sceneImage, false, false, semiTransparent);
        item->setRect(0, 0, window->x2 - window->x1, window->y2 - window->y1);
        item->setPos(window->x1, window->y1);
    } else {
        item = new CImageItem(&m_pView->frozenImage(), false, false, semiTransparent);
        item->setRect(0, 0, m_pView->desktopWidth(), m_pView->desktopHeight());
    }
    return item;
}

void DiagramScene::logPress(QGraphicsSceneMouseEvent* event)
{
    const QPoint screen = event->screenPos();
    const QPoint cursor = QCursor::pos();
    logger.Debug(
        "DiagramScene::mousePressEvent mode[%d] m_bHasSelectedArea[%d], m_grabtype[%d], "
        "screenPos[%d,%d] curPos[%d,%d]\n",
        int(currentMode()), m_bHasSelectedArea ? 1 : 0, m_grabtype, screen.x(), screen.y(),
        cursor.x(), cursor.y());
}

void DiagramScene::logMove(QGraphicsSceneMouseEvent* event)
{
    const QPoint screen = event->screenPos();
    const QPoint cursor = QCursor::pos();
    logger.Debug(
        "DiagramScene::mouseMoveEvent, m_bHasSelectedArea[%d], m_grabtype[%d] "
        "m_bMousePressed[%d],  screenPos[%d,%d] curPos[%d,%d]\n",
        m_bHasSelectedArea ? 1 : 0, m_grabtype, m_bMousePressed ? 1 : 0, screen.x(), screen.y(),
        cursor.x(), cursor.y());
}

void DiagramScene::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    logPress(event);
    m_bMousePressed = true;
    m_pressPos = event->screenPos();
    // While picking, the press just records where a drag or click begins; no item receives it.
    if (!m_bHasSelectedArea)
        return;
    pressOnChosenArea(event);
}

void DiagramScene::pressOnChosenArea(QGraphicsSceneMouseEvent* event)
{
    QGraphicsItem* top = itemAt(event->scenePos(), QTransform());
    // A press on something above the area, such as an existing annotation, is left to Qt. The
    // second test covers a press on empty space with no area, where both pointers are null and
    // would compare equal.
    if (top != m_pAreaItem || !m_pAreaItem) {
        QGraphicsScene::mousePressEvent(event);
        logger.Debug("DiagramScene::mousePressEvent end\n");
        return;
    }
    const Mode mode = currentMode();
    // With a text selected, a press on the area ends work on that text and is used up; the next
    // press creates a new one. Otherwise, clicking away from a text would always leave another
    // behind.
    if (mode == MODE_TEXT) {
        for (QGraphicsItem* item : selectedItems()) {
            if (item->type() == ItemType::Text) {
                clearSelectedMode();
                return;
            }
        }
    }
    // The item is created in the area's coordinates and grabs the mouse, so the press sent on
    // below reaches it as the start of its drawing. If the mode has no factory, nothing is created
    // and the same press goes to the area.
    if (GraphicsItemBase* created = createItem(mode, m_pAreaItem->mapFromScene(event->scenePos())))
        takePress(created->getQGraphicsItem(), event);
    QGraphicsScene::mousePressEvent(event);
}

void DiagramScene::takePress(QGraphicsItem* item, QGraphicsSceneMouseEvent* press)
{
    // The new item gets the press wherever it lands in the area: near the
    // area's edge its bounding rectangle, clipped to the area, misses the
    // cursor, and Qt's hit test would hand the press to the area instead.
    // So it is given what Qt gives the item under a press (a hover, from
    // which an arrow learns the end it is drawn by, and the focus), then
    // the grab, which ends with the release (finishRelease).
    for (QEvent::Type type : {QEvent::GraphicsSceneHoverEnter, QEvent::GraphicsSceneHoverMove}) {
        QGraphicsSceneHoverEvent hover(type);
        hover.setWidget(press->widget());
        hover.setPos(item->mapFromScene(press->scenePos()));
        hover.setScenePos(press->scenePos());
        hover.setScreenPos(press->screenPos());
        // The last position equals the current one, so the item sees a cursor that has arrived but
        // not yet moved.
        hover.setLastPos(hover.pos());
        hover.setLastScenePos(press->scenePos());
        hover.setLastScreenPos(press->screenPos());
        hover.setModifiers(press->modifiers());
        sendEvent(item, &hover);
    }
    if (item->flags() & QGraphicsItem::ItemIsFocusable)
        item->setFocus(Qt::MouseFocusReason);
    item->grabMouse();
}

// `p` is in the area item's coordinates. Answers null for a mode without a factory, and asks for
// the tool bar after that test, so such a mode does not cause the panels to be made.
GraphicsItemBase* DiagramScene::createItem(Mode mode, const QPointF& p)
{
    const ItemFactory* factory = itemFactoryForMode(mode);
    if (!factory) {
        return nullptr;
    }
    Toolbar* bar = toolbar();
    return factory->create({p, bar->currentColor(), bar->currentLineWidth(), bar->currentTextSize(),
                            m_pAreaItem, bar, this});
}

void DiagramScene::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    logMove(event);
    if (!m_bHasSelectedArea) {
        pickingMove(event);
        return;
    }
    // Runs before Qt passes the move on, so this marks the area's old place, with a margin of 10,
    // for repainting.
    if (m_pAreaItem && m_pAreaItem->m_operationType != GraphicsItemBase::OP_NONE)
        update(m_pAreaItem->mapRectToScene(m_pAreaItem->rect()).adjusted(-10, -10, 10, 10));
    logger.Debug("QGraphicsScene::mouseMoveEvent begin\n");
    QGraphicsScene::mouseMoveEvent(event);
    logger.Debug("QGraphicsScene::mouseMoveEvent end\n");
}

// Follows the cursor until an area is chosen. Without a button pressed, it highlights the window
// below; with one pressed, it draws the rectangle once the drag is long enough. With grab type 3,
// hovering shows windows until the first real drag.
void DiagramScene::pickingMove(QGraphicsSceneMouseEvent* event)
{
    const QPoint pos = event->screenPos();
    const int dx = pos.x() - m_pressPos.x();
    const int dy = pos.y() - m_pressPos.y();
    const bool windows = (m_grabtype & 1) != 0;
    const bool drag = (m_grabtype & 2) != 0;
    if (windows && !m_bMousePressed && m_bPickWindow) {
        // Window pictures are requested during hovering just when windows are the sole way to
        // pick; pickingRelease requests one in either case.
        if (highlightWindowAt(pos, m_grabtype == 1, false))
            setAreaItem(makeWindowArea(m_pCurrentWindow, true));
    }
    // Both directions must reach the threshold, so a purely horizontal or vertical drag starts no
    // area and the release still counts as a click on a window.
    if (drag && m_bMousePressed && std::abs(dx) >= kDragThreshold &&
        std::abs(dy) >= kDragThreshold) {
        // Ends window picking: hovering no longer replaces the area, and the release takes the
        // dragged rectangle instead of the window.
        m_bPickWindow = false;
        setAreaItem(new CImageItem(&m_pView->frozenImage(), true, true, false));
    }
    if (drag && !m_bPickWindow && m_pAreaItem) {
        const QRectF old = m_pAreaItem->sceneBoundingRect();
        // The minimum and the absolute values allow a drag in any direction: a press at (300,200)
        // with the cursor at (100,350) gives 100,200 and 200x150. Screen positions serve directly
        // as scene coordinates here, so the scene's origin must match the screen's.
        m_pAreaItem->setRect(std::min(pos.x(), m_pressPos.x()), std::min(pos.y(), m_pressPos.y()),
                             std::abs(dx), std::abs(dy));
        m_pAreaItem->setPos(0, 0);
        update(old);
    }
    if (m_pAreaItem) {
        infoBar()->show();
        adjustPositionToolbarAndInfobar();
    }
}

void DiagramScene::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (!m_bHasSelectedArea) {
        pickingRelease(event);
    } else {
        logger.Debug("DiagramScene::mouseReleaseEvent move\n");
        if (m_pAreaItem)
            m_pAreaItem->update();
    }
    finishRelease(event);
}

// Decides whether this release completes the choice. If no drag has begun, the window wins;
// otherwise the rectangle must still reach the threshold both ways, or picking goes on.
void DiagramScene::pickingRelease(QGraphicsSceneMouseEvent* event)
{
    const QPoint pos = event->screenPos();
    const int dx = pos.x() - m_pressPos.x();
    const int dy = pos.y() - m_pressPos.y();
    if ((m_grabtype & 1) && m_bPickWindow) {
        logger.Debug("DiagramScene::mouseReleaseEvent select window\n");
        // The press position counts, so a small slip of the hand before the release does not
        // change the window. The call is forced because hovering has usually remembered this
        // window already, perhaps without its picture.
        highlightWindowAt(m_pressPos, true, true);
        setAreaItem(makeWindowArea(m_pCurrentWindow, false));
        m_bHasSelectedArea = true;
        m_pAreaItem->m_state = GraphicsItemBase::STATE_PRESENT;
        m_pAreaItem->recordAction();
    } else if (m_pAreaItem && std::abs(dx) >= kDragThreshold && std::abs(dy) >= kDragThreshold) {
        m_bHasSelectedArea = true;
        m_pAreaItem->m_state = GraphicsItemBase::STATE_PRESENT;
        m_pAreaItem->recordAction();
        logger.Debug("DiagramScene::mouseReleaseEvent select area\n");
    }
    if (m_bHasSelectedArea) {
        adjustPositionToolbarAndInfobar();
        // Connected after the choice, so the panels follow later moves and resizes of the area.
        // This runs once per area, since the next release no longer comes through here.
        connect(m_pAreaItem, &CImageItem::geometryChange, this,
                &DiagramScene::adjustPositionToolbarAndInfobar);
    }
}

// Last step of both kinds of release. pickingRelease may just have set the area, in which case its
// children are updated here too.
void DiagramScene::finishRelease(QGraphicsSceneMouseEvent* event)
{
    m_bMousePressed = false;
    // The item holding the grab must receive the release first; ending the grab before this call
    // would leave it without one.
    QGraphicsScene::mouseReleaseEvent(event);
    // Qt ends only the grabs it made itself; takePress's ends here.
    if (event->buttons() == Qt::NoButton) {
        if (QGraphicsItem* grabber = mouseGrabberItem())
            grabber->ungrabMouse();
    }
    if (m_bHasSelectedArea && m_pAreaItem)
        m_pAreaItem->updateChildState();
}

void DiagramScene::keyPressEvent(QKeyEvent* event)
{
    // The focused item gets the key first, so a text being edited handles Backspace itself;
    // isEditingText then protects that text from deletion.
    QGraphicsScene::keyPressEvent(event);
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
        deleteSelectedItems();
}

void DiagramScene::deleteSelectedItems()
{
    for (QGraphicsItem* item : selectedItems()) {
        auto* base = dynamic_cast<GraphicsItemBase*>(item);
        // Only annotations go; a text being edited keeps Backspace and
        // Delete for its characters.
        if (base && isAnnotationType(item->type()) && !isEditingText(item))
            base->markDeleted();
    }
    if (m_bHasSelectedArea && m_pAreaItem)
        m_pAreaItem->updateChildState();
}

void DiagramScene::clearSelectedMode()
{
    logger.Debug("clearSelectedMode\n");
    // selectedItems() returns a list of its own, so deselecting inside the loop does not disturb
    // it.
    for (QGraphicsItem* item : selectedItems()) {
        item->setSelected(false);
        item->clearFocus();
    }
}

void DiagramScene::setColor(QColor color)
{
    for (QGraphicsItem* item : selectedItems()) {
        logger.Debug("DiagramScene::setColor item.type[%d]\n", item->type());
        if (isAnnotationType(item->type())) {
            // Shapes and texts have separate colour setters. Items of other types keep their
            // colour.
            if (auto* shape = dynamic_cast<GraphicsShapeItemBase*>(item))
                shape->setColor(color, true);
            else if (auto* text = dynamic_cast<TextItem*>(item))
                text->setTextColor(color, true);
        }
    }
    logger.Debug("DiagramScene::setColor , mode[%d]\n", int(currentMode()));
}

void DiagramScene::setLineWidth(int lineWidth)
{
    bool any = false;
    for (QGraphicsItem* item : selectedItems()) {
        logger.Debug("DiagramScene::setLineWidth item.type[%d]\n", item->type());
        if (isAnnotationType(item->type())) {
            if (auto* shape = dynamic_cast<GraphicsShapeItemBase*>(item)) {
                shape->setLineWidth(lineWidth, true);
                any = true;
            }
        }
    }
    // One repaint of the area after the loop covers all changed shapes; without a selected shape
    // there is nothing to redraw.
    if (any && m_pAreaItem)
        m_pAreaItem->update();
}

void DiagramScene::setTextSize(int fontSize)
{
    bool any = false;
    for (QGraphicsItem* item : selectedItems()) {
        logger.Debug("DiagramScene::setTextSize item.type[%d] size[%d]\n", item->type(), fontSize);
        if (auto* text = dynamic_cast<TextItem*>(item)) {
            text->setPixelSize(fontSize, true);
            any = true;
        }
    }
    if (any && m_pAreaItem)
        m_pAreaItem->update();
}

void DiagramScene::setTextEditing(bool editing)
{
    // Typing happens at the normal window level, where an input method's
    // windows can show above the capture window; ending it raises the
    // window again.
    setCaptureWindowLevel(m_pView, !editing);
}

void DiagramScene::undo()
{
    logger.Debug("DiagramScene::undo[%d]\n", int(m_undoItems.size()));
    // The bottom entry is never undone. With A and B on the stack, the first undo moves B to the
    // redo stack and the second does nothing.
    if (m_undoItems.size() < 2)
        return;
    GraphicsItemBase* item = m_undoItems.back();
    m_undoItems.pop_back();
    item->undo();
    m_redoItems.push_back(item);
}

void DiagramScene::redo()
{
    logger.Debug("DiagramScene::redo[%d]\n", int(m_redoItems.size()));
    if (m_redoItems.empty())
        return;
    GraphicsItemBase* item = m_redoItems.back();
    m_redoItems.pop_back();
    item->redo();
    // Pushed directly: pushUndo would empty the redo stack and lose the steps that can still be
    // repeated.
    m_undoItems.push_back(item);
}

// Runs on picking moves, on the release that fixes the area and on its geometry changes. A hidden
// size label is left alone, while the tool bar is handled each time, as placeToolbar also decides
// whether it shows.
void DiagramScene::adjustPositionToolbarAndInfobar()
{
    if (m_bPanelsHidden || !m_pAreaItem)
        return;
    const QRectF mapped = m_pAreaItem->mapRectToScene(m_pAreaItem->rect());
    const QRect area = mapped.toRect();
    ensurePanels();
    if (m_pInfoBar->isVisible()) {
        m_pInfoBar->setSize(int(mapped.width()), int(mapped.height()));
        placeInfoBar(area, m_pView->desktopWidth());
    } else {
        logger.Debug("AdjustPanel no modify\n");
    }
    placeToolbar(area, m_pView->desktopWidth(), m_pView->desktopHeight());
}

void DiagramScene::placeInfoBar(const QRect& area, int screenWidth)
{
    const QRect frame = m_pInfoBar->frameGeometry();
    // The label sits just above the area, or inside its top edge if there is no room. With a
    // height of 20, a top of 100 gives y = 79; a top of 25 would give 4, so y becomes 28.
    int y = area.top() - frame.height() - 1;
    if (y < 10)
        y = area.top() + 3;
    int x = area.left() - 5 > 0 ? area.left() - 5 : 0;
    // Near the right edge it is pushed back: on a width of 1920, a label 80 wide that would start
    // at 1895 is moved to 1840.
    if (x + frame.width() > screenWidth)
        x = screenWidth - frame.width();
    logger.Debug("AdjustPanel [%d, %d]\n", x, y);
    m_pInfoBar->move(x, y);
    // `frame` was read before the move, so this repaints the place the label has left.
    update(QRectF(frame).adjusted(-10, -10, 10, 10));
}

void DiagramScene::placeToolbar(const QRect& area, int screenWidth, int screenHeight)
{
    const QRect frame = m_pToolbar->frameGeometry();
    const QRectF dirty = QRectF(frame).adjusted(-10, -10, 10, 10);
    // The tool bar stays away until the area is chosen, and while the area itself is being moved
    // or resized.
    if (!m_bHasSelectedArea || m_pAreaItem->m_operationType != GraphicsItemBase::OP_NONE) {
        m_pToolbar->hide();
        update(dirty);
        return;
    }
    const int fh = frame.height();
    bool expandDown = true;
    int y = area.bottom() + 7;
    // Room is reserved for the expanded bar even while it is folded. If that does not fit below,
    // the bar goes above the area, and if that is off the screen, to the area's lower edge. With a
    // height of 30 and an area from 10 to 1070 on a screen of 1080, above would be 12 - 29 = -17,
    // so y becomes 1076 - 29 = 1047.
    if (area.bottom() + 7 + Toolbar::expandedHeight > screenHeight) {
        expandDown = false;
        y = area.top() + 2 - (fh - 1);
        if (y < 0)
            y = area.bottom() + 6 - (fh - 1);
    }
    // Aligns the bar's right end with the area's: for a right edge at 800 and a width of 300, x is
    // 505. An area too far left would give zero or less, so x becomes 1.
    int x = std::min(screenWidth, area.right() + 3) - frame.width() + 2;
    if (x <= 0)
        x = 1;
    m_pToolbar->setExpandDown(expandDown);
    m_pToolbar->move(x, y);
    m_pToolbar->show();
    update(dirty);
}
