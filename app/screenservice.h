// The tray application: icon and menu, the capture hot key, URL commands,
// dialogs, and captures until "Quit".
#ifndef VORLA_APP_SCREENSERVICE_H
#define VORLA_APP_SCREENSERVICE_H

#include "app/nabbitplugin.h"

#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>

class AboutDialog;
class HotkeyManager;
class QAction;
class SettingDialog;
class SplashDialog;

// The product's web host in the halvanevorla: URL commands.
extern const char* const kUrlCommandHost;

class ScreenService : public NabbitPlugin {
    Q_OBJECT
public:
    ScreenService(int& argc, char** argv);
    ~ScreenService() override;

    int main(int argc, char** argv) override;
    bool Capture(int mode);
    QRect getSystemTrayIconRect() const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Whether the first delayAction() has run to its end.
    static bool started();

public slots:
    void OnCapture();
    // While the shortcut field records (hold true) the capture hot key is
    // released, so that pressing it records it; afterwards the stored one
    // is taken again.
    void holdCaptureHotKey(bool hold);

private slots:
    void OnSetting();
    void ShowAboutDialog();
    void RegisterStartCaptureHotKey(const QString& oldHotkey, const QString& newHotkey);
    void activeWindow();
    void openTrayIconMenu(QSystemTrayIcon::ActivationReason reason);
    void openUpdateDialog();
    void delayAction();

private:
    void buildTrayIcon();
    void prepareCaptureWindow();
    void handleUrlCommand(const QString& url);
    void openWaitingUpdatePrompt();

    QAction* m_pCaptureAction = nullptr;
    QSystemTrayIcon* m_pTrayIcon = nullptr;
    AboutDialog* m_pAboutDialog = nullptr;
    SettingDialog* m_pSettingDialog = nullptr;
    HotkeyManager* m_pHotkeyManager = nullptr;
    QString m_openingUrl;
    bool m_bUpdatePromptOpen = false;
    bool m_bHotkeyHeld = false;
    // An update prompt due while the start-up splash may still show comes
    // once it has gone.
    QPointer<SplashDialog> m_pSplash;
    bool m_bUpdatePromptWaiting = false;
    QString m_cancelledUpdateVersion;  // not prompted again in this run
};

// The callback of the hot key and of the reopen request.
void onHotKey(void* userData);

#endif
