/*
 * Stateless helpers for building dialog parts and for animating a window towards the tray. For the
 * animation, flyStepGeometry() and flyStepOpacity() compute one step from its number alone,
 * without relying on earlier steps, and runFlyStepPause() fills the time between steps.
 */
#include "app/dialogparts.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

QGridLayout* addHeaderPanel(QWidget* dialog, QBoxLayout* layout)
{
    auto* panel = new QWidget(dialog);
    layout->addWidget(panel, 0);
    // A plain child widget does not paint its palette background unless this is set. The panel
    // takes its background role from the dialog, so the brush is set for that role.
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setBrush(QPalette::All, dialog->backgroundRole(),
                     QBrush(QPixmap(QStringLiteral(":/Resources/bg_about.png"))));
    panel->setPalette(palette);
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* grid = new QGridLayout(panel);
    grid->setColumnMinimumWidth(1, 427);
    grid->setRowMinimumHeight(0, 57);
    grid->setRowMinimumHeight(1, 37);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(5);
    grid->setHorizontalSpacing(15);
    grid->addWidget(makePictureLabel(panel, QStringLiteral(":/Resources/icon.png"), 76), 0, 0, 2, 1,
                    Qt::AlignRight);
    return grid;
}

QLabel* makeHeaderLabel(QWidget* parent, const QString& html)
{
    auto* label = new QLabel(html, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

QLabel* makePictureLabel(QWidget* parent, const QString& resource, int side)
{
    auto* label = new QLabel(parent);
    const QPixmap picture(resource);
    // A picture that fails to load leaves an empty label of the full size. Proportions are kept:
    // 100 x 50 at side 76 becomes 76 x 38.
    if (!picture.isNull())
        label->setPixmap(picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label->setFixedSize(side, side);
    return label;
}

void hideLayoutWidgets(QLayout* layout)
{
    if (!layout)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget())
            widget->hide();
        // layout() is null for widgets and spacers, and the null test above ends the descent
        // there.
        hideLayoutWidgets(item->layout());
    }
}

QRect flyStepGeometry(const QRect& from, const QRect& to, int step)
{
    const int last = kFlySteps - 1;
    const int dx = to.left() - from.left(), dy = to.top() - from.top();
    const int dw = to.width() - from.width(), dh = to.height() - from.height();
    // Integer quotients truncate toward zero, as the path is defined.
    return QRect(from.left() + step * dx / last, from.top() + step * dy / last,
                 from.width() + step * dw / last, from.height() + step * dh / last);
}

double flyStepOpacity(int step)
{
    const int last = kFlySteps - 1;
    // The fade starts slowly and speeds up: about 0.89 at step 5 and 0.56 at step 10.
    return 1.0 - double(step * step) / double(last * last);
}

void runFlyStepPause()
{
    QElapsedTimer timer;
    timer.start();
    // Events are handled at least once, and their handlers may change or close windows before this
    // returns.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } while (timer.elapsed() < 4);
}
