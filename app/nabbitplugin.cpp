/*
 * Answers one plug-in-mode command per process: the arguments are parsed into options, the named
 * command runs, and its result goes to standard output as bare text. The constructor prepares
 * translation and settings; main() then does the work and creates the capture object only for
 * "capture". The three clipboard commands share no state: each opens an X connection of its own
 * and drops it on return. A missing display reads as an empty clipboard, so they answer with
 * "false" or empty text.
 */
#include "app/nabbitplugin.h"

#include "base/logger.h"
#include "base/logtext.h"
#include "base/privatetemp.h"
#include "editor/screenshot.h"
#include "platform/plugin/x11clipboard.h"
#include "shell/bundle.h"
#include "shell/setting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTranslator>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Qt keeps the reference to argc and takes the options it knows out of argv, so both must outlive
// this object, and a main() call made afterwards with the same variables sees the shortened list.
NabbitPlugin::NabbitPlugin(int& argc, char** argv) : QApplication(argc, argv)
{
    // If getLocaleLanguage() gives "de", the name looked up is "Vorla_de.qm". Without such a file
    // the texts stay untranslated.
    const QString qm = getBundleResourcePath(QString("%1_%2.qm").arg("Vorla", getLocaleLanguage()));
    if (!qm.isEmpty()) {
        auto* translator = new QTranslator;  // kept for the life of the process
        if (translator->load(qm))
            installTranslator(translator);
    }
    m_pSetting = new Setting;
    m_pSetting->isService = false;
}

NabbitPlugin::~NabbitPlugin()
{
    logger.Debug("~NabbitPlugin\n");
    // The screenshot was handed the settings pointer, so it goes first. It is still null unless a
    // capture ran, and deleting null does nothing.
    delete m_pScreenshot;
    delete m_pSetting;
}

// Options come in pairs, and a value taken with ++i is not looked at again as an option. For
// "-pluginmode capture -promptcapture 0", i goes 1, 3, and the result is command "capture" with
// promptCapture false.
PluginModeOptions parsePluginModeOptions(int argc, char** argv)
{
    PluginModeOptions opts;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        const char* arg = argv[i];
        // The last argument has no value after it and is passed over; a trailing "-pluginmode"
        // therefore leaves the command empty.
        if (!hasValue)
            continue;
        if (std::strcmp(arg, "-pluginmode") == 0) {
            logger.Debug("NabbitPlugin main[%s]:[%s]\n", arg, logText(argv[i + 1]).c_str());
            opts.command = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(arg, "-promptcapture") == 0) {
            // Only the exact text "0" turns the prompt off; "false" or an empty value leaves it
            // on.
            opts.promptCapture = std::strcmp(argv[++i], "0") != 0;
        } else if (std::strcmp(arg, "autosavepath") == 0) {
            // Only logged; the value is read as an option in turn.
            logger.Debug("NabbitPlugin main[%s]:[%s]\n", arg, logText(argv[i + 1]).c_str());
        } else if (std::strcmp(arg, "-data-log-file") == 0) {
            logger.Debug("NabbitPlugin main[%s]:[%s]\n", arg, logText(argv[i + 1]).c_str());
            opts.logFile = QString::fromLocal8Bit(argv[++i]);
            logger.SetLogFile(argv[i], Logger::Level::Debug);
        }
    }
    return opts;
}

// Returns 0 whatever happens, so a caller learns the outcome from the printed text alone. An
// unknown or empty command prints nothing.
int NabbitPlugin::main(int argc, char** argv)
{
    const PluginModeOptions opts = parsePluginModeOptions(argc, argv);
    QByteArray answer;
    if (opts.command == "capture") {
        // Stays "false" when the prompt is declined, the capture does not succeed or nothing was
        // saved.
        answer = "false";
        if (!opts.promptCapture || showCapturePrompt()) {
            // Otherwise Qt would ask the application to quit as soon as the last visible window
            // closes.
            setQuitOnLastWindowClosed(false);
            m_pScreenshot = new Screenshot(m_pSetting);
            if (m_pScreenshot->startCapture(3) && m_pScreenshot->m_bSaved)
                answer = "true";
        }
        logger.Debug("NabbitPlugin capture %s\n", answer.constData());
    } else if (opts.command == "SaveClipBoardBmpToFile") {
        answer = SaveClipBoardBmpToFile().toUtf8();
        logger.Debug("NabbitPlugin SaveClipBoardBmpToFile %s\n", logText(answer.toStdString()).c_str());
    } else if (opts.command == "IsClipBoardImage") {
        const bool image = IsClipBoardImage();
        answer = image ? "true" : "false";
        logger.Debug("NabbitPlugin IsClipBoardImage %d\n", image ? 1 : 0);
    } else if (opts.command == "GetClipboardFiles") {
        answer = GetClipboardFiles().toUtf8();
        logger.Debug("NabbitPlugin GetClipboardFiles %s\n", logText(answer.toStdString()).c_str());
    } else {
        return 0;
    }
    // Printed through "%s" because a file name may itself contain a percent sign. No line end is
    // added.
    std::printf("%s", answer.constData());
    // Output to a pipe is buffered; this hands the answer over before the application object is
    // torn down.
    std::fflush(stdout);
    return 0;
}

