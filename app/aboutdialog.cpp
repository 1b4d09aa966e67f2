/*
 * Builds a fixed-size dialog once, in the constructor, and afterwards switches which update
 * widgets are visible. showWithUpdateCheck() sets m_nState to Checking and asks the Setting for a
 * check; the answer returns through the updateServerCallback signal to hasLaterVersion(), which
 * turns the announced version into a new state. updateBody() makes m_nState visible, so a change
 * of state needs a later call to it. The Setting is used without a null test and has to outlive
 * the dialog's use of it.
 */
#include "app/aboutdialog.h"

#include "app/dialogparts.h"
#include "app/giflabel.h"
#include "app/webaddress.h"
#include "base/logger.h"
#include "base/logtext.h"
#include "shell/setting.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

const char* const kWebSite = "https://capture.halvane.com";
// Keeps the text clear of the icon that the styles below paint as a label background, since a
// background takes no room in the layout.
const QString kFiveBlanks(5, QLatin1Char(' '));
const QString kNineBlanks(9, QLatin1Char(' '));
const char* const kInfoStyle =
    "QLabel {background-image:url(:/Resources/icon_info.png);background-repeat:no-repeat;alignment:center;}";
const char* const kOkStyle =
    "QLabel {background-image:url(:/Resources/icon_ok.png);background-repeat:no-repeat;alignment:center;}";

// The maker's copyright line (UTF-8).
const char* const kCopyright = "Copyright \xc2\xa9 2013 Halvane. All rights reserved.";
const char* const kCopyrightZhCN = "\xe7\x89\x88\xe6\x9d\x83\xe6\x89\x80\xe6\x9c\x89 \xc2\xa9 2013 Halvane";

QLabel* makeLineLabel(QWidget* parent, const QString& text, const char* styleSheet = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (styleSheet)
        label->setStyleSheet(QString::fromLatin1(styleSheet));
    return label;
}

}  // namespace

AboutDialog::AboutDialog(Setting* setting, QWidget* parent) : QDialog(parent), m_pSetting(setting)
{
    // Direct when the answer is held, queued when it comes from the network thread.
    connect(m_pSetting, &Setting::updateServerCallback, this, &AboutDialog::hasLaterVersion);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    // CustomizeWindowHint drops the default title-bar buttons, so the close button has to be named
    // here.
    setWindowFlags(Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFocusPolicy(Qt::StrongFocus);
    createBody();
}

void AboutDialog::createBody()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setWindowTitle(tr("About"));
    createHeader(layout);
    createUpdatePanel(layout);
    // Must come last: updateBody() uses the five widgets that createUpdatePanel() creates, and
    // their pointers are null until then.
    updateBody();
}

void AboutDialog::createHeader(QBoxLayout* layout)
{
    QGridLayout* grid = addHeaderPanel(this, layout);
    QWidget* panel = grid->parentWidget();
    const QString name = QStringLiteral("<div style=\"color:white;font-size:34px;\">") + kNineBlanks +
                         QStringLiteral("Vorla</div>");
    const QString version = QStringLiteral("<div style=\"color:white;\">") + kNineBlanks +
                            tr("Version") + ' ' + kAppVersion + '(' + kBuildNumber + ')' +
                            QStringLiteral("</div>");
    // The name at the bottom of row 0 and the version at the top of row 1 meet at the row border,
    // beside the icon.
    grid->addWidget(makeHeaderLabel(panel, name), 0, 1, Qt::AlignLeft | Qt::AlignBottom);
    grid->addWidget(makeHeaderLabel(panel, version), 1, 1, Qt::AlignLeft | Qt::AlignTop);
}

