#include "app/screenservice.h"

#include "app/aboutdialog.h"
#include "app/plugininstaller.h"
#include "app/settingdialog.h"
#include "app/splashdialog.h"
#include "app/updatedialog.h"
#include "base/logger.h"
#include "base/logtext.h"
#include "editor/screenshot.h"
#include "shell/desktopglue.h"
#include "shell/hotkeymanager.h"
#include "shell/setting.h"

#include <QAction>
#include <QCursor>
#include <QFileOpenEvent>
#include <QKeySequence>
#include <QMenu>
#include <QSessionManager>
#include <QTimer>
#include <QUrl>

const char* const kUrlCommandHost = "capture.halvane.com";

namespace {

// Stays false when delayAction() stops early for a plug-in URL; handleUrlCommand() relies on that
// to end the process.
bool s_bStarted = false;

// The four tests below compare the whole string, so a trailing slash or a query makes a URL match
// none of them.
QString commandUrl(const char* path)
{
    return QString("halvanevorla://") + kUrlCommandHost + path;
}

bool isInstallUrl(const QString& u) { return u == commandUrl("/installplugins"); }
bool isUninstallUrl(const QString& u) { return u == commandUrl("/uninstallplugins"); }
bool isCaptureUrl(const QString& u) { return u == commandUrl("/capturearea"); }
bool isInstallAndCaptureUrl(const QString& u) { return u == commandUrl("/installpluginsandcapturearea"); }

}  // namespace

// The cast is unchecked: userData must be the ScreenService pointer handed over with this
// callback, as buildTrayIcon's hot key and delayAction() do.
void onHotKey(void* userData)
{
    static_cast<ScreenService*>(userData)->Capture(-1);
}

bool ScreenService::started()
{
    return s_bStarted;
}

ScreenService::ScreenService(int& argc, char** argv)
    : NabbitPlugin(argc, argv), m_pHotkeyManager(new HotkeyManager)
{
    m_pSetting->isService = true;
    // At logout the session manager asks for the data first: save it, as a
    // session may end without the event loop ever returning.
    connect(this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        logger.Debug("ScreenService::commitDataRequest\n");
        m_pSetting->save();
    });
    if (!m_pSetting->isFirstRun() && m_pSetting->autoUpdate()) {
        connect(m_pSetting, &Setting::updateServerCallback, this, &ScreenService::openUpdateDialog);
        m_pSetting->checkUpdate(false);
    }
}

ScreenService::~ScreenService()
{
    // The dialogs are created without a parent widget, so nobody else deletes them. The tray icon
    // and the actions are children of this object and go with it.
    delete m_pSettingDialog;
    delete m_pAboutDialog;
    delete m_pHotkeyManager;
}

int ScreenService::main(int, char**)
{
    // Returns at once; the slot runs from the event loop. A FileOpen event that arrives within
    // these 100 ms has already set m_openingUrl when delayAction() looks at it.
    QTimer::singleShot(100, this, &ScreenService::delayAction);
    return 0;
}

bool ScreenService::Capture(int mode)
{
    logger.Debug("ScreenService::Capture[%d]\n", mode);
    if (!m_pScreenshot)
        m_pScreenshot = new Screenshot(m_pSetting);  // asked for before it was made ahead
    // -1 becomes 3, 0 becomes 2, and every other value becomes 1, so Capture(5) starts the same
    // grab as Capture(1).
    const int grabType = mode == -1 ? 3 : mode == 0 ? 2 : 1;
    return m_pScreenshot->startCapture(grabType);
}

void ScreenService::prepareCaptureWindow()
{
    // A capture asked for before this timer fired has already made the object; it is then reused,
    // not replaced.
    if (!m_pScreenshot)
        m_pScreenshot = new Screenshot(m_pSetting);
    m_pScreenshot->prepareAhead();
}

QRect ScreenService::getSystemTrayIconRect() const
{
    // Before buildTrayIcon() has run the answer is a null rectangle, with width and height 0.
    return m_pTrayIcon ? m_pTrayIcon->geometry() : QRect();
}

void ScreenService::OnCapture()
{
    Capture(-1);
}

