/*
 * Records one key combination in a line edit that never takes typed text from the keyboard.
 * Gaining focus blanks the field and starts recording; key() then filters each press and stores,
 * shows and announces a combination that passes. m_keySequence holds the value and the text merely
 * displays it, so leaving the field without a new combination brings the old one back.
 * setRecording() reports start and end to listeners, and focus loss, hiding and destruction all go
 * through it.
 */
#include "app/keysequenceedit.h"

#include "base/logger.h"
#include "shell/shortcutrule.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>

namespace {

// Leaves out the keypad flag, so that it does not end up in the stored sequence; key() passes it
// to isBindableHotkey() separately.
constexpr Qt::KeyboardModifiers kRecordedModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier;

}  // namespace

KeySequenceEdit::KeySequenceEdit(QWidget* parent) : QLineEdit(parent)
{
    installEventFilter(this);
    setAlignment(Qt::AlignCenter);
}

KeySequenceEdit::~KeySequenceEdit()
{
    setRecording(false);
}

void KeySequenceEdit::setRecording(bool recording)
{
    // Focus loss, hiding and destruction may all end the same recording; this test lets listeners
    // hear false just once.
    if (recording == m_bRecording)
        return;
    m_bRecording = recording;
    logger.Debug("KeySequenceEdit::setRecording [%d]\n", recording ? 1 : 0);
    emit recordingChanged(recording);
}

void KeySequenceEdit::setKeySequence(const QKeySequence& sequence)
{
    if (sequence == m_keySequence)
        return;
    m_keySequence = sequence;
    setText(m_keySequence.toString(QKeySequence::NativeText));
}

void KeySequenceEdit::slotClearShortcut()
{
    if (m_keySequence.isEmpty())
        return;
    setKeySequence(QKeySequence());
    emit keySequenceChanged(m_keySequence);
}

void KeySequenceEdit::setIsFocusout()
{
    m_bRestoreOnFocusOut = true;
}

bool KeySequenceEdit::event(QEvent* e)
{
    logger.Debug("KeySequenceEdit::event [%d]\n", int(e->type()));
    switch (e->type()) {
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:  // no application shortcut while recording
    case QEvent::InputMethod:
    case QEvent::Shortcut:
        e->accept();
        return true;
    default:
        return QLineEdit::event(e);
    }
}

bool KeySequenceEdit::eventFilter(QObject* watched, QEvent* e)
{
    // The field filters its own events, so returning true here keeps QLineEdit from opening its
    // own menu as well.
    if (watched == this && e->type() == QEvent::ContextMenu) {
        showContextMenu(static_cast<QContextMenuEvent*>(e)->globalPos());
        e->accept();
        return true;
    }
    return QLineEdit::eventFilter(watched, e);
}

void KeySequenceEdit::showContextMenu(const QPoint& globalPos)
{
    // The menu is a child of the field, which may go while the menu runs.
    QPointer<QMenu> menu = createStandardContextMenu();
    const QList<QAction*> standard = menu->actions();
    for (QAction* action : standard) {
        action->setShortcut(QKeySequence());
        // The shortcut column goes: the text is cut before its last tab.
        const QString text = action->text();
        // For "&Copy\tCtrl+C" the tab is at 5 and "&Copy" remains; without a tab the result is -1
        // and the text stays.
        const int tab = text.lastIndexOf('\t');
        if (tab > 0)
            action->setText(text.left(tab));
    }
    QAction* first = standard.isEmpty() ? nullptr : standard.first();
    auto* clear = new QAction(tr("Clear Shortcut"), menu);
    menu->insertAction(first, clear);
    menu->insertSeparator(first);
    clear->setEnabled(!m_keySequence.isEmpty());
    connect(clear, &QAction::triggered, this, &KeySequenceEdit::slotClearShortcut);
    menu->exec(globalPos);
    // If the field went during exec(), its child menu went too, the QPointer is null and the
    // delete does nothing. No member may be touched after exec() for the same reason.
    delete menu;
}

void KeySequenceEdit::keyPressEvent(QKeyEvent* e)
{
    logger.Debug("KeySequenceEdit::keyPressEvent\n");
    key(e);
    // Delivered key events come accepted, so a press the rule ignores is
    // neither typed nor handed to the dialog (Escape does not close it).
    if (!e->isAccepted())
        QLineEdit::keyPressEvent(e);
}

void KeySequenceEdit::key(QKeyEvent* e)
{
    const Qt::KeyboardModifiers mods = e->modifiers() & kRecordedModifiers;
    const int keyCode = e->key();
    // Tested before the modifiers, so these two keys clear the field with or without one.
    if (keyCode == Qt::Key_Backspace || keyCode == Qt::Key_Delete) {
        slotClearShortcut();
        e->accept();
        return;
    }
    if (mods == Qt::NoModifier || keyCode == Qt::Key_Super_L || keyCode == Qt::Key_AltGr ||
        keyCode == Qt::Key_Escape)
        return;
    const int bare = keyCode & ~mods.toInt();
    logger.Debug("KeySequenceEdit::key [%x][%x]\n", keyCode, bare);
    // The four modifier keys have consecutive codes from Key_Shift on: Control gives 1 and is
    // dropped, while a letter gives a negative number and goes on.
    if (bare - Qt::Key_Shift >= 0 && bare - Qt::Key_Shift <= 3)
        return;  // Shift, Control, Meta or Alt alone

    // Only the last key counts: the field never stores several.
    const QKeySequence pressed(keyCode | mods.toInt());
    const QStringList parts =
        pressed.toString(QKeySequence::NativeText).split(QStringLiteral(", "), Qt::KeepEmptyParts);
    const QKeySequence seq = QKeySequence::fromString(parts.last(), QKeySequence::NativeText);
    if (isStandardShortcut(seq))
        return;
    const QString text = seq.toString(QKeySequence::NativeText);
    // "Ctrl+A" and "Ctrl+F5" pass, "Ctrl+," does not. The empty test comes first because back()
    // needs a character.
    if (text.isEmpty() || !text.back().isLetterOrNumber())
        return;
    if (!isBindableHotkey(seq, e->modifiers() & Qt::KeypadModifier)) {
        logger.Debug("KeySequenceEdit::key [%s]: not a hot key that can be bound\n",
                     seq.toString(QKeySequence::PortableText).toUtf8().constData());
        return;
    }
    // Set directly, not through setKeySequence(): that returns early for an equal sequence, and
    // recording the same combination again would leave the field blank.
    m_keySequence = seq;
    setText(text);
    e->accept();
    emit keySequenceChanged(m_keySequence);
}

void KeySequenceEdit::focusInEvent(QFocusEvent* e)
{
    setText(QString());  // blank while it waits for a combination
    selectAll();
    QLineEdit::focusInEvent(e);
    // When focus returns from the context menu, recording is still on and no second signal goes
    // out.
    setRecording(true);
}

void KeySequenceEdit::focusOutEvent(QFocusEvent* e)
{
    logger.Debug("KeySequenceEdit::focusOutEvent\n");
    if (m_bRestoreOnFocusOut)
        setText(m_keySequence.toString(QKeySequence::NativeText));
    QLineEdit::focusOutEvent(e);
    // The field's own context menu borrows the keyboard and gives it back.
    if (e->reason() != Qt::PopupFocusReason)
        setRecording(false);
}

void KeySequenceEdit::hideEvent(QHideEvent* e)
{
    setRecording(false);
    QLineEdit::hideEvent(e);
}
