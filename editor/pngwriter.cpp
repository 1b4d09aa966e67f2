#include "editor/pngwriter.h"

#include <QBuffer>
#include <QIODevice>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kFilterUp = 2;
constexpr int kLevel = 2;  // igzip's middle level: as fast as 1 here, a little smaller
// A strip is compressed in runs of rows of about this size, so the filtered
// rows stay in the cache and no filtered copy of the whole picture exists.
constexpr std::size_t kRunBytes = 256 * 1024;
// Below this a strip does not pay for its thread.
constexpr std::size_t kMinStripBytes = 1024 * 1024;
constexpr unsigned kMaxStrips = 8;

struct Layout {
    int width = 0;
    int height = 0;
    int channels = 3;  // 3 RGB, 4 RGBA
    std::size_t rowBytes() const { return std::size_t(width) * channels + 1; }
};

void putBigEndian(std::uint8_t* at, std::uint32_t value)
{
    at[0] = std::uint8_t(value >> 24);
    at[1] = std::uint8_t(value >> 16);
    at[2] = std::uint8_t(value >> 8);
    at[3] = std::uint8_t(value);
}

// One chunk: length, type, data, CRC of type and data.
void appendChunk(QByteArray& out, const char type[4], const std::uint8_t* data, std::size_t size)
{
    std::uint8_t head[8];
    putBigEndian(head, std::uint32_t(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size)
        crc = crc32_z(crc, data, size);
    std::uint8_t tail[4];
    putBigEndian(tail, std::uint32_t(crc));
    out.append(reinterpret_cast<const char*>(head), 8);
    if (size)
        out.append(reinterpret_cast<const char*>(data), qsizetype(size));
    out.append(reinterpret_cast<const char*>(tail), 4);
}

// The samples of one row: RGB or RGBA bytes from Qt's 0xAARRGGBB words.
void rowSamples(const QImage& image, int y, int channels, std::uint8_t* out)
{
    const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const int width = image.width();
    if (channels == 3) {
        for (int x = 0; x < width; ++x, out += 3) {
            const QRgb p = in[x];
            out[0] = std::uint8_t(p >> 16);
            out[1] = std::uint8_t(p >> 8);
            out[2] = std::uint8_t(p);
        }
    } else {
        for (int x = 0; x < width; ++x, out += 4) {
            const QRgb p = in[x];
            out[0] = std::uint8_t(p >> 16);
            out[1] = std::uint8_t(p >> 8);
            out[2] = std::uint8_t(p);
            out[3] = std::uint8_t(p >> 24);
        }
    }
}

// One horizontal strip of rows, filtered and deflated on its own.
struct Strip {
    int firstRow = 0;
    int rows = 0;
    bool last = false;
    std::vector<std::uint8_t> deflated;
    std::uint32_t adler = 1;
    std::size_t filteredBytes = 0;
    bool ok = false;
};

void compressStrip(const QImage& image, const Layout& layout, Strip& strip)
{
    const std::size_t samples = layout.rowBytes() - 1;
    const int runRows = int(std::max<std::size_t>(1, kRunBytes / layout.rowBytes()));
    std::vector<std::uint8_t> prev(samples, 0), cur(samples);
    std::vector<std::uint8_t> run(std::size_t(runRows) * layout.rowBytes());
    std::vector<std::uint8_t> levelBuf(ISAL_DEF_LVL2_DEFAULT);
    if (strip.firstRow > 0)
        rowSamples(image, strip.firstRow - 1, layout.channels, prev.data());
    strip.deflated.reserve(std::size_t(strip.rows) * layout.rowBytes() / 4 + 1024);

    for (int row = 0; row < strip.rows; row += runRows) {
        const int n = std::min(runRows, strip.rows - row);
        std::uint8_t* out = run.data();
        for (int i = 0; i < n; ++i, out += layout.rowBytes()) {
            rowSamples(image, strip.firstRow + row + i, layout.channels, cur.data());
            out[0] = kFilterUp;
            for (std::size_t k = 0; k < samples; ++k)
                out[1 + k] = std::uint8_t(cur[k] - prev[k]);
            prev.swap(cur);
        }
        const std::size_t inBytes = std::size_t(n) * layout.rowBytes();
        strip.adler = isal_adler32(strip.adler, run.data(), inBytes);
        strip.filteredBytes += inBytes;

        isal_zstream stream;
        isal_deflate_stateless_init(&stream);
        stream.level = kLevel;
        stream.level_buf = levelBuf.data();
        stream.level_buf_size = std::uint32_t(levelBuf.size());
        stream.gzip_flag = IGZIP_DEFLATE;
        const bool end = strip.last && row + n >= strip.rows;
        stream.end_of_stream = end ? 1 : 0;
        // A full flush ends on a byte boundary without back references, so
        // whatever follows (the next run, the next strip) joins on.
        stream.flush = end ? NO_FLUSH : FULL_FLUSH;
        const std::size_t bound = inBytes + inBytes / 64 + 1024;
        const std::size_t at = strip.deflated.size();
        strip.deflated.resize(at + bound);
        stream.next_in = run.data();
        stream.avail_in = std::uint32_t(inBytes);
        stream.next_out = strip.deflated.data() + at;
        stream.avail_out = std::uint32_t(bound);
        if (isal_deflate_stateless(&stream) != COMP_OK || stream.avail_in != 0)
            return;
        strip.deflated.resize(at + stream.total_out);
    }
    strip.ok = true;
}

std::vector<Strip> makeStrips(const Layout& layout)
{
    const std::size_t total = layout.rowBytes() * std::size_t(layout.height);
    unsigned threads = std::max(1u, std::min(kMaxStrips, std::thread::hardware_concurrency()));
    const std::size_t bySize = std::max<std::size_t>(1, total / kMinStripBytes);
    const int count = int(std::min<std::size_t>({threads, bySize, std::size_t(layout.height)}));
    std::vector<Strip> strips(static_cast<std::size_t>(count));
    int row = 0;
    for (int i = 0; i < count; ++i) {
        strips[i].firstRow = row;
        strips[i].rows = layout.height / count + (i < layout.height % count ? 1 : 0);
        row += strips[i].rows;
    }
    strips.back().last = true;
    return strips;
}

// The IHDR, the deflated strips as IDAT chunks (the first led by the zlib
// header) and the Adler-32 trailer in a last small IDAT.
bool encode(const QImage& source, QByteArray& out)
{
    if (source.isNull())
        return false;
    const bool alpha = source.hasAlphaChannel();
    const QImage::Format format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage image = source.format() == format ? source : source.convertToFormat(format);
    Layout layout{image.width(), image.height(), alpha ? 4 : 3};

    std::vector<Strip> strips = makeStrips(layout);
    if (strips.size() == 1) {
        compressStrip(image, layout, strips.front());
    } else {
        std::vector<std::thread> workers;
        workers.reserve(strips.size() - 1);
        for (std::size_t i = 1; i < strips.size(); ++i)
            workers.emplace_back(compressStrip, std::cref(image), std::cref(layout), std::ref(strips[i]));
        compressStrip(image, layout, strips.front());
        for (std::thread& worker : workers)
            worker.join();
    }

    std::size_t size = 8 + 25 + 12 + 2 + 16;
    for (const Strip& strip : strips) {
        if (!strip.ok)
            return false;
        size += strip.deflated.size() + 12;
    }
    out.clear();
    out.reserve(qsizetype(size));
    static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    out.append(kSignature, 8);
    std::uint8_t header[13];
    putBigEndian(header, std::uint32_t(layout.width));
    putBigEndian(header + 4, std::uint32_t(layout.height));
    header[8] = 8;                      // bits per sample
    header[9] = alpha ? 6 : 2;          // RGBA or RGB
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
    appendChunk(out, "IHDR", header, sizeof header);

    // zlib header: deflate with a 32 KiB window, the fastest-level hint.
    std::vector<std::uint8_t>& first = strips.front().deflated;
    first.insert(first.begin(), {0x78, 0x01});
    uLong adler = 1;
    for (const Strip& strip : strips) {
        appendChunk(out, "IDAT", strip.deflated.data(), strip.deflated.size());
        adler = adler32_combine(adler, strip.adler, z_off_t(strip.filteredBytes));
    }
    std::uint8_t trailer[4];
    putBigEndian(trailer, std::uint32_t(adler));
    appendChunk(out, "IDAT", trailer, 4);
    appendChunk(out, "IEND", nullptr, 0);
    return true;
}

}  // namespace

QByteArray encodePng(const QImage& image)
{
    QByteArray out;
    if (!encode(image, out))
        out.clear();
    return out;
}

bool writePng(const QImage& image, QIODevice& device)
{
    const QByteArray png = encodePng(image);
    if (png.isEmpty())
        return false;
    return device.write(png) == png.size();
}