void ScreenService::delayAction()
{
    if (isInstallUrl(m_openingUrl) || isUninstallUrl(m_openingUrl))
        return;
    if (!s_bStarted) {
        setQuitOnLastWindowClosed(false);
        buildTrayIcon();
        installReopenHandler(onHotKey, this);
        // Once the tray is up and idle, the capture window is made ahead:
        // the first capture then reaches the screen as soon as later ones.
        QTimer::singleShot(0, this, &ScreenService::prepareCaptureWindow);
        if (m_pSetting->isFirstRun()) {
            OnSetting();
            s_bStarted = true;
            return;
        }
    }
    if (!isCaptureUrl(m_openingUrl) && !isInstallAndCaptureUrl(m_openingUrl)) {
        auto* splash = new SplashDialog(m_pSetting, this);
        splash->setAttribute(Qt::WA_DeleteOnClose);
        splash->show();
        QTimer::singleShot(1000, splash, &QWidget::close);
        m_pSplash = splash;
        // Deleted once its close has run: the fly to the tray is over.
        connect(splash, &QObject::destroyed, this, &ScreenService::openWaitingUpdatePrompt);
    }
    s_bStarted = true;
    if (!m_pSplash)
        openWaitingUpdatePrompt();
}

void ScreenService::openWaitingUpdatePrompt()
{
    if (!m_bUpdatePromptWaiting)
        return;
    m_bUpdatePromptWaiting = false;
    // Not from inside the splash's deletion or the start-up step: the
    // prompt runs a modal loop.
    QTimer::singleShot(0, this, &ScreenService::openUpdateDialog);
}

void ScreenService::buildTrayIcon()
{
    m_pTrayIcon = new QSystemTrayIcon(QIcon(":/Resources/trayicon.png"), this);
    auto* menu = new QMenu;  // no parent: a context menu lives with the icon
    m_pCaptureAction = new QAction(QObject::tr("Capture"), this);
    auto* settingAction = new QAction(QObject::tr("Preferences..."), this);
    auto* aboutAction = new QAction(QObject::tr("About"), this);
    auto* quitAction = new QAction(QObject::tr("Quit"), this);
    menu->addAction(m_pCaptureAction);
    menu->addSeparator();
    menu->addAction(settingAction);
    menu->addAction(aboutAction);
    menu->addSeparator();
    menu->addAction(quitAction);

    // The empty old key means there is nothing to unbind. The capture action must exist by now, or
    // its menu entry would miss the shortcut.
    RegisterStartCaptureHotKey(QString(), m_pSetting->hotkey());

    connect(m_pCaptureAction, &QAction::triggered, this, &ScreenService::OnCapture);
    connect(m_pSetting, &Setting::HotkeyChange, this, &ScreenService::RegisterStartCaptureHotKey);
    connect(settingAction, &QAction::triggered, this, &ScreenService::OnSetting);
    connect(aboutAction, &QAction::triggered, this, &ScreenService::ShowAboutDialog);
    connect(quitAction, &QAction::triggered, this, &QCoreApplication::quit);

    m_pTrayIcon->setContextMenu(menu);
    m_pTrayIcon->show();
    connect(m_pTrayIcon, &QSystemTrayIcon::activated, this, &ScreenService::openTrayIconMenu);
    installTrayMenuObserver(m_pTrayIcon);
}

void ScreenService::RegisterStartCaptureHotKey(const QString& oldHotkey, const QString& newHotkey)
{
    logger.Debug("ScreenService::RegisterStartCaptureHotKey [%s][%s]\n", logText(oldHotkey.toUtf8().toStdString()).c_str(),
                 logText(newHotkey.toUtf8().toStdString()).c_str());
    if (!oldHotkey.isEmpty())
        m_pHotkeyManager->unbindAll();
    // A key recorded while the field holds the hot key is taken when it lets go.
    if (!newHotkey.isEmpty() && !m_bHotkeyHeld)
        m_pHotkeyManager->bind(newHotkey.toUtf8().constData(), onHotKey, this);
    if (m_pCaptureAction)
        m_pCaptureAction->setShortcut(QKeySequence(newHotkey));
}

void ScreenService::holdCaptureHotKey(bool hold)
{
    if (hold == m_bHotkeyHeld)
        return;
    m_bHotkeyHeld = hold;
    logger.Debug("ScreenService::holdCaptureHotKey [%d]\n", hold ? 1 : 0);
    if (hold) {
        m_pHotkeyManager->unbindAll();
        return;
    }
    // Only the tray binds the hot key; before it is built there is none to
    // take back.
    const QString hotkey = m_pSetting->hotkey();
    if (m_pCaptureAction && !hotkey.isEmpty())
        m_pHotkeyManager->bind(hotkey.toUtf8().constData(), onHotKey, this);
}

