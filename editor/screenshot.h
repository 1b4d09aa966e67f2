// The capture window: a full-screen view over the frozen, darkened desktop
// that runs one capture scene per capture and saves the chosen area.
#ifndef VORLA_EDITOR_SCREENSHOT_H
#define VORLA_EDITOR_SCREENSHOT_H

#include "editor/capturesave.h"
#include "editor/captureview.h"
#include "platform/qt/screengrab.h"
#include "platform/qt/soundplayer.h"

#include <QCursor>
#include <QImage>
#include <QTimer>

#include <memory>

class DiagramScene;
class QEventLoop;
class QShortcut;
class Setting;

class Screenshot : public CaptureView {
    Q_OBJECT
public:
    explicit Screenshot(Setting* setting);
    ~Screenshot() override;

    // Runs one capture to its end; false at once while one is running.
    bool startCapture(int grabType);
    // Makes ahead, while nothing else is going on, what a capture would
    // otherwise make on its way to the screen the first time: the native
    // window with its capture flags, the tool bar and the size label.
    void prepareAhead();

    const QImage& frozenImage() const override { return m_frozenImage; }
    Setting* setting() const override { return m_pSetting; }
    int desktopWidth() const override { return m_nWidth; }
    int desktopHeight() const override { return m_nHeight; }
    Toolbar* sharedToolbar() override;
    InfoBar* sharedInfoBar() override;

    bool isCapturing() const { return m_bCapturing; }
    // True from a capture until the tray has been idle for a while: the
    // frame's memory and the window's frame buffer are kept for the next
    // capture until then.
    bool holdsCaptureMemory() const;
    DiagramScene* currentScene() const { return m_pScene; }
    // Tests answer the folder dialog and see the clipboard themselves.
    void setSaveHooks(const CaptureSaveHooks& hooks) { m_hooks = hooks; }
    const CaptureSaveResult& lastSave() const { return m_lastSave; }
    // A save request's PNG is being made for the save that follows it.
    bool encodingAhead() const { return m_saveEncoding != nullptr; }

    bool m_bSaved = false;

public slots:
    bool close() override;
    void OnSaveScreenshot();
    void prepareForSaveScreenshot() override;
    void activeWindow();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;

private:
    void freezeDesktop();
    void raiseToCaptureLevel();
    void releaseFrame();
    void releaseIdleMemory();
    void initScene(int grabType);
    void runEventLoop();
    void releaseScene();
    void finishCapture();
    QRectF areaSceneRect() const;
    QRect opaqueAreaRect() const;
    QImage grabSelection() const;
    CaptureSaveHooks defaultHooks();
    void playSound();

    QShortcut* m_escShortcut;
    QShortcut* m_undoShortcut;
    QShortcut* m_redoShortcut;
    Setting* m_pSetting;
    SoundPlayer m_sound;
    Toolbar* m_pToolbar = nullptr;  // children of the window, made once
    InfoBar* m_pInfoBar = nullptr;
    DiagramScene* m_pScene = nullptr;
    int m_nWidth;
    int m_nHeight;
    QEventLoop* m_pEventLoop = nullptr;
    QCursor m_cursor;
    QImage m_frozenImage;
    platform::ScreenGrabber m_grabber;
    QTimer m_idleRelease;
    bool m_bCapturing = false;
    // Each capture has its own number; a save timer acts only for its own.
    unsigned m_captureSerial = 0;
    bool m_bSavePending = false;
    // The scene's window list and panels are still to be made once the
    // first frame of this capture is painted.
    bool m_bSetupPending = false;
    CaptureSaveHooks m_hooks;
    CaptureSaveResult m_lastSave;
    // The picture of a requested save, encoding while the window is
    // repainted and hidden; dropped when the capture ends unsaved.
    std::unique_ptr<PngEncodeJob> m_saveEncoding;
};

// Asks the user to bring the window to capture to the front.
bool showCapturePrompt();

// The whole virtual desktop, each screen grabbed and put at its place;
// through `grabber`'s shared memory when it can.
QImage grabDesktop(platform::ScreenGrabber* grabber = nullptr);

#endif