namespace {

// The clipboard as the mail-page plug-in reads it: its own X connection, so
// an owner that never answers costs at most a second per question (Qt's
// clipboard waits five seconds for every format).
std::unique_ptr<platform::X11Clipboard> openClipboard()
{
    std::unique_ptr<platform::X11Clipboard> clipboard = platform::X11Clipboard::open();
    if (!clipboard)
        logger.Info("clipboard: no X11 display\n");
    return clipboard;
}

bool isImageTarget(const std::string& target)
{
    // Asked of Qt once, at the first call, and reused for every later target.
    static const QList<QByteArray> types = QImageReader::supportedMimeTypes();
    return types.contains(QByteArray::fromStdString(target));
}

// The first image the owner offers: a PNG flavour first, then any other
// image type Qt can read.
QImage clipboardImage(platform::X11Clipboard& clipboard)
{
    QImage image;
    if (std::optional<std::vector<unsigned char>> png = clipboard.pngData()) {
        // PNG data that does not decode is no failure yet: the search goes on with the other
        // types.
        if (image.loadFromData(png->data(), int(png->size()), "PNG"))
            return image;
    }
    // Other image types lie in the data item; the file list is not fetched.
    const platform::ClipboardItem* item = clipboard.dataItem();
    if (!item)
        return QImage();
    for (const platform::ClipboardFlavor& flavor : item->flavors) {
        if (flavor.type == platform::kPngFlavor || !isImageTarget(flavor.target))
            continue;
        std::optional<std::vector<unsigned char>> data = clipboard.copyFlavorData(*item, flavor);
        // No format is named here, so Qt works it out from the bytes.
        if (data && image.loadFromData(data->data(), int(data->size())))
            return image;
    }
    return QImage();
}

}  // namespace

// Returns the path of a new PNG file, which is left in place for whoever reads the answer, or
// empty text on failure.
QString NabbitPlugin::SaveClipBoardBmpToFile()
{
    std::unique_ptr<platform::X11Clipboard> clipboard = openClipboard();
    const QImage image = clipboard ? clipboardImage(*clipboard) : QImage();
    if (image.isNull()) {
        logger.Info("SaveClipBoardBmpToFile:no image\n");
        return QString();
    }
    const std::string pattern =
        QFile::encodeName(QDir::tempPath()).toStdString() + "/lgParlen_ck.XXXXXX.png";
    // The 4 is the length of ".png", the ending that follows the X's in the pattern.
    const std::string created = platform::createTempFile(pattern, 4);
    if (created.empty()) {
        logger.Error("SaveClipBoardBmpToFile: cannot create [%s]\n", pattern.c_str());
        return QString();
    }
    const char* path = created.c_str();
    logger.Info("SaveClipBoardBmpToFile[%s]\n", path);
    const QString file = QFile::decodeName(path);
    // The file already exists at this point, so a failed write has to remove it or a useless one
    // would stay behind.
    if (!image.save(file, "png")) {
        logger.Error("SaveClipBoardBmpToFile: cannot write [%s]\n", path);
        ::unlink(path);
        return QString();
    }
    return file;
}

// Judges by the offered type names and fetches no image data. A file list outweighs a picture:
// "text/uri-list" together with "image/png" gives false, "image/png" alone gives true.
bool NabbitPlugin::IsClipBoardImage()
{
    std::unique_ptr<platform::X11Clipboard> clipboard = openClipboard();
    bool urls = false, image = false;
    if (clipboard) {
        for (const std::string& target : clipboard->targets()) {
            urls = urls || target == "text/uri-list";
            image = image || isImageTarget(target);
        }
    }
    logger.Info("IsClipBoardImage [%d][%d]\n", urls ? 1 : 0, image ? 1 : 0);
    return image && !urls;
}

// Each path is followed by CR LF, the last one too: two files give "/a\r\n/b\r\n". Folders and
// paths that no longer exist are left out.
QString NabbitPlugin::GetClipboardFiles()
{
    QString result;
    std::unique_ptr<platform::X11Clipboard> clipboard = openClipboard();
    if (!clipboard)
        return result;
    for (const std::string& local : clipboard->filePaths()) {
        const QString path = QFile::decodeName(QByteArray::fromStdString(local));
        const bool isFile = QFileInfo(path).isFile();
        logger.Info("GetClipboardFiles [%s][%d]\n", logText(local).c_str(), isFile ? 1 : 0);
        if (!isFile)
            continue;
        // A line end inside a name would forge extra lines for the reader.
        if (path.contains('\r') || path.contains('\n')) {
            logger.Warming("GetClipboardFiles: skipped a name with a line end\n");
            continue;
        }
        result += path + "\r\n";
    }
    return result;
}
