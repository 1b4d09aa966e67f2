// The common base of every item of the capture scene (the capture area and
// the annotations drawn on it): interaction state, clipped bounding
// rectangle, moves and nudges, handles and resizing, and the item's own
// undo and redo records.
#ifndef VORLA_EDITOR_ITEMS_GRAPHICSITEMBASE_H
#define VORLA_EDITOR_ITEMS_GRAPHICSITEMBASE_H

#include "base/logger.h"

#include <QColor>
#include <QGraphicsItem>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>

#include <list>
#include <memory>

class QKeyEvent;

// The editor's tool mode, as the tool bar offers it.
enum Mode {
    MODE_NONE = 0,
    MODE_ARROW = 1,
    MODE_RECT = 2,
    MODE_ELLIPSE = 3,
    MODE_TEXT = 4,
    MODE_CURVE = 5,
};

// type() of each item class of the scene.
namespace ItemType {
constexpr int Arrow = QGraphicsItem::UserType + 1;
constexpr int Rect = QGraphicsItem::UserType + 2;
constexpr int Ellipse = QGraphicsItem::UserType + 3;
constexpr int Text = QGraphicsItem::UserType + 4;
constexpr int Curve = QGraphicsItem::UserType + 5;
constexpr int Area = QGraphicsItem::UserType + 99;
}  // namespace ItemType

class GraphicsItemBase {
public:
    // One undo step of an item. A plain record marks creation (state 0)
    // or deletion (state 2); each item class derives its own snapshot.
    struct BaseSerializationData {
        virtual ~BaseSerializationData() = default;
        int state = 0;  // 0 absent, 1 present, 2 deleted
    };
    using RecordPtr = std::unique_ptr<BaseSerializationData>;

    enum OperationType { OP_NONE = 0, OP_RESIZE = 1, OP_MOVE = 2 };
    enum State { STATE_NEW = 0, STATE_PRESENT = 1, STATE_DELETED = 2 };

    explicit GraphicsItemBase(bool movable);
    virtual ~GraphicsItemBase();
    GraphicsItemBase(const GraphicsItemBase&) = delete;
    GraphicsItemBase& operator=(const GraphicsItemBase&) = delete;

    virtual void init();
    virtual QGraphicsItem* getQGraphicsItem() const = 0;
    // The Qt item's own bounding rectangle, grown for the handles.
    virtual QRectF privateBoundingRect() const = 0;
    virtual void privatePrepareGeometryChange() = 0;
    // Takes a snapshot of the item unless it equals the last one.
    virtual void recordAction() = 0;
    // Applies a record; the base shows or hides the item.
    virtual void playbackAction(BaseSerializationData* record);
    // Whether the item shows anything on its area (by default: whether it is
    // visible). An area on which nothing shows may move and resize again.
    virtual bool showsOnArea() const;
    // What an item that annotations are drawn on (the capture area) offers
    // them: the rectangle they stay inside, in its own coordinates (by
    // default the Qt item's bounding rectangle), and a call each time one of
    // them is shown, hidden or restored (nothing by default).
    virtual QRectF annotationBounds() const;
    virtual void annotationsChanged() {}

    // One trace line with the item prefix; the format is ours, values are arguments.
    void logItem(const char* format, ...) const VORLA_PRINTF(2, 3);

    QRectF getMoveBounds() const;
    void resizeBoundingRect();
    QRectF boundMoveRect(QRectF rect) const;
    void moveAction(const QPointF& offset, bool clamp);
    // Arrow-key nudge by the key's repeat count, one undo step each.
    void keyPressEvent(QKeyEvent* event, bool clamp);
    void setActive(bool movable);

    BaseSerializationData* lastRecord() const;
    void recordCreation();
    void addAction(RecordPtr record);
    void undo();
    void redo();
    void markDeleted();
    void removeFromScene();
    void clearAllRedo();
    void trimUndo(int n);

    std::size_t undoRecordCount() const { return m_undoList.size(); }
    std::size_t redoRecordCount() const { return m_redoList.size(); }
    int itemType() const { return getQGraphicsItem()->type(); }

