// The frameless picture with the version that the tray application shows
// for a second after start-up; closing shrinks it, fading, onto the tray icon.
#ifndef VORLA_APP_SPLASHDIALOG_H
#define VORLA_APP_SPLASHDIALOG_H

#include <QPixmap>
#include <QWidget>

class QLabel;
class ScreenService;
class Setting;

class SplashDialog : public QWidget {
    Q_OBJECT
public:
    SplashDialog(Setting* setting, ScreenService* service, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createBody();

    [[maybe_unused]] Setting* m_pSetting;  // kept with the other dialogs; not used
    ScreenService* m_pService;
    QPixmap m_picture;
    QLabel* m_pVersion = nullptr;
};

#endif
