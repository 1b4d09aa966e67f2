// What the capture scene needs from the window that shows it: the frozen
// desktop, the preferences, the desktop size, and the close and save
// requests of the tool bar's buttons. The capture window implements it;
// tests give the scene a small view of their own.
#ifndef VORLA_EDITOR_CAPTUREVIEW_H
#define VORLA_EDITOR_CAPTUREVIEW_H

#include <QGraphicsView>
#include <QImage>

class InfoBar;
class Setting;
class Toolbar;

class CaptureView : public QGraphicsView {
    Q_OBJECT
public:
    explicit CaptureView(QWidget* parent = nullptr) : QGraphicsView(parent) {}

    // The whole desktop as grabbed at the start of the current capture.
    virtual const QImage& frozenImage() const = 0;
    virtual Setting* setting() const = 0;
    // The desktop size, taken once when the window is built.
    virtual int desktopWidth() const = 0;
    virtual int desktopHeight() const = 0;
    // The tool bar and size label kept by the window for every capture, or
    // null when each scene is to make its own.
    virtual Toolbar* sharedToolbar() { return nullptr; }
    virtual InfoBar* sharedInfoBar() { return nullptr; }

public slots:
    // Ends the capture (after a save, or without one).
    virtual bool close() = 0;
    // The save request: hide the panels, then save a moment later.
    virtual void prepareForSaveScreenshot() = 0;
};

#endif
