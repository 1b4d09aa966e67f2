// The plug-in's view of the clipboard, the PNG writer and the modal file
// chooser, over the platform layers (X11 CLIPBOARD, libpng, a chooser child).
#ifndef VORLA_PARLEN_PASTEBOARD_H
#define VORLA_PARLEN_PASTEBOARD_H

#include <string>
#include <vector>

// True when the clipboard can be read and one of its items carries a PNG
// flavour (the data is not fetched).
bool pasteboardContainsPNG();

// The data of the first PNG flavour, in item then flavour order, that can
// be fetched; false when there is none or no clipboard.
bool pasteboardCopyPNG(std::string& png);

// The local paths of the clipboard's file URLs in item order (duplicates
// kept); false when the clipboard cannot be opened.
bool pasteboardFilePaths(std::vector<std::string>& paths);

// Decodes `png` and writes the image as a PNG file at `path`.
bool saveToPng(const std::string& png, const std::string& path);

// The modal chooser: several files, no folders. The chosen paths in the
// chooser's order; none when it was cancelled or could not run.
std::vector<std::string> SelectFiles_mac(bool multiple);

#endif