void ScreenService::openTrayIconMenu(QSystemTrayIcon::ActivationReason reason)
{
    const QRect r = getSystemTrayIconRect();
    logger.Debug("ScreenService::openTrayIconMenu [%d,%d,%d,%d]\n", r.left(), r.top(), r.width(), r.height());
    m_pTrayIcon->setIcon(QIcon(":/Resources/trayicon_pressed.png"));
    // Any click on the icon opens its menu. The tray shows it by itself only
    // for the context click; without a menu the pressed icon would stay.
    if (reason != QSystemTrayIcon::Context && m_pTrayIcon->contextMenu())
        m_pTrayIcon->contextMenu()->popup(QCursor::pos());
}

// Returns false for URLs too, so the event still travels on to its receiver.
bool ScreenService::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
        if (url.isEmpty())
            return false;
        // Carried out after this filter returns: a capture runs a nested
        // loop, and a filter installed meanwhile (the first delayAction()
        // adds one) would have Qt hand the same event to this filter again.
        const QString text = url.toString();
        // Stored now and not only in the queued call, so that a delayAction() running in between
        // already sees the URL.
        m_openingUrl = text;
        // The lambda holds its own copy of the text, so a second URL arriving before the first is
        // handled does not replace it.
        QMetaObject::invokeMethod(
            this, [this, text] { handleUrlCommand(text); }, Qt::QueuedConnection);
        return false;
    }
    return QObject::eventFilter(watched, event);
}

void ScreenService::handleUrlCommand(const QString& url)
{
    logger.Debug("ScreenService::handleUrlCommand [%s]\n", logText(url.toUtf8().toStdString()).c_str());
    m_openingUrl = url;
    const bool install = isInstallUrl(url) || isInstallAndCaptureUrl(url);
    if (install) {
        m_pSetting->setAutoInstallPlugin(true);
        installPlugins();
    }
    if (isUninstallUrl(url)) {
        m_pSetting->setAutoInstallPlugin(false);
        uninstallPlugins();
    }
    if ((isInstallUrl(url) || isUninstallUrl(url)) && !s_bStarted)
        QCoreApplication::quit();
    if ((isCaptureUrl(url) || isInstallAndCaptureUrl(url)) && !m_pSetting->isFirstRun())
        Capture(-1);
}

void ScreenService::OnSetting()
{
    QTimer::singleShot(100, this, &ScreenService::activeWindow);
    logger.Debug("ScreenService::OnSetting\n");
    if (m_pSettingDialog) {
        if (m_pSettingDialog->isVisible()) {
            m_pSettingDialog->showDialog();
            m_pSettingDialog->raise();
            return;
        }
        // A closed dialog is rebuilt rather than shown again, so its title and its controls match
        // the current settings.
        delete m_pSettingDialog;
        m_pSettingDialog = nullptr;
    }
    m_pSettingDialog = new SettingDialog(m_pSetting, this);
    m_pSettingDialog->showDialog();
    m_pSettingDialog->raise();
}

void ScreenService::ShowAboutDialog()
{
    QTimer::singleShot(100, this, &ScreenService::activeWindow);
    // Made on first use and kept, unlike the settings dialog.
    if (!m_pAboutDialog)
        m_pAboutDialog = new AboutDialog(m_pSetting);
    m_pAboutDialog->showWithUpdateCheck();
    m_pAboutDialog->raise();
}

void ScreenService::activeWindow()
{
    logger.Debug("ScreenService::activeWindow\n");
    activateApplication();
}

void ScreenService::openUpdateDialog()
{
    if (!m_pSetting->autoUpdate() || !m_pSetting->hasShowUpdateVersion())
        return;
    // Announcements go on while the prompt runs (the time-out, an about box
    // opened meanwhile): they never stack a second prompt.
    if (m_bUpdatePromptOpen) {
        logger.Debug("ScreenService::openUpdateDialog: a prompt is open already\n");
        return;
    }
    // Before the first start-up step the splash may still come.
    if (!s_bStarted || m_pSplash) {
        logger.Debug("ScreenService::openUpdateDialog: waits for the splash to go\n");
        m_bUpdatePromptWaiting = true;
        return;
    }
    const QString version = m_pSetting->announcedVersion();
    if (version == m_cancelledUpdateVersion) {
        logger.Debug("ScreenService::openUpdateDialog: the version was cancelled, not prompted again\n");
        return;
    }
    m_bUpdatePromptOpen = true;
    bool chosen = false;
    {
        UpdateDialog dialog(m_pSetting);
        chosen = dialog.runModal();
    }
    m_bUpdatePromptOpen = false;
    if (!chosen)
        m_cancelledUpdateVersion = version;
}
