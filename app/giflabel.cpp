/*
 * Runs the turning picture as a chain of single-shot timers: showEvent() starts it, and each
 * running() call advances the angle, repaints and arms the next step. hideEvent() only clears
 * m_bRunning, which the next step sees and stops.
 */
#include "app/giflabel.h"

#include "base/logger.h"

#include <QPainter>
#include <QTimer>

GifLabel::GifLabel(QWidget* parent, Qt::WindowFlags f) : QLabel(parent, f)
{
    loadImage();
}

GifLabel::GifLabel(const QString& text, QWidget* parent, Qt::WindowFlags f) : QLabel(text, parent, f)
{
    loadImage();
}

void GifLabel::loadImage()
{
    m_image.load(QStringLiteral(":/Resources/icon_loading.png"));
    m_angle = 0;
    m_bRunning = false;
}

void GifLabel::running()
{
    m_bStepPending = false;
    if (!m_bRunning) {
        logger.Debug("GifLabel::running [%d,%d]\n", testAttribute(Qt::WA_WState_Visible) ? 1 : 0, 0);
        return;
    }
    // Wraps from 350 to 0, so a full turn takes 36 steps.
    m_angle = (m_angle + 10) % 360;
    repaint();
    QTimer::singleShot(25, this, &GifLabel::running);
    m_bStepPending = true;
}

void GifLabel::showEvent(QShowEvent* event)
{
    if (!m_bRunning) {
        // Set before running() is called, which would otherwise return at once.
        m_bRunning = true;
        // Hidden and shown again before the pending step: that step goes
        // on, a second chain would turn the picture twice as fast.
        if (!m_bStepPending)
            running();
    }
    QWidget::showEvent(event);
}

void GifLabel::hideEvent(QHideEvent* event)
{
    m_bRunning = false;  // the pending step ends the chain
    QWidget::hideEvent(event);
}

void GifLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    // Half the width serves both axes, so the picture turns about its centre only if it is square.
    const int h = m_image.width() / 2;
    painter.translate(h, h);
    painter.rotate(m_angle);
    painter.translate(-h, -h);
    painter.drawImage(0, 0, m_image);
    painter.restore();
}

QSize GifLabel::sizeHint() const
{
    // The height is fixed at 18 whatever the font; only the width follows the text.
    return QSize(QLabel::sizeHint().width(), 18);
}
