// The scene of one capture: chooses the capture area (a picked window or a
// dragged rectangle), creates annotations on it with the tool bar's
// settings, keeps the capture's undo order across all items and places the
// tool bar and the size label beside the area.
#ifndef VORLA_EDITOR_DIAGRAMSCENE_H
#define VORLA_EDITOR_DIAGRAMSCENE_H

#include "editor/items/itemscene.h"

#include <QColor>
#include <QGraphicsScene>
#include <QImage>
#include <QPoint>

#include <list>
#include <memory>

class CaptureView;
class CImageItem;
class InfoBar;
class QuartzWrapper;
class Toolbar;
struct WindowInfo;

class DiagramScene : public QGraphicsScene, public ItemScene {
    Q_OBJECT
public:
    // `view` shows the scene and is its parent; grabType bit 0 allows
    // picking a window, bit 1 dragging a rectangle.
    DiagramScene(CaptureView* view, int grabType);
    ~DiagramScene() override;

    void pushUndo(GraphicsItemBase* item) override;
    QSizeF desktopSize() const override;
    void hidePanels();
    void prepareItemsForSave();
    // A save needs a chosen area of at least one pixel each way; a refusal is logged.
    bool canSave() const;
    Mode currentMode() const override;
    // The capture window sits at the normal level while a text is edited.
    void setTextEditing(bool editing) override;
    void reset();
    void removeAreaItem();
    bool highlightWindowAt(QPoint pos, bool wantImage, bool force);
    void deleteSelectedItems();

    // The window list and the panels are not needed for the first frame of
    // the capture: the window calls this once that frame is on the screen,
    // and each of them is also made on its first use, whichever comes first.
    void completeSetup();

    bool hasSelectedArea() const { return m_bHasSelectedArea; }
    CImageItem* areaItem() const { return m_pAreaItem; }
    Toolbar* toolbar();
    InfoBar* infoBar();
    CaptureView* view() const { return m_pView; }
    const QImage& sceneImage() const { return m_sceneImage; }
    std::size_t undoCount() const { return m_undoItems.size(); }
    std::size_t redoCount() const { return m_redoItems.size(); }
    bool panelsHidden() const { return m_bPanelsHidden; }

    // Drag lengths below this in either direction choose nothing.
    static constexpr int kDragThreshold = 3;

signals:
    void itemSelected(QGraphicsItem* item);

public slots:
    void setColor(QColor color);
    void setLineWidth(int lineWidth);
    void setTextSize(int fontSize);
    void undo();
    void redo();
    void adjustPositionToolbarAndInfobar();
    void clearSelectedMode();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void pickingMove(QGraphicsSceneMouseEvent* event);
    void pickingRelease(QGraphicsSceneMouseEvent* event);
    void finishRelease(QGraphicsSceneMouseEvent* event);
    void pressOnChosenArea(QGraphicsSceneMouseEvent* event);
    void takePress(QGraphicsItem* item, QGraphicsSceneMouseEvent* press);
    // The annotation of a tool mode, created on the area at p (area
    // coordinates); null for modes that create nothing here.
    GraphicsItemBase* createItem(Mode mode, const QPointF& p);
    void setAreaItem(CImageItem* item);
    CImageItem* makeWindowArea(const WindowInfo* window, bool semiTransparent);
    void placeInfoBar(const QRect& area, int screenWidth);
    void placeToolbar(const QRect& area, int screenWidth, int screenHeight);
    void logPress(QGraphicsSceneMouseEvent* event);
    void logMove(QGraphicsSceneMouseEvent* event);
    QuartzWrapper& windowList();
    void ensurePanels();

    std::list<GraphicsItemBase*> m_undoItems;
    std::list<GraphicsItemBase*> m_redoItems;
    int m_grabtype;
    CaptureView* m_pView;
    bool m_bPickWindow;
    bool m_bHasSelectedArea = false;
    bool m_bMousePressed = false;
    CImageItem* m_pAreaItem = nullptr;
    std::unique_ptr<QuartzWrapper> m_pQuartz;
    QImage m_sceneImage;
    QPoint m_pressPos;
    WindowInfo* m_pCurrentWindow = nullptr;
    Toolbar* m_pToolbar = nullptr;
    InfoBar* m_pInfoBar = nullptr;
    bool m_bPanelsHidden = false;
    bool m_bOwnPanels = false;  // made for this scene, not the view's
};

#endif
