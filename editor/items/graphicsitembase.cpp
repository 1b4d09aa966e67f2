/*
 * Gives the scene's items their bounds, moves, resizing and history, reaching the Qt object
 * through getQGraphicsItem() because the base itself is not a QGraphicsItem. A gesture flows from
 * a hit test, which picks the handle, through an anchor fixed at the press, to resizeRect() or
 * moveAction(). Its result is kept by recordAction(), which derived classes build on addAction().
 * That call stamps the record with m_state, so the state has to be set before recording. Undo and
 * redo shift records between two lists and hand them to playbackAction().
 */
#include "editor/items/graphicsitembase.h"

#include "editor/items/itemscene.h"

#include <QAbstractGraphicsShapeItem>
#include <QBrush>
#include <QCursor>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QPainterPathStroker>

#include <cmath>
#include <cstdarg>
#include <cstdlib>

namespace {

const char* const kOperationNames[] = {
    "RESIZE_NONE", "RESIZE_TOP", "RESIZE_TOP_LEFT", "RESIZE_TOP_RIGHT", "RESIZE_BOTTOM",
    "RESIZE_BOTTOM_LEFT", "RESIZE_BOTTOM_RIGHT", "RESIZE_LEFT", "RESIZE_RIGHT", "RESIZE_ALL",
};

// |v| truncated toward zero: sizes of a resize are whole pixels.
double iabs(double v)
{
    return std::trunc(std::fabs(v));
}

// The desktop size of the scene's view, or empty when the item is not on
// a capture scene.
QSizeF desktopSizeOf(const QGraphicsItem* item)
{
    if (ItemScene* scene = ItemScene::of(item))
        return scene->desktopSize();
    // An item on another kind of scene gets the size of the scene rectangle, so the empty size is
    // left for an item that is in no scene.
    if (item->scene())
        return item->scene()->sceneRect().size();
    return QSizeF();
}

// The rectangle that the children of `parent` stay inside, in the
// parent's coordinates.
QRectF boundsForChildrenOf(const QGraphicsItem* parent)
{
    // GraphicsItemBase and QGraphicsItem are unrelated types that meet in the concrete item, so
    // the cast has to be dynamic. A parent that is a plain Qt item falls back to its bounding
    // rectangle.
    if (const auto* base = dynamic_cast<const GraphicsItemBase*>(parent))
        return base->annotationBounds();
    return parent->boundingRect();
}

}  // namespace

GraphicsItemBase::GraphicsItemBase(bool movable) : m_bMovable(movable) {}

GraphicsItemBase::~GraphicsItemBase()
{
    // A negative count empties the list. Nothing called here may go through logItem(), which needs
    // getQGraphicsItem(), a pure virtual once the derived part is gone.
    trimUndo(-1);
    clearAllRedo();
}

// Has to run when the concrete object exists, since it calls getQGraphicsItem(); a constructor of
// this base would be too early.
void GraphicsItemBase::init()
{
    QGraphicsItem* item = getQGraphicsItem();
    const int type = item->type();
    if (type != ItemType::Area && type != ItemType::Text) {
        auto* shadow = new QGraphicsDropShadowEffect;
        shadow->setBlurRadius(8);
        shadow->setOffset(1, 1);
        item->setGraphicsEffect(shadow);  // the item owns it
    }
    // setFlags() replaces the whole set, so flags given to the item before init() are lost.
    // ItemIsMovable is independent of m_bMovable, which is what moveAction() and keyPressEvent()
    // consult.
    item->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable |
                   QGraphicsItem::ItemIsFocusable);
    item->setAcceptHoverEvents(true);
}

// The item is hidden, not taken out of the scene, for the new and deleted states, so a later
// record can simply show it again.
void GraphicsItemBase::playbackAction(BaseSerializationData* record)
{
    logItem("playbackAction [%d][%d]\n", int(m_undoList.size()), record->state);
    QGraphicsItem* item = getQGraphicsItem();
    if (record->state == STATE_NEW || record->state == STATE_DELETED) {
        item->setSelected(false);
        item->hide();
    } else if (record->state == STATE_PRESENT) {
        item->show();
    }
}

