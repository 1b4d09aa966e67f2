// The rule a capture hot key must meet, the same for a combination
// recorded in the shortcut field and for a key text read from the
// preferences file: one main key and at least one modifier, every part a
// name the hot-key manager binds, a native text that ends with a letter or
// digit, and none of the platform's standard shortcuts.
#ifndef VORLA_SHELL_SHORTCUTRULE_H
#define VORLA_SHELL_SHORTCUTRULE_H

#include <QKeySequence>
#include <QString>

// The primary binding of one of the platform's standard keys (copy, save...)
// matches `seq`. Answers false without a GUI application (no platform theme).
bool isStandardShortcut(const QKeySequence& seq);

// One key with at least one modifier, each part of its portable text a name
// of the manager's tables; keypad keys and the keypad's Enter never are.
bool isBindableHotkey(const QKeySequence& sequence, bool keypad);

// The whole rule for a key text in Qt's portable notation ("Meta+Ctrl+A").
bool isAcceptedHotkeyText(const QString& text);

#endif
