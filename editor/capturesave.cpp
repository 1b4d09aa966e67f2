#include "editor/capturesave.h"

#include "base/logger.h"
#include "editor/pngwriter.h"
#include "shell/setting.h"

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
            logger.Error("save to file failed [%s] [%s]\n", qPrintable(path),
                         qPrintable(file.errorString()));
            file.close();
            file.remove();
            return QString();
        }
        if (!QFile::exists(path)) {
            logger.Error("save to file cannot create [%s] [%s]\n", qPrintable(path),
                         qPrintable(file.errorString()));
            return QString();
        }
    }
}

CaptureSaveResult saveCapture(const QImage& image, Setting& setting, CaptureFileNamer& namer,
                              const CaptureSaveHooks& hooks, const QDate& date)
{
    CaptureSaveResult result;
    result.mode = captureSaveMode(setting.isService, setting.saveToClipboard());
    QByteArray png;
    auto encoded = [&]() -> const QByteArray& {
        if (png.isEmpty())
            png = encodePng(image);
        return png;
    };
    logger.Debug("OnSaveScreenshot [%d]\n", result.mode);
    if (result.mode & SAVE_CLIPBOARD) {
        if (hooks.toClipboard)
            hooks.toClipboard(image, encoded());
        result.clipboard = true;
        logger.Info("save to clipboard[%d]\n", result.mode);
    }
    if (result.mode & SAVE_FILE) {
        QString folder = setting.autoSavePath();
        if (folder.isEmpty() && hooks.chooseFolder) {
            const QString chosen = hooks.chooseFolder();
            if (!chosen.isEmpty()) {
                folder = chosen;
                setting.setAutoSavePath(chosen);
            }
        }
        if (!folder.isEmpty())
            result.file = namer.writePng(encoded(), folder, date);
        logger.Info("save to file[%d][%s][%s]\n", result.mode, qPrintable(result.file), "png");
    }
    if (setting.isService && setting.playSound()) {
        logger.Debug("Playing sound.\n");
        if (hooks.playSound)
            hooks.playSound();
    }
    return result;
}
