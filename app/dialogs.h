// The tray application's dialogs: preferences and welcome, about box,
// update prompt and splash. These are plain placeholders for now: each shows
// a short text and logs; the full dialogs replace them.
#ifndef VORLA_APP_DIALOGS_H
#define VORLA_APP_DIALOGS_H

#include <QDialog>

class ScreenService;
class Setting;

class SettingDialog : public QDialog {
public:
    SettingDialog(Setting* setting, ScreenService* service);
    void showDialog();

private:
    Setting* m_pSetting;
};

class AboutDialog : public QDialog {
public:
    explicit AboutDialog(Setting* setting);
    void showWithUpdateCheck();

private:
    Setting* m_pSetting;
};

class UpdateDialog : public QDialog {
public:
    explicit UpdateDialog(Setting* setting);
    void runModal();

private:
    Setting* m_pSetting;
};

class SplashDialog : public QDialog {
public:
    SplashDialog(Setting* setting, ScreenService* service);
};

#endif
