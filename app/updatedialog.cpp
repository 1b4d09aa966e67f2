#include "app/updatedialog.h"

#include "app/dialogparts.h"
#include "app/notesview.h"
#include "app/webaddress.h"
#include "base/logger.h"
#include "shell/setting.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UpdateDialog::UpdateDialog(Setting* setting, QWidget* parent) : QDialog(parent), m_pSetting(setting)
{
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    setWindowFlags(Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    createBody();
    fitToNotes();
}

void UpdateDialog::fitToNotes()
{
    // 470 x 150, taller where the notes need it, up to a height beyond
    // which they scroll. A scroll bar only where they scroll: one shown
    // while the prompt is first laid out would narrow the notes and stay.
    int height = kHeight;
    if (m_pNotes) {
        const int needed = layout()->totalHeightForWidth(kWidth);
        height = qBound(kHeight, needed, kMaxHeight);
        m_pNotes->setVerticalScrollBarPolicy(needed > kMaxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        logger.Debug("UpdateDialog::fitToNotes [%d, %d]\n", needed, height);
    }
    setFixedSize(kWidth, height);
}

void UpdateDialog::createBody()
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(25, 20, 25, 20);
    grid->setColumnMinimumWidth(1, 250);
    grid->setVerticalSpacing(5);
    grid->setHorizontalSpacing(15);

    grid->addWidget(makePictureLabel(this, QStringLiteral(":/Resources/icon.png"), 96), 0, 0, 2, 1,
                    Qt::AlignRight);

    // The version is plain text from the update service. The release notes
    // keep their formatting but come from outside: their view loads nothing.
    auto* message = new QVBoxLayout;
    message->setContentsMargins(0, 0, 0, 0);
    message->setSpacing(0);
    auto* label = new QLabel(QStringLiteral("<div style=\"font-size:16px\">") +
                                 tr("A new version of Vorla (%1) is available.")
                                     .arg(m_pSetting->announcedVersion().toHtmlEscaped()) +
                                 QStringLiteral("</div>"),
                             this);
    label->setTextFormat(Qt::RichText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    message->addWidget(label);
    const QString& notes = m_pSetting->getUpdateContent();
    if (!notes.isEmpty()) {
        m_pNotes = new NotesView(QStringLiteral("<div style=\"margin-top: 8px;\">") + notes +
                                     QStringLiteral("</div>"),
                                 this);
        message->addWidget(m_pNotes);
    }
    // Left and top inside the whole span, wrapped there.
    grid->addLayout(message, 0, 1, 1, 3);

    auto* cancel = new QPushButton(tr("Cancel"), this);
    grid->addWidget(cancel, 2, 2, Qt::AlignLeft);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);

    auto* update = new QPushButton(tr(" Update "), this);
    grid->addWidget(update, 2, 3, Qt::AlignLeft);
    update->setFocus(Qt::OtherFocusReason);
    connect(update, &QPushButton::clicked, this, &UpdateDialog::updateUrl);
}

bool UpdateDialog::runModal()
{
    logger.Debug("UpdateDialog::runModal\n");
    m_pSetting->setLastShowUpdateVersion();
    return exec() == QDialog::Accepted;
}

void UpdateDialog::updateUrl()
{
    openWebAddress(m_pSetting->downloadUrl());
    accept();  // closes it, as chosen
}
