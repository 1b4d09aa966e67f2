// The one settings window: the preferences of the tray menu, and on the
// first run the welcome dialog that ends with a Start button. Every control
// writes into Setting at once; closing applies the plug-in choice and the
// login item.
#ifndef VORLA_APP_SETTINGDIALOG_H
#define VORLA_APP_SETTINGDIALOG_H

#include <QDialog>
#include <QKeySequence>
#include <QPoint>

class KeySequenceEdit;
class ScreenService;
class Setting;

class SettingDialog : public QDialog {
    Q_OBJECT
public:
    SettingDialog(Setting* setting, ScreenService* service, QWidget* parent = nullptr);

    // Sizes, places and shows the dialog.
    void showDialog();
    // Welcome mode: the stored first run and no welcome closed in this process.
    bool isWelcomeMode() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void OnSetHotKey(const QKeySequence& keySequence);
    void setCapture();
    void openInstallPlugin(bool);
    void openUnInstallPlugin(bool);

private:
    void preferenceTitle();
    void welcomeTitle();
    void settingBody();
    void flyToTray();

    KeySequenceEdit* m_pHotkeyEdit = nullptr;
    Setting* m_pSetting;
    ScreenService* m_pService;
    QPoint m_savedPos;
    bool m_bCaptureAfterClose = false;
};

#endif
