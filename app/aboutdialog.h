// The about box: the product header with version and build number, and an
// update section that checks for a newer version each time the box opens.
#ifndef VORLA_APP_ABOUTDIALOG_H
#define VORLA_APP_ABOUTDIALOG_H

#include <QDialog>

class GifLabel;
class QBoxLayout;
class QLabel;
class QPushButton;
class Setting;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    enum State { Checking = 0, NewerVersion = 1, UpToDate = 2, NoInformation = 3 };

    explicit AboutDialog(Setting* setting, QWidget* parent = nullptr);

    // Resets to "checking", starts an update check and shows the box.
    void showWithUpdateCheck();
    int state() const { return m_nState; }

private slots:
    void hasLaterVersion();
    void updateProcess();
    void updateBody();

private:
    void createBody();
    void createHeader(QBoxLayout* layout);
    void createUpdatePanel(QBoxLayout* layout);

    Setting* m_pSetting;
    GifLabel* m_pBusy = nullptr;
    QLabel* m_pUpToDate = nullptr;
    QLabel* m_pNewVersion = nullptr;
    QPushButton* m_pUpdateNow = nullptr;
    QLabel* m_pUnavailable = nullptr;
    int m_nState = Checking;
};

#endif
