#include "app/settingdialog.h"

#include "app/comboxselectdialog.h"
#include "app/dialogparts.h"
#include "app/keysequenceedit.h"
#include "app/loginitem.h"
#include "app/plugininstaller.h"
#include "app/screenservice.h"
#include "base/logger.h"
#include "shell/setting.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace {

// True from process start until the first welcome dialog has flown to the tray.
bool s_bWelcome = true;

// Marks "no position saved" in m_savedPos. showDialog() accepts x from -9989 up, ten above this
// value, so real negative positions such as -1920 on a screen to the left still count.
constexpr int kNoPosition = -9999;
const char* const kDefaultHotkey = "Meta+Ctrl+A";
const char* const kWebSite = "https://capture.halvane.com";
const QString kNineBlanks(9, QLatin1Char(' '));

QFrame* makeLine(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    return line;
}

QString titleHtml(const QString& style, const QString& text)
{
    return QStringLiteral("<div style=\"%1\">").arg(style) + kNineBlanks + text +
           QStringLiteral("</div>");
}

}  // namespace

// Setting and service are borrowed and must outlive the dialog. The layout has to exist first: the
// title and body functions fetch it through layout() and append to it, so their order here is the
// order on screen.
SettingDialog::SettingDialog(Setting* setting, ScreenService* service, QWidget* parent)
    : QDialog(parent), m_pSetting(setting), m_pService(service), m_savedPos(kNoPosition, kNoPosition)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    if (isWelcomeMode())
        welcomeTitle();
    else
        preferenceTitle();
    settingBody();
    // A top-level window whose title bar holds only the close button.
    setWindowFlags(Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFocusPolicy(Qt::StrongFocus);
}

// Once s_bWelcome is false, a later dialog in the same process shows the preferences, even if
// isFirstRun() still answers true.
bool SettingDialog::isWelcomeMode() const
{
    return m_pSetting->isFirstRun() && s_bWelcome;
}

void SettingDialog::preferenceTitle()
{
    logger.Debug("preferenceTitle\n");
    QGridLayout* grid = addHeaderPanel(this, static_cast<QBoxLayout*>(layout()));
    QLabel* title = makeHeaderLabel(grid->parentWidget(),
                                    titleHtml(QStringLiteral("color:white;font-size:34px;"), tr("Preference")));
    // The single title spans both rows of the header grid; welcomeTitle() fills the same rows with
    // one line each.
    grid->addWidget(title, 0, 1, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
}

void SettingDialog::welcomeTitle()
{
    logger.Debug("welcomeTitle\n");
    QGridLayout* grid = addHeaderPanel(this, static_cast<QBoxLayout*>(layout()));
    QWidget* panel = grid->parentWidget();
    grid->addWidget(makeHeaderLabel(panel, titleHtml(QStringLiteral("color:white;font-size:34px;"),
                                                     tr("Welcome to Vorla"))),
                    0, 1, Qt::AlignLeft | Qt::AlignBottom);
    grid->addWidget(makeHeaderLabel(panel, titleHtml(QStringLiteral("color:white;"),
                                                     tr("Now make Vorla work the way you prefer"))),
                    1, 1, Qt::AlignLeft | Qt::AlignTop);
}

void SettingDialog::settingBody()
{
    logger.Debug("settingBody\n");
    auto* grid = new QGridLayout;
    static_cast<QBoxLayout*>(layout())->addLayout(grid);
    grid->setSpacing(15);
    grid->setContentsMargins(25, 30, 25, 25);
    grid->setColumnMinimumWidth(0, 135);
    grid->setColumnMinimumWidth(1, 250);
    grid->setColumnMinimumWidth(2, 120);

    // Each box shows the stored value before it is connected: building the
    // body writes nothing.
    auto addCheckBox = [this, grid](int row, const QString& text, bool checked, auto slot) {
        auto* box = new QCheckBox(text, this);
        box->setChecked(checked);
        grid->addWidget(box, row, 1, 1, 2);
        connect(box, &QCheckBox::clicked, m_pSetting, slot);
    };
    auto addLabel = [grid](int row, QLabel* label) { grid->addWidget(label, row, 0, Qt::AlignRight); };

    auto* logo = new QLabel(this);
    logo->setPixmap(QPixmap(QStringLiteral(":/Resources/icon_parlenlogo.png")));
    addLabel(0, logo);
    addCheckBox(0, tr("Apply this app in Parlen"), m_pSetting->autoInstallPlugin,
                &Setting::setAutoInstallPlugin);
    grid->addWidget(makeLine(this), 1, 0, 1, 3);

    addLabel(2, new QLabel(tr("Save to:"), this));
    grid->addWidget(new ComboxSelectDialog(m_pSetting, this), 2, 1, 1, 1);
    addCheckBox(3, tr("Auto-copy captured image to clipboard"), m_pSetting->saveToClipboard(),
                &Setting::setSaveToClipboard);
    grid->addWidget(makeLine(this), 4, 0, 1, 3);

    addLabel(5, new QLabel(tr("Capture Shortcut:"), this));
    m_pHotkeyEdit = new KeySequenceEdit(this);
    m_pHotkeyEdit->setKeySequence(QKeySequence(m_pSetting->hotkey(), QKeySequence::NativeText));
    grid->addWidget(m_pHotkeyEdit, 5, 1, 1, 1);
    connect(m_pHotkeyEdit, &KeySequenceEdit::keySequenceChanged, this, &SettingDialog::OnSetHotKey);
    if (m_pService) {
        connect(m_pHotkeyEdit, &KeySequenceEdit::recordingChanged, m_pService,
                &ScreenService::holdCaptureHotKey);
    }
    grid->addWidget(makeLine(this), 6, 0, 1, 3);

    addCheckBox(7, tr("Alert tone when image captured"), m_pSetting->playSound(), &Setting::setPlaySound);
    addCheckBox(8, tr("Launch on startup"), m_pSetting->autoStart(), &Setting::setAutoStart);
    addCheckBox(9, tr("Auto-check for updates"), m_pSetting->autoUpdate(), &Setting::setAutoUpdate);

    if (isWelcomeMode()) {
        grid->addWidget(makeLine(this), 10, 0, 1, 3);
        auto* start = new QPushButton(tr("  Start  "), this);
        start->setContentsMargins(10, 3, 10, 3);
        start->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        grid->addWidget(start, 11, 2, 1, 1, Qt::AlignCenter);
        connect(start, &QPushButton::clicked, this, &SettingDialog::setCapture);
    }
}

void SettingDialog::showDialog()
{
    if (isWelcomeMode()) {
        setFixedSize(540, 465);
        const QRect desktop = screen()->virtualGeometry();
        // Needs the size set above, since width() and height() are read here. On a desktop of 1920
        // by 1080 the window goes to (690, 307).
        move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);
    } else {
        setFixedSize(540, 406);
    }
    // A saved position overrides the centring above.
    if (m_savedPos.x() >= -9989)
        move(m_savedPos);
    // Cleared at each showing, so that only the Start button, and not the title bar's close
    // button, leads to a capture.
    m_bCaptureAfterClose = false;
    // The dialog itself takes the keys, so the shortcut field keeps showing
    // the current shortcut until the user clicks it.
    setFocus(Qt::OtherFocusReason);
    setVisible(true);
}