bool GraphicsItemBase::showsOnArea() const
{
    return getQGraphicsItem()->isVisible();
}

QRectF GraphicsItemBase::annotationBounds() const
{
    return getQGraphicsItem()->boundingRect();
}

void GraphicsItemBase::updateParentArea()
{
    // With no parent, or a parent that is not a GraphicsItemBase, the cast gives null and nobody
    // is told.
    if (auto* parent = dynamic_cast<GraphicsItemBase*>(getQGraphicsItem()->parentItem()))
        parent->annotationsChanged();
}

void GraphicsItemBase::logItem(const char* format, ...) const
{
    const int op = (m_operationType >= 0 && m_operationType <= 9) ? m_operationType : 0;
    logger.Debug("[item:%d][%s] ", itemType() - QGraphicsItem::UserType, kOperationNames[op]);
    va_list args;
    va_start(args, format);
    logger.LogRaw(format, args, false, Logger::Level::Debug);
    va_end(args);
}

// The result is in the item's own coordinates, so it shifts whenever the item's position does. An
// annotation without a parent gets an empty rectangle, which clips its bounds to nothing.
QRectF GraphicsItemBase::getMoveBounds() const
{
    QGraphicsItem* item = getQGraphicsItem();
    if (item->type() == ItemType::Area) {
        const QSizeF size = desktopSizeOf(item);
        return item->mapRectFromParent(QRectF(QPointF(0, 0), size));
    }
    QGraphicsItem* parent = item->parentItem();
    if (!parent)
        return QRectF(0, 0, 0, 0);
    const QRectF parentRect = boundsForChildrenOf(parent);
    if (item->type() == ItemType::Text)
        return item->mapRectFromParent(parentRect);
    // The margins are uneven: a parent rectangle from 0 to 100 leaves 7 to 91 on each axis. Text,
    // handled above, may use the full rectangle.
    return item->mapRectFromParent(parentRect.adjusted(7, 7, -9, -9));
}

// Recomputes the clipped rectangle when the position or the item's own rectangle has changed since
// the last call. The position matters even at equal size, because the limits from getMoveBounds()
// are relative to it.
void GraphicsItemBase::resizeBoundingRect()
{
    QGraphicsItem* item = getQGraphicsItem();
    QRectF r = privateBoundingRect();
    const QPointF p = item->pos();
    if (samePoint(p, m_lastPos) && r == m_lastRect)
        return;
    m_lastPos = p;
    if (item->type() == ItemType::Text && r.width() < 40)
        r.setWidth(40);
    m_lastRect = r;
    const QRectF clipped = getMoveBounds().intersected(r);
    if (clipped != m_boundingRect) {
        logItem("resizeBoundingRect [%f,%f] [%f,%f]\n", clipped.width(), clipped.height(),
                m_boundingRect.width(), m_boundingRect.height());
        m_boundingRect = clipped;
        privatePrepareGeometryChange();
    }
}

QRectF GraphicsItemBase::refreshedBoundingRect() const
{
    // Qt asks for the rectangle through a const call; the caches follow the
    // item's geometry at that moment.
    auto* self = const_cast<GraphicsItemBase*>(this);
    self->logItem("boundingRect\n");
    self->resizeBoundingRect();
    return m_boundingRect;
}

// Shifts the rectangle back inside the limits and leaves its size alone. With limits from 0 to
// 100, a rectangle 10 high at y 95 would end at 105, so its top goes to 90. Both axes are handled
// independently, and an item with neither the area type nor a parent is not limited.
QRectF GraphicsItemBase::boundMoveRect(QRectF rect) const
{
    QGraphicsItem* item = getQGraphicsItem();
    QRectF bounds;
    if (item->type() == ItemType::Area) {
        const QSizeF size = desktopSizeOf(item);
        // The area may reach 4 pixels past the desktop on each side, because the rectangle being
        // clamped is its bounding rectangle, which is larger than the area itself.
        bounds = item->mapRectFromScene(QRectF(-4, -4, size.width() + 8, size.height() + 8));
    } else if (QGraphicsItem* parent = item->parentItem()) {
        bounds = item->mapRectFromParent(boundsForChildrenOf(parent));
    } else {
        return rect;
    }
    if (rect.y() < bounds.y())
        rect.moveTop(bounds.y());
    else if (rect.bottom() > bounds.bottom())
        rect.moveTop(bounds.bottom() - rect.height());
    if (rect.x() < bounds.x()) {
        logItem("moveLeft [%f, %f]\n", rect.x(), bounds.x());
        rect.moveLeft(bounds.x());
    } else if (rect.right() > bounds.right()) {
        rect.moveLeft(bounds.right() - rect.width());
    }
    return rect;
}

