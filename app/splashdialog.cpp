/*
 * Shows the picture as the window's background brush and animates the window when it closes.
 * createBody() loads the picture before the size is fixed, so resizeEvent() has something to
 * scale; closeEvent() then changes the geometry step by step, and each new size scales the picture
 * again.
 */
#include "app/splashdialog.h"

#include "app/dialogparts.h"
#include "app/screenservice.h"
#include "shell/setting.h"

#include <QCloseEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>

SplashDialog::SplashDialog(Setting* setting, ScreenService* service, QWidget* parent)
    : QWidget(parent), m_pSetting(setting), m_pService(service)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    createBody();
    setFixedSize(480, 270);
    const QRect desktop = screen()->virtualGeometry();
    move((desktop.width() - 480) / 2, (desktop.height() - 270) / 2);
}

void SplashDialog::createBody()
{
    m_picture.load(QStringLiteral(":/Resources/splash.png"));
    m_pVersion = new QLabel(QStringLiteral("<div style=\"font-size:11px;color:#777777;\">Version ") +
                                kAppVersion + QStringLiteral("</div>"),
                            this);
    m_pVersion->move(230, 150);
}

void SplashDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_picture.isNull())
        return;
    // The picture always fills the window, also while it shrinks.
    QPalette p = palette();
    p.setBrush(QPalette::All, backgroundRole(),
               QBrush(m_picture.scaled(event->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    setPalette(p);
}

void SplashDialog::closeEvent(QCloseEvent* event)
{
    // The label sits at a fixed point and would not shrink with the picture.
    m_pVersion->hide();
    const QRect tray = m_pService->getSystemTrayIconRect();
    const QRect start = geometry();
    // Lifts the lower bound of 480 by 270 that setFixedSize() left, so that the window can become
    // as small as the icon.
    setMinimumSize(tray.width(), tray.height());
    for (int i = 0; i < kFlySteps; ++i) {
        setGeometry(flyStepGeometry(start, tray, i));
        setWindowOpacity(flyStepOpacity(i));
        runFlyStepPause();
    }
    QWidget::closeEvent(event);
}
