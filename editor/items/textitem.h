// The text annotation: rich text in one colour and one pixel size, typed in
// place. It is in edit mode while it takes the keyboard; leaving edit mode
// with no text deletes it. Its records keep colour, size and position, never
// the typed text.
#ifndef VORLA_EDITOR_TEXTITEM_H
#define VORLA_EDITOR_TEXTITEM_H

#include "editor/items/graphicsitembase.h"

#include <QColor>
#include <QGraphicsTextItem>

class TextItem : public QGraphicsTextItem, public GraphicsItemBase {
    Q_OBJECT
public:
    struct SerializationData : BaseSerializationData {
        QString text;  // kept, but neither compared nor restored
        QColor color;
        int pixelSize = 0;
        QPointF pos;

        bool sameAs(const SerializationData& other) const;
    };

    TextItem(const QColor& color, int pixelSize, QGraphicsItem* parent);

    int type() const override { return ItemType::Text; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    bool contains(const QPointF& point) const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    QGraphicsItem* getQGraphicsItem() const override;
    QRectF privateBoundingRect() const override;
    void privatePrepareGeometryChange() override;
    void recordAction() override;
    void playbackAction(BaseSerializationData* record) override;
    bool showsOnArea() const override;

    // A new text at p (its parent's coordinates), in edit mode.
    void startDrawingAt(const QPointF& p);
    void setEditing(bool editing);
    // Any of the editing flags: the item takes the keyboard.
    bool isEditing() const;
    void setPixelSize(int size, bool record);
    void setTextColor(const QColor& color, bool record);

    QColor textColor() const { return m_textColor; }
    int pixelSize() const { return m_nPixelSize; }
    bool showsFrame() const { return m_bShowFrame; }

signals:
    void selectedChange(QGraphicsItem* item);
    void selected(Mode mode, const QColor& color, int nTextWidth);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    bool sceneEvent(QEvent* event) override;

private:
    // All three editing flags: typed keys edit the text.
    bool takesTyping() const;
    // Empty and not edited: nothing to draw, nothing to press on.
    bool isBlank() const;
    void tellScene(bool editing);
    void dropWhenEmpty();

    bool m_bShowFrame = false;
    QColor m_frameColor{182, 182, 182, 255};
    QColor m_textColor;
    int m_nPixelSize;
};

#endif
