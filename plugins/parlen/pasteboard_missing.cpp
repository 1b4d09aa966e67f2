// Built only while the clipboard, PNG and chooser layers are missing from
// the tree: every answer is the one for "no clipboard, chooser cancelled".
#include "plugins/parlen/pasteboard.h"

#include "app/logger.h"

bool pasteboardContainsPNG()
{
    logger.Error("clipboard layer missing from this build\n");
    return false;
}

bool pasteboardCopyPNG(std::string&)
{
    logger.Error("clipboard layer missing from this build\n");
    return false;
}

bool pasteboardFilePaths(std::vector<std::string>&)
{
    logger.Error("clipboard layer missing from this build\n");
    return false;
}

bool saveToPng(const std::string&, const std::string&)
{
    return false;
}

std::vector<std::string> SelectFiles_mac(bool)
{
    logger.Error("file chooser layer missing from this build\n");
    return {};
}
