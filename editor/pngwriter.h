// A fast PNG encoder for captures: an ordinary 8-bit RGB (or RGBA, for a
// picture with alpha) PNG, each row with the filter that suits it best
// (the usual least-sum-of-magnitudes choice), deflated by libdeflate in
// horizontal strips on several threads. Each strip, and each run of rows
// within it, ends on a byte boundary with no reference before its start,
// so they join into one valid zlib stream that any decoder reads; their
// Adler-32 sums are combined for its trailer.
#ifndef VORLA_EDITOR_PNGWRITER_H
#define VORLA_EDITOR_PNGWRITER_H

#include <QByteArray>
#include <QImage>

class QIODevice;

// The PNG of `image`; empty for a null image.
QByteArray encodePng(const QImage& image);

// Writes the PNG of `image` to `device`; false when the image is null or
// the device refuses the bytes.
bool writePng(const QImage& image, QIODevice& device);

#endif
