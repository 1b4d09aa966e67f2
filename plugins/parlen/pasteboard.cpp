/*
 * Looks for PNG data and file paths on the X11 clipboard, writes PNG bytes to disk and runs the
 * file chooser. Each clipboard question opens its own X11Clipboard, checks that the owner has not
 * changed, walks the flavours and closes the clipboard when the unique_ptr goes out of scope.
 * Nothing is kept between calls, so the clipboard can change between pasteboardContainsPNG and
 * pasteboardCopyPNG, and the copy's own result must be checked.
 */
#include "plugins/parlen/pasteboard.h"

#include <memory>
#include <optional>

#include "base/logger.h"
#include "base/logtext.h"
#include "platform/plugin/filechooser.h"
#include "platform/plugin/pngio.h"
#include "platform/plugin/x11clipboard.h"

namespace {

using platform::ClipboardFlavor;
using platform::ClipboardItem;
using platform::X11Clipboard;

// The clipboard as it is now, or null (no display); logged.
std::unique_ptr<X11Clipboard> openClipboard()
{
    std::unique_ptr<X11Clipboard> board = X11Clipboard::open();
    if (!board)
        logger.Error("cannot open the clipboard (no X display)\n");
    return board;
}

// A clipboard whose owner changed since it was opened is not trusted for
// this question.
bool isUnchanged(X11Clipboard& board)
{
    // Only Modified refuses; any other answer from synchronize() counts as unchanged.
    if (board.synchronize() == X11Clipboard::Sync::Modified) {
        logger.Error("Pasteboard modified\n");
        return false;
    }
    return true;
}

// The first PNG flavour in item then flavour order; with `png`, the first
// whose data can be copied, copied into it. File items never carry one, so
// the file list is not fetched.
bool findPng(X11Clipboard& board, std::string* png)
{
    if (!isUnchanged(board))
        return false;
    if (const ClipboardItem* found = board.dataItem()) {
        const ClipboardItem& item = *found;
        for (const ClipboardFlavor& flavor : item.flavors) {
            logger.Debug("flavorType = %s\n", logText(flavor.type).c_str());
            if (!platform::flavorConformsTo(flavor.type, platform::kPngFlavor))
                continue;
            // Without `png` the answer rests on the flavour's type alone. No data is fetched, so
            // true does not promise that a later copy works.
            if (!png)
                return true;
            logger.Debug("pasteboardContainsPNG has Png\n");
            std::optional<std::vector<unsigned char>> data = board.copyFlavorData(item, flavor);
            if (!data) {
                logger.Error("PasteboardCopyItemFlavorData_FAILED\n");
                // A failed copy moves on to the next flavour: with two PNG flavours of which the
                // first fails, the second is still used. If all fail, `png` keeps its old content
                // and the result is false.
                continue;
            }
            png->assign(data->begin(), data->end());
            return true;
        }
    }
    return false;
}

}  // namespace

bool pasteboardContainsPNG()
{
    std::unique_ptr<X11Clipboard> board = openClipboard();
    // The null test comes first, since findPng takes a reference; no display therefore answers
    // false.
    return board && findPng(*board, nullptr);
}

bool pasteboardCopyPNG(std::string& png)
{
    std::unique_ptr<X11Clipboard> board = openClipboard();
    return board && findPng(*board, &png);
}

bool pasteboardFilePaths(std::vector<std::string>& paths)
{
    // Cleared before anything can fail, so the caller never sees paths from an earlier call.
    paths.clear();
    std::unique_ptr<X11Clipboard> board = openClipboard();
    if (!board)
        return false;
    // A changed clipboard counts as holding no files: true with an empty list. False is kept for a
    // clipboard that could not be opened.
    if (!isUnchanged(*board))
        return true;
    // Every item and every flavour is visited; duplicates are kept.
    for (const ClipboardItem& item : board->items()) {
        for (const ClipboardFlavor& flavor : item.flavors) {
            logger.Debug("flavorType = %s\n", logText(flavor.type).c_str());
            if (!platform::flavorConformsTo(flavor.type, platform::kFileUrlFlavor))
                continue;
            logger.Debug("pasteboardContainsFileUrl has Png\n");
            std::optional<std::vector<unsigned char>> data = board->copyFlavorData(item, flavor);
            if (!data) {
                logger.Error("PasteboardCopyItemFlavorData_FAILED\n");
                continue;
            }
            // The data is a counted byte range with no terminating NUL to rely on, so the string
            // is built from both ends.
            const std::string url(data->begin(), data->end());
            // A URL that yields no local path is skipped without a log line, and the rest are
            // still collected.
            if (std::optional<std::string> path = platform::localPathFromFileUrl(url))
                paths.push_back(*path);
        }
    }
    return true;
}

bool saveToPng(const std::string& png, const std::string& path)
{
    logger.Debug("saveToPng\n");
    // Empty input is refused before the path is touched, and no error is logged for it.
    if (png.empty())
        return false;
    std::string error;
    if (!platform::savePngDataToFile(png.data(), png.size(), path, error)) {
        logger.Debug("Failed to write image to %s\n", logText(path).c_str());
        logger.Error("saveToPng: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The bool is unnamed and has no effect on the choice.
std::vector<std::string> SelectFiles_mac(bool)
{
    platform::FileChoice choice = platform::chooseFiles();
    // Only Failed is logged, but every outcome other than Chosen returns an empty list, so the
    // caller cannot tell a failure from a chooser closed without a choice.
    if (choice.outcome == platform::FileChoice::Outcome::Failed)
        logger.Error("SelectFiles: the file chooser could not run: %s\n", choice.error.c_str());
    if (choice.outcome != platform::FileChoice::Outcome::Chosen)
        return {};
    return choice.paths;
}
