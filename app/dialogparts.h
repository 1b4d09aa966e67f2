// Pieces the dialogs share: the blue header band with the application icon,
// the picture labels, and the fly-to-tray close of the welcome dialog and
// the splash.
#ifndef VORLA_APP_DIALOGPARTS_H
#define VORLA_APP_DIALOGPARTS_H

#include <QRect>
#include <QString>

#include <functional>

class QBoxLayout;
class QGridLayout;
class QLabel;
class QLayout;
class QWidget;

// The header band: a panel added to `layout` (stretch 0) with the picture
// ":/Resources/bg_about.png" as its background and a grid whose row 0 and 1,
// column 0 hold the application icon. The caller adds the title labels to
// the returned grid in column 1.
QGridLayout* addHeaderPanel(QWidget* dialog, QBoxLayout* layout);

// A label with the rich text `html`, left aligned and vertically centred,
// with a fixed size policy.
QLabel* makeHeaderLabel(QWidget* parent, const QString& html);

// A label showing the picture `resource` at `side` x `side`, fixed size.
QLabel* makePictureLabel(QWidget* parent, const QString& resource, int side);

// Hides the widget of every item of `layout`, descending into sub-layouts.
void hideLayoutWidgets(QLayout* layout);

// The fly-to-tray path: 16 steps from the window's geometry `from` onto the
// tray icon's rectangle `to`; step 15 lands exactly on `to`.
constexpr int kFlySteps = 16;
QRect flyStepGeometry(const QRect& from, const QRect& to, int step);
// The window's opacity at a step: 1 at step 0, 0 at step 15.
double flyStepOpacity(int step);
// Lets the event loop run for at least 4 ms: one step of the path.
void runFlyStepPause();

#endif