// Moves by an offset in item coordinates and leaves the recording to the caller, so a drag can
// call it many times for one undo step.
void GraphicsItemBase::moveAction(const QPointF& offset, bool clamp)
{
    if (!m_bMovable)
        return;
    QGraphicsItem* item = getQGraphicsItem();
    const QRectF br = item->boundingRect();
    QRectF moved = br.translated(offset);
    if (clamp)
        moved = boundMoveRect(moved);
    // The bounding rectangle need not start at the item's origin, so its corner is subtracted
    // again below. At position (50,50) with a corner at (-4,-4), an offset of (10,0) gives (56,46)
    // in the parent and a new position of (60,50).
    const QPointF q = item->mapToParent(moved.topLeft());
    const QPointF pos = item->pos();
    logItem("moveAction [%f,%f], [%f,%f], [%f,%f], [%f,%f], [%f,%f,%f,%f]\n", offset.x(), offset.y(),
            pos.x(), pos.y(), br.x(), br.y(), q.x(), q.y(), moved.x(), moved.y(), moved.width(),
            moved.height());
    item->setPos(q - br.topLeft());
    resizeBoundingRect();
}

void GraphicsItemBase::keyPressEvent(QKeyEvent* event, bool clamp)
{
    const int n = event->count();
    logItem("keyPressEvent [%d,%d]\n", event->key(), n);
    QPointF offset;
    switch (event->key()) {
    case Qt::Key_Left: offset = QPointF(-n, 0); break;
    case Qt::Key_Up: offset = QPointF(0, -n); break;
    case Qt::Key_Right: offset = QPointF(n, 0); break;
    case Qt::Key_Down: offset = QPointF(0, n); break;
    // Other keys leave before the recording below, so they add no undo step here.
    default: return;
    }
    if (m_bMovable) {
        moveAction(offset, clamp);
        recordAction();
    }
}

void GraphicsItemBase::setActive(bool movable)
{
    if (movable == m_bMovable)
        return;
    m_bMovable = movable;
    getQGraphicsItem()->update();
}

// The list keeps ownership: the pointer dies with its record, for instance in trimUndo(), and is
// null when there is no history.
GraphicsItemBase::BaseSerializationData* GraphicsItemBase::lastRecord() const
{
    return m_undoList.empty() ? nullptr : m_undoList.back().get();
}

// Puts a floor under the history, so that undoing the first real record has something to play
// back. It bypasses addAction() on purpose of state: that would overwrite STATE_NEW with m_state
// and push an extra step to the scene.
void GraphicsItemBase::recordCreation()
{
    if (!m_undoList.empty())
        return;
    auto creation = std::make_unique<BaseSerializationData>();
    creation->state = STATE_NEW;
    m_undoList.push_back(std::move(creation));
    clearAllRedo();
}

// Takes ownership of the record and overwrites its state with the item's current one. A new action
// ends the redo branch, and the scene is told last, when the item's own lists are already
// consistent.
void GraphicsItemBase::addAction(RecordPtr record)
{
    record->state = m_state;
    m_undoList.push_back(std::move(record));
    clearAllRedo();
    if (ItemScene* scene = ItemScene::of(getQGraphicsItem()))
        scene->pushUndo(this);
}

// Plays back the record before the last, because the last one describes the present. With
// creation, A and B in the list, undo replays A and moves B to the redo list. The oldest record is
// never taken, hence the minimum of two.
void GraphicsItemBase::undo()
{
    if (m_undoList.size() < 2)
        return;
    RecordPtr taken = std::move(m_undoList.back());
    m_undoList.pop_back();
    playbackAction(m_undoList.back().get());
    m_redoList.push_back(std::move(taken));
}

