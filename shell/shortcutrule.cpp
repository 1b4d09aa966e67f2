#include "shell/shortcutrule.h"

#include "shell/hotkeyregistry.h"

#include <QGuiApplication>
#include <QStringList>

namespace {

// The values of QKeySequence::StandardKey that may carry a binding.
constexpr int kLastStandardKey = 98;

// Exactly one key name and at least one modifier name, nothing else.
bool namesOneKeyWithModifiers(const QString& portableText)
{
    const HotkeyTables& tables = hotkeyTables();
    int keys = 0, modifiers = 0;
    for (const QString& part : portableText.split('+')) {
        const std::string name = part.toLower().toStdString();
        if (tables.modifiers.count(name))
            ++modifiers;
        else if (tables.keys.count(name))
            ++keys;
        else
            return false;  // the manager would drop this part
    }
    return keys == 1 && modifiers > 0;
}

}  // namespace

bool isStandardShortcut(const QKeySequence& seq)
{
    // The bindings come from the platform theme, which only a GUI application has.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    for (int i = 1; i <= kLastStandardKey; ++i) {
        const QKeySequence standard(static_cast<QKeySequence::StandardKey>(i));
        if (!standard.isEmpty() && standard.matches(seq) != QKeySequence::NoMatch)
            return true;
    }
    return false;
}

bool isBindableHotkey(const QKeySequence& sequence, bool keypad)
{
    // The table's "enter" is the Return key: the keypad's Enter is not it.
    if (keypad || sequence.count() != 1 || sequence[0].key() == Qt::Key_Enter)
        return false;
    return namesOneKeyWithModifiers(sequence.toString(QKeySequence::PortableText));
}

bool isAcceptedHotkeyText(const QString& text)
{
    // The manager binds the text itself, so the text must pass as well as
    // the sequence Qt reads from it.
    if (!namesOneKeyWithModifiers(text))
        return false;
    const QKeySequence seq = QKeySequence::fromString(text, QKeySequence::PortableText);
    if (!isBindableHotkey(seq, false) || isStandardShortcut(seq))
        return false;
    const QString native = seq.toString(QKeySequence::NativeText);
    return !native.isEmpty() && native.back().isLetterOrNumber();
}
