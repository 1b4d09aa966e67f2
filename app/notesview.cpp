#include "app/notesview.h"

#include "base/logger.h"
#include "base/logtext.h"

#include <QFile>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QUrl>

#include <cmath>
#include <utility>
#include <vector>

namespace {

// The resource path (":/...") that `name` gives for a compiled-in
// resource, or the empty text for any other address.
QString compiledInPath(const QString& name)
{
    if (name.startsWith(QLatin1String(":/")))
        return name;
    const QUrl url(name);
    if (url.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) != 0 || !url.host().isEmpty() ||
        !url.path().startsWith(QLatin1Char('/')))
        return QString();
    return QLatin1Char(':') + url.path();
}

// The compiled-in resource `url` names, or nothing for any other address.
QVariant compiledInResource(int type, const QUrl& url)
{
    const QString path = compiledInPath(url.toString());
    if (path.isEmpty())
        return QVariant();
    if (type == QTextDocument::ImageResource) {
        const QImage image(path);
        return image.isNull() ? QVariant() : QVariant(image);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QVariant();
    const QByteArray data = file.readAll();
    return type == QTextDocument::StyleSheetResource ? QVariant(QString::fromUtf8(data)) : QVariant(data);
}

}  // namespace

NotesDocument::NotesDocument(QObject* parent) : QTextDocument(parent)
{
    // Consulted before loadResource; also keeps a process-wide provider,
    // should one ever be set, away from these notes.
    setResourceProvider([](const QUrl& url) { return compiledInResource(ImageResource, url); });
}

bool NotesDocument::isCompiledIn(const QString& name)
{
    return !compiledInPath(name).isEmpty();
}

void NotesDocument::setNotes(const QString& html)
{
    setHtml(html);
    removeOutsidePictures();
}

QVariant NotesDocument::loadResource(int type, const QUrl& name)
{
    const QVariant r = compiledInResource(type, name);
    if (!r.isValid())
        logger.Debug("NotesDocument: not loaded [%s]\n", logText(name.toString().toStdString(), 200).c_str());
    return r;
}

void NotesDocument::removeOutsidePictures()
{
    std::vector<std::pair<int, int>> outside;  // position, length
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() && !isCompiledIn(format.toImageFormat().name()))
                outside.emplace_back(fragment.position(), fragment.length());
        }
    }
    // From the end, so that the earlier positions stay where they were.
    for (auto it = outside.rbegin(); it != outside.rend(); ++it) {
        QTextCursor cursor(this);
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (!outside.empty())
        logger.Debug("NotesDocument: %d outside pictures taken out\n", int(outside.size()));
}

NotesView::NotesView(const QString& html, QWidget* parent)
    : QTextEdit(parent), m_pNotes(new NotesDocument(this))
{
    // Looks like the label text around it: no frame, no background, no
    // caret, and the dialog's button keeps the keyboard focus.
    setFrameShape(QFrame::NoFrame);
    setReadOnly(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    m_pNotes->setDocumentMargin(0);
    m_pNotes->setDefaultFont(font());
    m_pNotes->setNotes(html);
    setDocument(m_pNotes);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int NotesView::heightForWidth(int width) const
{
    // Laid out at that width for the measure, then back at its own.
    const int frame = 2 * frameWidth();
    const qreal own = m_pNotes->textWidth();
    m_pNotes->setTextWidth(width - frame);
    const int height = int(std::ceil(m_pNotes->size().height())) + frame;
    m_pNotes->setTextWidth(own);
    return height;
}

QSize NotesView::sizeHint() const
{
    const int width = QTextEdit::sizeHint().width();
    return QSize(width, heightForWidth(width));
}