void AboutDialog::createUpdatePanel(QBoxLayout* layout)
{
    auto* panel = new QVBoxLayout;
    layout->addLayout(panel);
    panel->setContentsMargins(25, 30, 25, 25);
    panel->setSpacing(8);

    m_pBusy = new GifLabel(kFiveBlanks + tr("Checking for updates..."), this);
    m_pBusy->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panel->addWidget(m_pBusy);

    // The version comes from the update service: shown as plain text.
    m_pNewVersion = makeLineLabel(this, QString(), kInfoStyle);
    m_pNewVersion->setTextFormat(Qt::PlainText);
    panel->addWidget(m_pNewVersion);

    m_pUpdateNow = new QPushButton(tr("Update Now"), this);
    m_pUpdateNow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_pUpdateNow, &QPushButton::clicked, this, &AboutDialog::updateProcess);
    panel->addWidget(m_pUpdateNow);

    m_pUpToDate = makeLineLabel(this, kFiveBlanks + tr("Vorla is up to date (%1)").arg(kAppVersion), kOkStyle);
    panel->addWidget(m_pUpToDate);
    m_pUnavailable = makeLineLabel(this, kFiveBlanks + tr("Update server not available."), kInfoStyle);
    panel->addWidget(m_pUnavailable);

    const QString site = QString::fromLatin1(kWebSite);
    // arg() binds to the last literal alone and fills both %1 marks, the target and the visible
    // text; the translated words are not searched for marks.
    QLabel* learnMore = makeLineLabel(this, QStringLiteral("<div>") + tr("Learn more") +
                                                QStringLiteral(" <a href=\"%1\">%1</a></div>").arg(site));
    learnMore->setOpenExternalLinks(true);
    panel->addWidget(learnMore);
    // Takes up the spare height, which varies with the state, so the lines below stay at the
    // bottom.
    panel->addStretch(0);

    QLabel* terms = makeLineLabel(
        this, QStringLiteral("<div>") +
                  tr("By using this application, you acknowledge and agree to ") +
                  QStringLiteral("<a href=\"%1/terms_of_service\">").arg(site) + tr("Terms of Service") +
                  QStringLiteral("</a>") + tr(".") + QStringLiteral("</div><div>") +
                  tr("Vorla uses some open source and public domain code and<br/> complies with relevant terms.") +
                  QStringLiteral("</div>"));
    terms->setOpenExternalLinks(true);
    // At the box's 14 pixels the sentence is wider than the box.
    QFont small = terms->font();
    small.setPixelSize(12);
    terms->setFont(small);
    panel->addWidget(terms);

    const QString copyright = QString::fromUtf8(isChineseLocale() ? kCopyrightZhCN : kCopyright);
    panel->addWidget(makeLineLabel(this, QStringLiteral("<div style=\"color:#999999\">") +
                                             copyright.toHtmlEscaped() + QStringLiteral("</div>")));
}

void AboutDialog::showWithUpdateCheck()
{
    logger.Debug("AboutDialog::showWithUpdateCheck\n");
    // Set before checkUpdate(): a held answer runs hasLaterVersion() inside that call, and setting
    // Checking afterwards would overwrite its result. In that case the updateBody() below already
    // shows the answer.
    m_nState = Checking;
    m_pSetting->checkUpdate(false);
    updateBody();
    setFixedSize(540, 310);
    setModal(false);
    show();
}

void AboutDialog::hasLaterVersion()
{
    const QString& version = m_pSetting->announcedVersion();
    const bool newer = compareVersion(version, kAppVersion);
    logger.Debug("AboutDialog::hasaterVersion [%s,%s,%d]\n", logText(version.toUtf8().toStdString()).c_str(), kAppVersion,
                 newer ? 1 : 0);
    // An empty version leaves nothing to compare, so it is tested first, and newer then matters
    // only to the log line.
    if (version.isEmpty())
        m_nState = NoInformation;
    else
        m_nState = newer ? NewerVersion : UpToDate;
    // m_nState, and so state(), changes at once while the panel follows a second later, which
    // keeps the busy line in view when an answer arrives quickly. The timer draws whatever state
    // holds when it fires, and does nothing once the dialog, its context object, is gone.
    QTimer::singleShot(1000, this, &AboutDialog::updateBody);
}

void AboutDialog::updateBody()
{
    // Hiding all five first means no case has to know the previous state: going from NewerVersion
    // back to Checking removes the button and the version line.
    m_pBusy->hide();
    m_pUpToDate->hide();
    m_pNewVersion->hide();
    m_pUpdateNow->hide();
    m_pUnavailable->hide();
    switch (m_nState) {
    case Checking:
        m_pBusy->show();
        break;
    case NewerVersion:
        m_pNewVersion->setText(kFiveBlanks + tr("Latest version %1 of Vorla has been detected")
                                                 .arg(m_pSetting->announcedVersion()));
        m_pNewVersion->show();
        m_pUpdateNow->show();
        break;
    case UpToDate:
        m_pUpToDate->show();
        break;
    case NoInformation:
        m_pUnavailable->show();
        break;
    default:
        break;
    }
    update();
}

void AboutDialog::updateProcess()
{
    openWebAddress(m_pSetting->downloadUrl());
}