void GraphicsItemBase::redo()
{
    if (m_redoList.empty())
        return;
    RecordPtr taken = std::move(m_redoList.back());
    m_redoList.pop_back();
    // Unlike undo(), this replays the very record it moves, as that is the state being returned
    // to.
    playbackAction(taken.get());
    m_undoList.push_back(std::move(taken));
}

void GraphicsItemBase::markDeleted()
{
    getQGraphicsItem()->hide();
    // The state is set before addAction(), which copies it into the plain record; that mark is
    // what makes a replay hide the item.
    m_state = STATE_DELETED;
    addAction(std::make_unique<BaseSerializationData>());
}

// After removeItem() the scene no longer owns the item, so the caller becomes responsible for
// destroying it. An item in no scene is left as it is, parent included.
void GraphicsItemBase::removeFromScene()
{
    QGraphicsItem* item = getQGraphicsItem();
    if (QGraphicsScene* scene = item->scene()) {
        // Detached from the area first, so that nothing of the scene keeps it.
        item->setParentItem(nullptr);
        scene->removeItem(item);
    }
}

void GraphicsItemBase::clearAllRedo()
{
    // Uses the logger directly because the destructor comes through here, when logItem() could no
    // longer ask the item for its type.
    logger.Debug("clearAllRedo [%d]\n", int(m_redoList.size()));
    m_redoList.clear();
}

// Drops the n oldest records. A negative n, or one that reaches the list's size, clears
// everything, so with 5 records n = 2 leaves 3 and n = 5 leaves none.
void GraphicsItemBase::trimUndo(int n)
{
    if (n < 0 || std::size_t(n) >= m_undoList.size()) {
        m_undoList.clear();
        return;
    }
    for (int i = 0; i < n; ++i)
        m_undoList.pop_front();
}

QPainterPath GraphicsItemBase::shapeFromPath(const QPainterPath& path, const QPen& pen)
{
    // The stroker cannot take a zero width; thin lines get a hair's width.
    const double minimum = 0.00000001;
    QPainterPathStroker stroker;
    stroker.setCapStyle(pen.capStyle());
    stroker.setJoinStyle(pen.joinStyle());
    stroker.setMiterLimit(pen.miterLimit());
    stroker.setWidth(pen.widthF() <= 0.0 ? minimum : pen.widthF());
    QPainterPath shape = stroker.createStroke(path);
    // The stroke covers just the outline; adding the path itself makes the inside of a closed
    // figure count as a hit too.
    shape.addPath(path);
    return shape;
}

bool GraphicsItemBase::isNearPoint(const QPointF& a, const QPointF& b)
{
    // The zone is a square, and truncation widens it to just under 15: a difference of 14.9
    // becomes 14 and passes, 15 does not.
    return std::abs(int(std::trunc(a.x() - b.x()))) <= 14 &&
           std::abs(int(std::trunc(a.y() - b.y()))) <= 14;
}

bool GraphicsItemBase::samePoint(const QPointF& a, const QPointF& b)
{
    return std::fabs(a.x() - b.x()) <= 1e-12 && std::fabs(a.y() - b.y()) <= 1e-12;
}

// ---------------------------------------------------------------------------

GraphicsShapeItemBase::GraphicsShapeItemBase(const QColor& color, int width, bool resizable,
                                             bool movable)
    : GraphicsItemBase(movable), m_color(color), m_nLineWidth(width), m_bResizable(resizable)
{
}

