// Keeps a PNG on the X11 clipboard after this process exits: an X11
// selection dies with its owner, so a detached xclip takes it over.
#ifndef VORLA_PLATFORM_QT_CLIPBOARDKEEPER_H
#define VORLA_PLATFORM_QT_CLIPBOARDKEEPER_H

#include <QByteArray>
#include <QString>

// Starts `xclip -selection clipboard -t image/png -i` detached (no shell,
// stdin the PNG, stdout and stderr on /dev/null) and hands it the data.
// False, logged, when xclip is missing or cannot take the data.
bool keepClipboardPng(const QByteArray& png);

// The xclip found on PATH, or "".
QString clipboardKeeperProgram();

#endif
