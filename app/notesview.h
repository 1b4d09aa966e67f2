// Rich text from outside the program (the update service's release notes),
// shown read-only with its formatting and with nothing loaded on its
// behalf: no local file, no device, no network resource. Only pictures and
// style sheets compiled into the program are used.
#ifndef VORLA_APP_NOTESVIEW_H
#define VORLA_APP_NOTESVIEW_H

#include <QTextDocument>
#include <QTextEdit>

class NotesDocument : public QTextDocument {
public:
    explicit NotesDocument(QObject* parent = nullptr);

    // Parses `html`, then takes out every picture that is not compiled in:
    // Qt's image handler would otherwise open its path itself when the
    // text is laid out, whatever loadResource answers.
    void setNotes(const QString& html);

    // ":/..." and "qrc:" names: resources compiled into the program.
    static bool isCompiledIn(const QString& name);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void removeOutsidePictures();
};

class NotesView : public QTextEdit {
public:
    NotesView(const QString& html, QWidget* parent = nullptr);

    NotesDocument* notes() const { return m_pNotes; }

    // The height that shows the whole notes at `width`.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    NotesDocument* m_pNotes;
};

#endif