void GraphicsShapeItemBase::init()
{
    logItem("init");
    applyPen(QPen(QBrush(m_color, Qt::SolidPattern), m_nLineWidth, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    GraphicsItemBase::init();
}

// Whether the drawing is new must be read before m_state changes, and the state must be present
// before recordAction(), or the record would be stamped as new and its replay would hide the item.
bool GraphicsShapeItemBase::keepAfterRelease(bool tooSmall)
{
    if (m_state == STATE_NEW) {
        if (tooSmall) {
            removeFromScene();
            return false;
        }
        getQGraphicsItem()->setSelected(false);
    }
    m_state = STATE_PRESENT;
    recordAction();
    return true;
}

// QGraphicsLineItem does not derive from QAbstractGraphicsShapeItem, so the two need separate
// casts. Other items yield a default pen.
QPen GraphicsShapeItemBase::currentPen() const
{
    QGraphicsItem* item = getQGraphicsItem();
    if (auto* line = dynamic_cast<QGraphicsLineItem*>(item))
        return line->pen();
    if (auto* shape = dynamic_cast<QAbstractGraphicsShapeItem*>(item))
        return shape->pen();
    return QPen();
}

void GraphicsShapeItemBase::applyPen(const QPen& pen)
{
    QGraphicsItem* item = getQGraphicsItem();
    if (auto* line = dynamic_cast<QGraphicsLineItem*>(item))
        line->setPen(pen);
    else if (auto* shape = dynamic_cast<QAbstractGraphicsShapeItem*>(item))
        shape->setPen(pen);
}

QPointF GraphicsShapeItemBase::handlePoint(const QRectF& r, int code)
{
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    switch (code) {
    case RESIZE_TOP: return QPointF(x + w / 2, y);
    case RESIZE_TOP_RIGHT: return QPointF(x + w, y);
    case RESIZE_RIGHT: return QPointF(x + w, y + h / 2);
    case RESIZE_BOTTOM_RIGHT: return QPointF(x + w, y + h);
    case RESIZE_BOTTOM: return QPointF(x + w / 2, y + h);
    case RESIZE_BOTTOM_LEFT: return QPointF(x, y + h);
    case RESIZE_LEFT: return QPointF(x, y + h / 2);
    case RESIZE_TOP_LEFT: return QPointF(x, y);
    default: return QPointF();
    }
}

Qt::CursorShape GraphicsShapeItemBase::cursorForHandle(int code)
{
    switch (code) {
    case RESIZE_TOP:
    case RESIZE_BOTTOM: return Qt::SizeVerCursor;
    case RESIZE_TOP_RIGHT:
    case RESIZE_BOTTOM_LEFT: return Qt::SizeBDiagCursor;
    case RESIZE_RIGHT:
    case RESIZE_LEFT: return Qt::SizeHorCursor;
    case RESIZE_BOTTOM_RIGHT:
    case RESIZE_TOP_LEFT: return Qt::SizeFDiagCursor;
    case RESIZE_ALL: return Qt::OpenHandCursor;
    default: return Qt::CrossCursor;
    }
}

// A shape still being drawn has no handles. For the rest, the result is a handle, RESIZE_ALL for
// the body, or RESIZE_NONE outside.
int GraphicsShapeItemBase::hitTestHandle(const QRectF& rect, const QPointF& point) const
{
    if (m_state == STATE_NEW)
        return RESIZE_NONE;
    // Corners come before edges because the zones overlap on small rectangles. On a 20 by 20
    // rectangle at the origin, (10,0) is exactly the top handle but also within 14 of the top left
    // corner, which wins.
    static const int kOrder[] = {RESIZE_TOP_LEFT, RESIZE_BOTTOM_RIGHT, RESIZE_TOP_RIGHT,
                                 RESIZE_BOTTOM_LEFT, RESIZE_LEFT, RESIZE_RIGHT,
                                 RESIZE_TOP, RESIZE_BOTTOM};
    for (int code : kOrder) {
        if (isNearPoint(handlePoint(rect, code), point))
            return code;
    }
    return getQGraphicsItem()->contains(point) ? RESIZE_ALL : RESIZE_NONE;
}

// Fixes the point opposite the grabbed handle, which stays put while m_point follows the cursor.
// For an edge handle just one coordinate of it is used. RESIZE_NONE and RESIZE_ALL keep the
// previous anchor.
void GraphicsShapeItemBase::setResizeAnchor(const QRectF& r)
{
    switch (resizeType) {
    case RESIZE_TOP:
    case RESIZE_LEFT:
    case RESIZE_TOP_LEFT: m_anchor = r.bottomRight(); break;
    case RESIZE_TOP_RIGHT: m_anchor = QPointF(r.x(), r.y() + r.height()); break;
    case RESIZE_RIGHT:
    case RESIZE_BOTTOM_RIGHT:
    case RESIZE_BOTTOM: m_anchor = r.topLeft(); break;
    case RESIZE_BOTTOM_LEFT: m_anchor = QPointF(r.x() + r.width(), r.y()); break;
    default: break;
    }
}

// Spans the rectangle between the anchor and the cursor. Taking the smaller coordinate as the
// origin lets the cursor cross the anchor without producing a negative size.
QRectF GraphicsShapeItemBase::resizeRect(const QRectF& source, bool keepRatio)
{
    const QPointF p = m_point;
    const QPointF a = m_anchor;
    const int t = resizeType;
    if (m_state != STATE_NEW) {
        // An existing item can be resized by a real handle only, so RESIZE_ALL and RESIZE_NONE
        // return the rectangle unchanged. A new drawing skips this check.
        if (t > RESIZE_TOP_LEFT || t <= RESIZE_NONE) {
            logItem("error resizeRect[%d]\n", t);
            return source;
        }
        // Edge handles change one axis and ignore keepRatio.
        if (t == RESIZE_TOP || t == RESIZE_BOTTOM)
            return QRectF(source.x(), std::min(p.y(), a.y()), source.width(), iabs(a.y() - p.y()));
        if (t == RESIZE_RIGHT || t == RESIZE_LEFT)
            return QRectF(std::min(p.x(), a.x()), source.y(), iabs(a.x() - p.x()), source.height());
    }
    const double dw = iabs(a.x() - p.x());
    const double dh = iabs(a.y() - p.y());
    if (!keepRatio)
        return QRectF(std::min(p.x(), a.x()), std::min(p.y(), a.y()), dw, dh);
    double w, h;
    if (m_state == STATE_NEW) {
        w = h = std::max(dw, dh);
    } else {
        // A side of at least 1 avoids dividing by zero for a flat source. The larger fit wins:
        // from 200 by 100, a drag of 100 by 80 gives 160 by 80, and one of 300 by 80 gives 300 by
        // 150.
        const double sw = std::max(source.width(), 1.0);
        const double sh = std::max(source.height(), 1.0);
        h = dh;
        w = dh * sw / sh;
        if (dw > w) {
            w = dw;
            h = sh * dw / sw;
        }
    }
    // The size may now differ from the cursor's distance, so the origin is computed from the
    // anchor to keep that corner in place.
    const double x = a.x() > p.x() ? a.x() - w : a.x();
    const double y = a.y() > p.y() ? a.y() - h : a.y();
    return QRectF(x, y, w, h);
}

void GraphicsShapeItemBase::UpdateCursor()
{
    logger.Debug("UpdateCursor[%d]\n", resizeType);
    getQGraphicsItem()->setCursor(QCursor(cursorForHandle(resizeType)));
}

void GraphicsShapeItemBase::setResizable(bool resizable)
{
    if (resizable == m_bResizable)
        return;
    m_bResizable = resizable;
    // The handle under the cursor is forgotten, so a press has to wait for a new hover before it
    // can act on one.
    resizeType = RESIZE_NONE;
    getQGraphicsItem()->update();
}

void GraphicsShapeItemBase::setLineWidth(int width, bool record)
{
    logItem("setLineWidth [%p] [%d]\n", static_cast<void*>(this), width);
    if (width == m_nLineWidth)
        return;
    m_nLineWidth = width;
    // The current pen is modified, not rebuilt, which preserves its colour, caps and joins. An
    // equal width has already returned, so it adds no record.
    QPen pen = currentPen();
    pen.setWidth(width);
    applyPen(pen);
    getQGraphicsItem()->update();
    if (record)
        recordAction();
}

void GraphicsShapeItemBase::setColor(const QColor& color, bool record)
{
    if (color == m_color)
        return;
    m_color = color;
    QPen pen = currentPen();
    pen.setColor(color);
    applyPen(pen);
    getQGraphicsItem()->update();
    if (record)
        recordAction();
}
