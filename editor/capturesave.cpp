#include "editor/capturesave.h"

#include "base/logger.h"
#include "base/logtext.h"
#include "editor/pngwriter.h"
#include "shell/setting.h"

#include <QDir>
#include <QFile>

int captureSaveMode(bool isService, bool saveToClipboard)
{
    if (!isService)
        return SAVE_CLIPBOARD;
    return saveToClipboard ? (SAVE_CLIPBOARD | SAVE_FILE) : SAVE_FILE;
}

CaptureFileNamer& CaptureFileNamer::process()
{
    static CaptureFileNamer namer;
    return namer;
}

QString CaptureFileNamer::writePng(const QByteArray& png, const QString& folder, const QDate& date)
{
    const QString base =
        QStringLiteral("%1/%2%3_").arg(folder, QStringLiteral("Vorla"), date.toString("yyyyMMdd"));
    for (;;) {
        ++m_counter;
        const QString path = base + QString::number(m_counter) + QStringLiteral(".png");
        QFile file(path);
        // NewOnly creates the file or fails when the name exists: no race
        // with a file that appears between a test and the write.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (!png.isEmpty() && file.write(png) == png.size() && file.flush()) {
                file.close();
                return path;
            }
            logger.Error("save to file failed [%s] [%s]\n", logText(path.toUtf8().toStdString()).c_str(),
                         qPrintable(file.errorString()));
            file.close();
            file.remove();
            return QString();
        }
        if (!QFile::exists(path)) {
            logger.Error("save to file cannot create [%s] [%s]\n", logText(path.toUtf8().toStdString()).c_str(),
                         qPrintable(file.errorString()));
            return QString();
        }
    }
}

namespace {

// Questions after which a save folder that takes no file is given up.
constexpr int kMaxFolderQuestions = 3;

bool makeSaveFolder(const QString& folder)
{
    if (QDir().mkpath(folder))
        return true;
    logger.Error("save folder cannot be made [%s]\n", logText(folder.toUtf8().toStdString()).c_str());
    return false;
}

// The stored folder, made when missing; when it is empty, cannot be made or
// takes no file, the folder dialog asks (its answer is stored) until a
// folder takes the file or the user cancels: a capture is never lost
// without the user's say.
QString writeToSaveFolder(const std::function<const QByteArray&()>& png, Setting& setting,
                          CaptureFileNamer& namer, const CaptureSaveHooks& hooks, const QDate& date)
{
    QString folder = setting.autoSavePath();
    for (int questions = 0;; ++questions) {
        if (!folder.isEmpty() && makeSaveFolder(folder)) {
            const QString file = namer.writePng(png(), folder, date);
            if (!file.isEmpty())
                return file;
        }
        if (questions == kMaxFolderQuestions || !hooks.chooseFolder)
            return QString();
        folder = hooks.chooseFolder();
        if (folder.isEmpty())
            return QString();  // cancelled
        setting.setAutoSavePath(folder);
    }
}

}  // namespace

namespace {

// `encoded` gives the one PNG of `image` for the clipboard and the file.
CaptureSaveResult saveEncoded(const QImage& image, const std::function<const QByteArray&()>& encoded,
                              Setting& setting, CaptureFileNamer& namer, const CaptureSaveHooks& hooks,
                              const QDate& date)
{
    CaptureSaveResult result;
    result.mode = captureSaveMode(setting.isService, setting.saveToClipboard());
    logger.Debug("OnSaveScreenshot [%d]\n", result.mode);
    if (result.mode & SAVE_CLIPBOARD) {
        if (hooks.toClipboard)
            hooks.toClipboard(image, encoded());
        result.clipboard = true;
        logger.Info("save to clipboard[%d]\n", result.mode);
    }
    if (result.mode & SAVE_FILE) {
        result.file = writeToSaveFolder(encoded, setting, namer, hooks, date);
        logger.Info("save to file[%d][%s][%s]\n", result.mode, logText(result.file.toUtf8().toStdString()).c_str(), "png");
    }
    if (setting.isService && setting.playSound()) {
        logger.Debug("Playing sound.\n");
        if (hooks.playSound)
            hooks.playSound();
    }
    return result;
}

}  // namespace

CaptureSaveResult saveCapture(const QImage& image, Setting& setting, CaptureFileNamer& namer,
                              const CaptureSaveHooks& hooks, const QDate& date)
{
    QByteArray png;
    auto encoded = [&]() -> const QByteArray& {
        if (png.isEmpty())
            png = encodePng(image);
        return png;
    };
    return saveEncoded(image, encoded, setting, namer, hooks, date);
}

CaptureSaveResult saveCapture(PngEncodeJob& encoding, Setting& setting, CaptureFileNamer& namer,
                              const CaptureSaveHooks& hooks, const QDate& date)
{
    return saveEncoded(encoding.image(), [&]() -> const QByteArray& { return encoding.png(); }, setting,
                       namer, hooks, date);
}
