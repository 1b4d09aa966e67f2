// The capture window.
#ifndef VORLA_EDITOR_SCREENSHOT_H
#define VORLA_EDITOR_SCREENSHOT_H

#include <QGraphicsView>

class Setting;

class Screenshot : public QGraphicsView {
    Q_OBJECT
public:
    explicit Screenshot(Setting* setting);
    ~Screenshot() override;

    // Runs one capture to its end; false at once while one is running.
    bool startCapture(int grabType);

    bool m_bSaved = false;

private:
    Setting* m_pSetting;
    bool m_bCapturing = false;
};

// Asks the user to bring the window to capture to the front.
bool showCapturePrompt();

#endif
