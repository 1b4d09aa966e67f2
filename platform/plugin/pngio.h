// PNG decode and write with libpng, for code that links no toolkit (the
// mail-page plug-in turns the clipboard's PNG into a file of its own).
#ifndef VORLA_PLATFORM_PLUGIN_PNGIO_H
#define VORLA_PLATFORM_PLUGIN_PNGIO_H

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// An image as RGBA samples, rows top-down without padding. With bitDepth 8
// a pixel is 4 bytes; with 16 it is 8 bytes, each sample big-endian (as PNG
// stores it), so 16-bit images keep their precision.
struct RgbaImage {
    unsigned width = 0;
    unsigned height = 0;
    unsigned bitDepth = 8;
    std::vector<unsigned char> pixels;

    size_t bytesPerPixel() const { return bitDepth == 16 ? 8 : 4; }
    size_t rowBytes() const { return size_t(width) * bytesPerPixel(); }
};

// Decodes a PNG of any colour type, depth and interlacing: palette, grey
// and low-depth images are expanded to RGBA 8, a transparent colour becomes
// alpha, 16-bit images stay 16-bit. False with a reason in `error` for data
// that is not a complete, valid PNG or larger than a clipboard image needs
// (more than 16384 pixels a side, or more decoded bytes than an 8192 x 8192
// RGBA image); `image` is then left as it was. Ancillary chunks (text,
// profiles, Exif, ...) are skipped unread.
bool decodePng(const void* data, size_t size, RgbaImage& image, std::string& error);

// Writes `image` to `path` as an RGBA PNG (the file is created or
// replaced). False with a reason when the image is inconsistent or the file
// cannot be written; a file that failed part-way is left empty.
bool writePngFile(const std::string& path, const RgbaImage& image, std::string& error);

// Decodes PNG `data` and writes the image to `path`: the plug-in's
// "clipboard PNG into a file of its own". Empty data is a failure.
bool savePngDataToFile(const void* data, size_t size, const std::string& path, std::string& error);

}  // namespace platform

#endif
