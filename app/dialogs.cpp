/*
 * Small dialogs that each fill themselves with one text label in the constructor and use the
 * Setting for their texts and update calls.
 */
#include "app/dialogs.h"

#include "base/logger.h"
#include "shell/setting.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

void addText(QDialog* dialog, const QString& text)
{
    // Installs itself as the dialog's layout; a widget holds only one, so call this once per
    // dialog.
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(text, dialog));
}

}  // namespace

SettingDialog::SettingDialog(Setting* setting, ScreenService*) : m_pSetting(setting)
{
    setWindowTitle(tr("Preferences"));
    addText(this, m_pSetting->isFirstRun() ? tr("Welcome to Vorla") : tr("Preferences"));
}

void SettingDialog::showDialog()
{
    logger.Debug("SettingDialog::showDialog\n");
    show();
}

AboutDialog::AboutDialog(Setting* setting) : m_pSetting(setting)
{
    setWindowTitle(tr("About"));
    addText(this, QString("Vorla %1 (%2)").arg(kAppVersion, kBuildNumber));
}

void AboutDialog::showWithUpdateCheck()
{
    logger.Debug("AboutDialog::showWithUpdateCheck\n");
    show();
    m_pSetting->checkUpdate(false);
}

UpdateDialog::UpdateDialog(Setting* setting) : m_pSetting(setting)
{
    setWindowTitle(tr("Update"));
    // Read once here, so a version announced later does not change the text.
    addText(this, m_pSetting->announcedVersion());
}

void UpdateDialog::runModal()
{
    logger.Debug("UpdateDialog::runModal\n");
    // Recorded before exec(), which returns only when the dialog closes.
    m_pSetting->setLastShowUpdateVersion();
    exec();
}

SplashDialog::SplashDialog(Setting*, ScreenService*)
{
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    addText(this, "Vorla");
}
