#include "editor/items/textitem.h"

#include "editor/items/itemscene.h"

#include <QCursor>
#include <QFocusEvent>
#include <QFont>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTextCursor>
#include <QTextDocument>

namespace {
constexpr double kDocumentMargin = 4;
}  // namespace

TextItem::TextItem(const QColor& color, int pixelSize, QGraphicsItem* parent)
    : QGraphicsTextItem(parent), GraphicsItemBase(true), m_textColor(color), m_nPixelSize(pixelSize)
{
    GraphicsItemBase::init();
    setDefaultTextColor(m_textColor);
    QFont f = font();
    f.setPixelSize(m_nPixelSize);
    setFont(f);
    document()->setDocumentMargin(kDocumentMargin);
    // Undo belongs to the capture: the text box's own would take the typed
    // text away in one step, which no capture step brings back.
    document()->setUndoRedoEnabled(false);
}

QGraphicsItem* TextItem::getQGraphicsItem() const
{
    return const_cast<TextItem*>(this);
}

QRectF TextItem::privateBoundingRect() const
{
    return QGraphicsTextItem::boundingRect().adjusted(-4, -4, 4, 4);
}

void TextItem::privatePrepareGeometryChange()
{
    prepareGeometryChange();
}

QRectF TextItem::boundingRect() const
{
    return refreshedBoundingRect();
}

QPainterPath TextItem::shape() const
{
    if (isBlank())
        return QPainterPath();
    return QGraphicsTextItem::shape();
}

bool TextItem::contains(const QPointF& point) const
{
    return !isBlank() && QGraphicsTextItem::contains(point);
}

bool TextItem::isBlank() const
{
    return !isEditing() && document()->isEmpty();
}

bool TextItem::showsOnArea() const
{
    return isVisible() && !isBlank();
}

bool TextItem::isEditing() const
{
    const Qt::TextInteractionFlags editing =
        Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable;
    return (textInteractionFlags() & editing) != 0;
}

bool TextItem::takesTyping() const
{
    return (textInteractionFlags() & Qt::TextEditorInteraction) == Qt::TextEditorInteraction;
}

void TextItem::tellScene(bool editing)
{
    // The scene lowers its window while text is typed. An item that is no
    // longer on a capture scene (its focus may end while the scene takes
    // its items away) has nobody to tell.
    if (ItemScene* itemScene = ItemScene::of(this))
        itemScene->setTextEditing(editing);
}

void TextItem::startDrawingAt(const QPointF& p)
{
    setPos(p);
    setEditing(true);
}

void TextItem::setEditing(bool editing)
{
    if (editing) {
        setTextInteractionFlags(Qt::TextEditorInteraction);
        m_bShowFrame = true;
        setCursor(Qt::IBeamCursor);
        setSelected(true);
        setFocus(Qt::OtherFocusReason);
    } else {
        setTextInteractionFlags(Qt::NoTextInteraction);
        // Qt drops the flag with the interaction; the item stays focusable
        // so that a click gives it the arrow keys.
        setFlag(QGraphicsItem::ItemIsFocusable, true);
        m_bShowFrame = false;
        QTextCursor cursor = textCursor();
        cursor.clearSelection();
        setTextCursor(cursor);
    }
    tellScene(editing);
}

void TextItem::setPixelSize(int size, bool record)
{
    if (size == m_nPixelSize)
        return;
    m_nPixelSize = size;
    QFont f = font();
    f.setPixelSize(size);
    setFont(f);
    // A replayed step leaves the keyboard where it is: an undo that put the
    // text into editing would hand the next Ctrl+Z to the text.
    if (record)
        setEditing(true);
    update();
    if (record)
        recordAction();
}

void TextItem::setTextColor(const QColor& color, bool record)
{
    if (color == m_textColor)
        return;
    m_textColor = color;
    setDefaultTextColor(color);
    update();
    if (record)
        recordAction();
}

void TextItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    if (m_boundingRect.width() == 0 || m_boundingRect.height() == 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Qt's own dashed selection frame is never drawn.
    QStyleOptionGraphicsItem plain(*option);
    plain.state = QStyle::State_None;
    QGraphicsTextItem::paint(painter, &plain, widget);
    const bool selectedNow = (option->state & QStyle::State_Selected) != 0;
    const QSizeF doc = document()->size();
    logger.Debug("TextItem::paint [%f,%f] [%d,%d,%d]\n", doc.width(), doc.height(),
                 m_bShowFrame ? 1 : 0, isEditing() ? 1 : 0, selectedNow ? 1 : 0);
    if (m_bShowHandles && (m_bShowFrame || isEditing() || selectedNow)) {
        painter->save();
        QColor faint = m_frameColor;
        faint.setAlphaF(0.5);
        painter->setPen(QPen(faint, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(boundingRect().adjusted(2, 2, -2, -2));
        painter->restore();
    }
}

void TextItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsTextItem::mousePressEvent(event);
    if (m_state == STATE_PRESENT) {
        m_operationType = OP_MOVE;
        if (!isEditing()) {
            setCursor(Qt::ClosedHandCursor);
            m_point = mapFromScene(event->scenePos());
        }
    }
    logItem("mousePressEvent, m_operationType[%d]\n", m_operationType);
    if (m_state != STATE_NEW)
        emit selected(MODE_TEXT, m_textColor, m_nPixelSize);
}

void TextItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_operationType == OP_MOVE && !isEditing()) {
        logItem("TextItem::mouseMoveEvent [%d]\n", 1);
        // From the scene position, as the shapes do: back-to-back moves
        // may carry an item position from before the last move.
        moveAction(mapFromScene(event->scenePos()) - m_point, false);
        update();
        return;
    }
    // In edit mode a drag selects text.
    QGraphicsTextItem::mouseMoveEvent(event);
}

void TextItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    logItem("mouseReleaseEvent\n");
    QGraphicsTextItem::mouseReleaseEvent(event);
    m_operationType = OP_NONE;
    m_state = STATE_PRESENT;
    recordAction();
}

void TextItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    setEditing(true);
    QGraphicsTextItem::mouseDoubleClickEvent(event);
}

void TextItem::keyPressEvent(QKeyEvent* event)
{
    logItem("TextItem::keyPressEvent [%d][%d]\n", m_operationType, isEditing() ? 0 : 1);
    QGraphicsTextItem::keyPressEvent(event);
    if (hasFocus() && takesTyping()) {
        // Typing never adds a step; it only makes the item present.
        m_operationType = OP_NONE;
        m_state = STATE_PRESENT;
        recordAction();
    } else if (m_operationType == OP_NONE && !isEditing()) {
        GraphicsItemBase::keyPressEvent(event, false);
    }
}

void TextItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    QGraphicsTextItem::hoverMoveEvent(event);
    m_bShowFrame = true;
    setCursor(isEditing() ? Qt::IBeamCursor : Qt::OpenHandCursor);
    update();
}

void TextItem::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    m_bShowFrame = false;
    QGraphicsTextItem::hoverLeaveEvent(event);
    update();
}

void TextItem::focusInEvent(QFocusEvent* event)
{
    logItem("focusInEvent [%d][%d] [%d,%d]\n", m_state, int(toPlainText().size()),
            hasFocus() ? 1 : 0, isSelected() ? 1 : 0);
    QGraphicsTextItem::focusInEvent(event);
}

void TextItem::focusOutEvent(QFocusEvent* event)
{
    if (event->reason() == Qt::PopupFocusReason) {
        // A popup (the tool bar's size list, the text's own menu) borrows
        // the keyboard and gives it back: editing goes on, and the capture
        // window is not raised over the popup.
        QGraphicsTextItem::focusOutEvent(event);
        return;
    }
    setEditing(false);
    logItem("focusOutEvent [%d][%d] [%d,%d,%d]\n", m_state, int(toPlainText().size()),
            hasFocus() ? 1 : 0, isSelected() ? 1 : 0, isEditing() ? 1 : 0);
    // Hidden by an undo step while edited, an empty text is that step's, not
    // a deletion of its own.
    if (toPlainText().isEmpty() && isVisible())
        dropWhenEmpty();
    QGraphicsTextItem::focusOutEvent(event);
}

void TextItem::dropWhenEmpty()
{
    if (m_state != STATE_NEW) {
        markDeleted();
        return;
    }
    // Never recorded: it goes from the scene. The focus may end while the
    // scene itself is taking its items away, so the removal waits until
    // that has finished; an item deleted meanwhile takes the call with it.
    hide();
    QMetaObject::invokeMethod(
        this,
        [this] {
            removeFromScene();
            deleteLater();
        },
        Qt::QueuedConnection);
}

QVariant TextItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == QGraphicsItem::ItemSelectedHasChanged)
        emit selectedChange(this);
    return value;
}

bool TextItem::sceneEvent(QEvent* event)
{
    // Ctrl+Z and Ctrl+Shift+Z stay the capture window's while a text is
    // edited: the text control would otherwise claim them.
    const QEvent::Type t = event->type();
    if (t == QEvent::ShortcutOverride || t == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)) {
            event->ignore();
            return false;
        }
    }
    return QGraphicsTextItem::sceneEvent(event);
}

bool TextItem::SerializationData::sameAs(const SerializationData& other) const
{
    return color == other.color && pixelSize == other.pixelSize && samePoint(pos, other.pos);
}

void TextItem::recordAction()
{
    auto record = std::make_unique<SerializationData>();
    record->text = toPlainText();
    record->color = m_textColor;
    record->pixelSize = m_nPixelSize;
    record->pos = pos();
    recordSnapshot(std::move(record), true);
}

void TextItem::playbackAction(BaseSerializationData* record)
{
    replaySnapshot<SerializationData>(record, [this](const SerializationData& snapshot) {
        setTextColor(snapshot.color, false);
        setPixelSize(snapshot.pixelSize, false);
        setPos(snapshot.pos);
    });
}
