// The save step of a capture: where the picture goes (clipboard, file or
// both), the file's name and its exclusive creation.
#ifndef VORLA_EDITOR_CAPTURESAVE_H
#define VORLA_EDITOR_CAPTURESAVE_H

#include "editor/pngwriter.h"

#include <QDate>
#include <QImage>
#include <QString>

#include <functional>

class Setting;

enum SaveMode { SAVE_FILE = 1, SAVE_CLIPBOARD = 2 };

// Plug-in mode: clipboard only; the tray application: the file, and the
// clipboard when "autosavetoclipboard" is set.
int captureSaveMode(bool isService, bool saveToClipboard);

// Names "<folder>/Vorla<yyyyMMdd>_<n>.png" with a counter that only grows:
// incremented before each try, past every name that exists.
class CaptureFileNamer {
public:
    explicit CaptureFileNamer(int start = 1) : m_counter(start) {}
    // Creates the next free file exclusively and writes `png` into it;
    // answers its path, or "" with the failure logged as an Error.
    QString writePng(const QByteArray& png, const QString& folder, const QDate& date);
    QString writePng(const QImage& image, const QString& folder, const QDate& date)
    {
        return writePng(encodePng(image), folder, date);
    }
    int counter() const { return m_counter; }

    // The one namer of the process.
    static CaptureFileNamer& process();

private:
    int m_counter;
};

// What the save step may ask of its surroundings; tests replace them.
struct CaptureSaveHooks {
    std::function<QString()> chooseFolder;          // "" when cancelled
    // The picture and its PNG, encoded once for the clipboard and the file.
    std::function<void(const QImage&, const QByteArray& png)> toClipboard;
    std::function<void()> playSound;
};

struct CaptureSaveResult {
    int mode = 0;
    bool clipboard = false;
    QString file;  // empty when no file was written
};

// Carries out one save: clipboard, file and sound, as the mode says. The
// file goes into the stored folder, made when missing; when the folder is
// empty, cannot be made or takes no file, the user is asked for one and the
// answer stored.
CaptureSaveResult saveCapture(const QImage& image, Setting& setting, CaptureFileNamer& namer,
                              const CaptureSaveHooks& hooks, const QDate& date);
// The same with the PNG from an encoding already under way.
CaptureSaveResult saveCapture(PngEncodeJob& encoding, Setting& setting, CaptureFileNamer& namer,
                              const CaptureSaveHooks& hooks, const QDate& date);

#endif