    static QPainterPath shapeFromPath(const QPainterPath& path, const QPen& pen);
    static bool isNearPoint(const QPointF& a, const QPointF& b);
    // Positions of records and caches compare within 1e-12.
    static bool samePoint(const QPointF& a, const QPointF& b);

    int m_operationType = OP_NONE;
    int m_state = STATE_NEW;
    QPointF m_point;             // cursor at the press and at each resize move
    bool m_bMovable;
    bool m_bShowHandles = true;  // cleared by the scene before a save
    QPointF m_lastPos;
    QRectF m_lastRect;
    QRectF m_boundingRect;

protected:
    // The clipped bounding rectangle, brought up to date: what every
    // annotation's boundingRect() answers.
    QRectF refreshedBoundingRect() const;
    // The annotations' recordAction(): the snapshot is added unless it equals
    // the last one (Snapshot::sameAs); the first one follows the creation
    // record. A `traced` item writes a trace line for each of the three cases.
    template <class Snapshot>
    void recordSnapshot(std::unique_ptr<Snapshot> snapshot, bool traced);
    // The annotations' playbackAction(): a present snapshot is put back by
    // `restore`, then the item is shown or hidden and its area told.
    template <class Snapshot, class Restore>
    void replaySnapshot(BaseSerializationData* record, Restore restore);

    std::list<RecordPtr> m_undoList;  // oldest first; the last is the current state
    std::list<RecordPtr> m_redoList;  // most recently undone last

private:
    // The parent (the capture area) frees or locks itself by what shows on it.
    void updateParentArea();
};

template <class Snapshot>
void GraphicsItemBase::recordSnapshot(std::unique_ptr<Snapshot> snapshot, bool traced)
{
    BaseSerializationData* last = lastRecord();
    if (!last) {
        if (traced)
            logItem("recordAction NULL\n");
        recordCreation();
    } else if (auto* previous = dynamic_cast<Snapshot*>(last)) {
        if (previous->sameAs(*snapshot)) {
            if (traced)
                logItem("recordAction same\n");
            return;
        }
    }
    if (traced)
        logItem("recordAction\n");
    addAction(std::move(snapshot));
}

template <class Snapshot, class Restore>
void GraphicsItemBase::replaySnapshot(BaseSerializationData* record, Restore restore)
{
    if (record->state == STATE_PRESENT) {
        if (auto* snapshot = dynamic_cast<Snapshot*>(record)) {
            restore(*snapshot);
            resizeBoundingRect();
        }
    }
    GraphicsItemBase::playbackAction(record);
    updateParentArea();
}

class GraphicsShapeItemBase : public GraphicsItemBase {
public:
    enum ResizeType {
        RESIZE_NONE = 0,
        RESIZE_TOP = 1,
        RESIZE_TOP_RIGHT = 2,
        RESIZE_RIGHT = 3,
        RESIZE_BOTTOM_RIGHT = 4,
        RESIZE_BOTTOM = 5,
        RESIZE_BOTTOM_LEFT = 6,
        RESIZE_LEFT = 7,
        RESIZE_TOP_LEFT = 8,
        RESIZE_ALL = 9,
    };

    GraphicsShapeItemBase(const QColor& color, int width, bool resizable, bool movable);

    void init() override;

    int hitTestHandle(const QRectF& rect, const QPointF& point) const;
    void setResizeAnchor(const QRectF& rect);
    QRectF resizeRect(const QRectF& source, bool keepRatio);
    void UpdateCursor();
    void setResizable(bool resizable);
    void setLineWidth(int width, bool record);
    void setColor(const QColor& color, bool record);

    // The handle table: where a handle lies on a rectangle, the cursor over it.
    static QPointF handlePoint(const QRectF& rect, int code);
    static Qt::CursorShape cursorForHandle(int code);

    int resizeType = RESIZE_NONE;
    QPointF m_anchor;
    QColor m_color;
    int m_nLineWidth;
    bool m_bResizable;

protected:
    // The end of a release on a drawn shape: a new drawing `tooSmall` to keep
    // leaves the scene and false is returned (the caller destroys it after
    // the event); otherwise the item is present and records the gesture.
    bool keepAfterRelease(bool tooSmall);

    QPen currentPen() const;
    void applyPen(const QPen& pen);
};

#endif