void SettingDialog::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
}

void SettingDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
}

void SettingDialog::closeEvent(QCloseEvent* event)
{
    logger.Debug("SettingDialog::closeEvent\n");
    if (m_pSetting->autoInstallPlugin)
        installPlugins();
    else
        uninstallPlugins();
    if (isWelcomeMode()) {
        flyToTray();
        s_bWelcome = false;
        // The welcome is over: store that at once, so a session that ends
        // by a kill or a crash does not bring it back.
        m_pSetting->save();
        if (m_bCaptureAfterClose)
            QTimer::singleShot(10, m_pService, &ScreenService::OnCapture);
    } else {
        m_savedPos = QPoint(kNoPosition, kNoPosition);
    }
    if (m_pSetting->autoStart())
        addAppAsLoginItem();
    else
        removeAppFromLoginItems();
    QDialog::closeEvent(event);
}

// Animates the window from its place to the tray icon, using a still picture of itself as
// background. It returns only after the last step.
void SettingDialog::flyToTray()
{
    // Must be taken before the widgets are hidden, or the picture would lack them.
    const QPixmap picture = grab();
    hideLayoutWidgets(layout());
    const QRect tray = m_pService->getSystemTrayIconRect();
    // Kept from before the loop: each step is computed from the original rectangle, not from the
    // one the previous step left.
    const QRect start = geometry();
    m_savedPos = start.topLeft();
    // showDialog() fixed the size, which also sets the minimum to 540 by 465. Without a lower
    // minimum the window could not shrink.
    setMinimumSize(tray.width(), tray.height());
    for (int i = 0; i < kFlySteps; ++i) {
        setWindowOpacity(flyStepOpacity(i));
        setGeometry(flyStepGeometry(start, tray, i));
        QPalette p = palette();
        // size() is already that of this step, as setGeometry() came first, so the picture fits
        // the window at each stage.
        p.setBrush(QPalette::All, backgroundRole(),
                   QBrush(picture.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        setPalette(p);
        runFlyStepPause();
    }
}

// Ignores its argument and reads the field instead.
void SettingDialog::OnSetHotKey(const QKeySequence&)
{
    // The portable form uses the same spelling as kDefaultHotkey on each platform, where the
    // native form may use symbols.
    QString text = m_pHotkeyEdit->keySequence().toString(QKeySequence::PortableText);
    logger.Debug("SettingDialog::OnSetHotKey m_hotkey[%s]\n", text.toUtf8().constData());
    if (text.isEmpty()) {
        // A cleared field puts the default back.
        text = QString::fromLatin1(kDefaultHotkey);
        // If this brings another change signal, the nested call finds a non-empty text and does
        // not get here again.
        m_pHotkeyEdit->setKeySequence(QKeySequence(text));
    }
    m_pSetting->setStartCaptureHotKey(text);
}

void SettingDialog::setCapture()
{
    // Set before close(), because closeEvent() runs inside that call and reads it.
    m_bCaptureAfterClose = true;
    QWidget::close();
}

// Opens a web page and leaves the stored plug-in choice as it is.
void SettingDialog::openInstallPlugin(bool)
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebSite) + "/app_installplugin"));
}

void SettingDialog::openUnInstallPlugin(bool)
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebSite) + "/app_uninstallplugin"));
}
