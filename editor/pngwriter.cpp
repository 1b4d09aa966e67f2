#include "editor/pngwriter.h"

#include <QBuffer>
#include <QIODevice>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Smaller than zlib's default level on desktop pictures and gradients, and
// still several times faster; from 8 on, time grows much faster than the
// files shrink.
constexpr int kLevel = 7;
// A strip is compressed in runs of rows of about this size, so no filtered
// copy of the whole picture exists; a run loses only the 32 KiB of history
// before it.
constexpr std::size_t kRunBytes = 1024 * 1024;
// Below this a strip does not pay for its thread.
constexpr std::size_t kMinStripBytes = 1024 * 1024;
constexpr unsigned kMaxStrips = 16;

struct Layout {
    int width = 0;
    int height = 0;
    int channels = 3;  // 3 RGB, 4 RGBA
    const std::atomic<bool>* cancel = nullptr;  // looked at before each run of rows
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

// Walks a raw deflate stream block by block, decoding its codes without
// keeping any output, to find where its final block starts and where the
// stream ends, to the bit. libdeflate compresses whole buffers only: each
// of its streams ends in a final block, which must become an ordinary one
// before another stream can follow it.
class DeflateWalker {
public:
    DeflateWalker(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    // False for a stream that is cut short or not valid deflate.
    bool walk(std::size_t* finalBlockBit, std::size_t* endBit)
    {
        for (;;) {
            const std::size_t blockBit = m_pos;
            const bool final = take(1) != 0;
            const std::uint32_t type = take(2);
            bool ok = false;
            if (type == 0)
                ok = skipStored();
            else if (type == 1)
                ok = skipFixed();
            else if (type == 2)
                ok = skipDynamic();
            if (!ok || m_pos > m_size * 8)
                return false;
            if (final) {
                *finalBlockBit = blockBit;
                *endBit = m_pos;
                return true;
            }
        }
    }

private:
    // Canonical Huffman decoding by one look-up of the longest code's bits.
    struct Code {
        std::vector<std::uint16_t> table;  // symbol << 4 | length; 0: no code
        int longest = 0;
    };

    std::uint32_t peek(int n) const
    {
        const std::size_t byte = m_pos / 8;
        std::uint64_t window = 0;
        if (byte + 8 <= m_size) {
            std::memcpy(&window, m_data + byte, 8);
        } else {
            for (std::size_t k = 0; byte + k < m_size; ++k)
                window |= std::uint64_t(m_data[byte + k]) << (8 * k);
        }
        return std::uint32_t(window >> (m_pos % 8)) & ((1u << n) - 1);
    }
    std::uint32_t take(int n)
    {
        const std::uint32_t value = n ? peek(n) : 0;
        m_pos += std::size_t(n);
        return value;
    }

    static bool build(const std::uint8_t* lengths, int count, Code* code)
    {
        int perLength[16] = {};
        code->longest = 0;
        for (int i = 0; i < count; ++i) {
            ++perLength[lengths[i]];
            code->longest = std::max<int>(code->longest, lengths[i]);
        }
        code->table.assign(std::size_t(1) << code->longest, 0);
        if (code->longest == 0)
            return true;  // no codes: valid while nothing is decoded with it
        perLength[0] = 0;
        int next[16] = {};
        for (int length = 1, value = 0; length <= 15; ++length) {
            value = (value + perLength[length - 1]) << 1;
            next[length] = value;
        }
        for (int symbol = 0; symbol < count; ++symbol) {
            const int length = lengths[symbol];
            if (length == 0)
                continue;
            const int value = next[length]++;
            if (value >= (1 << length))
                return false;  // more codes than the lengths allow
            int reversed = 0;  // codes are sent from their top bit down
            for (int b = 0; b < length; ++b)
                reversed |= ((value >> b) & 1) << (length - 1 - b);
            for (std::size_t at = std::size_t(reversed); at < code->table.size(); at += std::size_t(1) << length)
                code->table[at] = std::uint16_t(symbol << 4 | length);
        }
        return true;
    }

    // The next symbol, or -1 for bits that are no code.
    int decode(const Code& code)
    {
        if (code.longest == 0)
            return -1;
        const std::uint16_t entry = code.table[peek(code.longest)];
        if (entry == 0)
            return -1;
        m_pos += entry & 15u;
        return entry >> 4;
    }

    bool skipStored()
    {
        m_pos = (m_pos + 7) / 8 * 8;
        const std::uint32_t length = take(16), complement = take(16);
        if ((length ^ 0xffffu) != complement)
            return false;
        m_pos += std::size_t(length) * 8;
        return true;
    }

    bool skipFixed()
    {
        std::uint8_t lengths[288 + 32];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 320, 5);
        Code literals, distances;
        return build(lengths, 288, &literals) && build(lengths + 288, 32, &distances) &&
               skipCodes(literals, distances);
    }

    bool skipDynamic()
    {
        const int literalCount = int(take(5)) + 257, distanceCount = int(take(5)) + 1;
        const int lengthCodeCount = int(take(4)) + 4;
        static const std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::uint8_t lengthLengths[19] = {};
        for (int i = 0; i < lengthCodeCount; ++i)
            lengthLengths[kOrder[i]] = std::uint8_t(take(3));
        Code lengthCode;
        if (literalCount > 286 || distanceCount > 30 || !build(lengthLengths, 19, &lengthCode))
            return false;
        std::uint8_t lengths[286 + 30] = {};
        const int total = literalCount + distanceCount;
        for (int i = 0; i < total;) {
            const int symbol = decode(lengthCode);
            int repeat = 0;
            std::uint8_t value = 0;
            if (symbol < 0 || m_pos > m_size * 8)
                return false;
            if (symbol < 16) {
                lengths[i++] = std::uint8_t(symbol);
                continue;
            }
            if (symbol == 16) {
                if (i == 0)
                    return false;
                value = lengths[i - 1];
                repeat = 3 + int(take(2));
            } else {
                repeat = symbol == 17 ? 3 + int(take(3)) : 11 + int(take(7));
            }
            if (i + repeat > total)
                return false;
            std::fill(lengths + i, lengths + i + repeat, value);
            i += repeat;
        }
        Code literals, distances;
        return lengths[256] != 0 && build(lengths, literalCount, &literals) &&
               build(lengths + literalCount, distanceCount, &distances) && skipCodes(literals, distances);
    }

    // The literals and matches of one block, up to its end code.
    bool skipCodes(const Code& literals, const Code& distances)
    {
        const std::size_t limit = m_size * 8;
        for (;;) {
            const int symbol = decode(literals);
            if (symbol < 0 || m_pos > limit)
                return false;
            if (symbol < 256)
                continue;
            if (symbol == 256)
                return true;
            if (symbol > 285)
                return false;
            m_pos += std::size_t(symbol >= 265 && symbol < 285 ? (symbol - 261) / 4 : 0);
            const int distance = decode(distances);
            if (distance < 0 || distance > 29)
                return false;
            m_pos += std::size_t(distance < 4 ? 0 : distance / 2 - 1);
        }
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Makes the whole raw deflate stream in `buffer` from `from` on one that
// another may follow: its final block is marked as not final, and an empty
// stored block after it ends it on a byte boundary, as a full flush would.
// Nothing in it refers back before `from`, so it joins on to anything.
bool makeJoinable(std::vector<std::uint8_t>& buffer, std::size_t from)
{
    std::size_t finalBit = 0, endBit = 0;
    DeflateWalker walker(buffer.data() + from, buffer.size() - from);
    if (!walker.walk(&finalBit, &endBit))
        return false;
    std::uint8_t* stream = buffer.data() + from;
    stream[finalBit / 8] &= std::uint8_t(~(1u << (finalBit % 8)));
    if (endBit % 8)
        stream[endBit / 8] &= std::uint8_t((1u << (endBit % 8)) - 1);
    // Three zero bits (not final, stored), then to the byte boundary.
    const std::size_t aligned = from + (endBit + 3 + 7) / 8;
    const std::size_t kept = from + (endBit + 7) / 8;
    buffer.resize(kept);
    buffer.resize(aligned, 0);
    buffer.insert(buffer.end(), {0x00, 0x00, 0xff, 0xff});
    return true;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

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

// The five PNG filters of one row (`bpp` bytes per pixel): the one whose
// bytes, read as signed, have the smallest sum of magnitudes is written
// after its type byte: the usual heuristic, which picks Sub, Average or
// Paeth for smooth pictures and None or Up for flat ones. Each filter's sum
// is taken in a loop of its own without storing its bytes, and only the
// chosen one is stored.
class RowFilter {
public:
    RowFilter(std::size_t samples, int bpp) : m_samples(samples), m_bpp(std::min(std::size_t(bpp), samples)) {}

    // Filters `cur` against `prev` (zeros above the first row) into `out`
    // (samples + 1 bytes).
    void filter(const std::uint8_t* prev, const std::uint8_t* cur, std::uint8_t* out) const
    {
        int chosen = 0;
        std::uint32_t best = cost(0, prev, cur);
        for (int type = 1; type < kFilters; ++type) {
            const std::uint32_t c = cost(type, prev, cur);
            if (c < best) {
                best = c;
                chosen = type;
            }
        }
        out[0] = std::uint8_t(chosen);
        apply(chosen, prev, cur, out + 1);
    }

private:
    static constexpr int kFilters = 5;  // None, Sub, Up, Average, Paeth

    // Written without short cuts, so that the loops over it vectorise.
    static int paeth(int a, int b, int c)
    {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int bOrC = pb <= pc ? b : c;
        return ((pa <= pb) & (pa <= pc)) ? a : bOrC;
    }
    static std::uint32_t magnitude(int value) { return std::uint32_t(std::abs(int(std::int8_t(value)))); }

    // The byte of filter `type` at k >= bpp.
    static int predicted(int type, int a, int b, int c)
    {
        switch (type) {
        case 0:
            return 0;
        case 1:
            return a;
        case 2:
            return b;
        case 3:
            return (a + b) >> 1;
        default:
            return paeth(a, b, c);
        }
    }

    template <int Type>
    std::uint32_t costOf(const std::uint8_t* prev, const std::uint8_t* cur) const
    {
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < m_bpp; ++k)
            sum += magnitude(cur[k] - predicted(Type, 0, prev[k], 0));
        for (std::size_t k = m_bpp; k < m_samples; ++k)
            sum += magnitude(cur[k] - predicted(Type, cur[k - m_bpp], prev[k], prev[k - m_bpp]));
        return sum;
    }

    std::uint32_t cost(int type, const std::uint8_t* prev, const std::uint8_t* cur) const
    {
        switch (type) {
        case 0:
            return costOf<0>(prev, cur);
        case 1:
            return costOf<1>(prev, cur);
        case 2:
            return costOf<2>(prev, cur);
        case 3:
            return costOf<3>(prev, cur);
        default:
            return costOf<4>(prev, cur);
        }
    }

    template <int Type>
    void applyOf(const std::uint8_t* prev, const std::uint8_t* cur, std::uint8_t* out) const
    {
        for (std::size_t k = 0; k < m_bpp; ++k)
            out[k] = std::uint8_t(cur[k] - predicted(Type, 0, prev[k], 0));
        for (std::size_t k = m_bpp; k < m_samples; ++k)
            out[k] = std::uint8_t(cur[k] - predicted(Type, cur[k - m_bpp], prev[k], prev[k - m_bpp]));
    }

    void apply(int type, const std::uint8_t* prev, const std::uint8_t* cur, std::uint8_t* out) const
    {
        switch (type) {
        case 0:
            std::memcpy(out, cur, m_samples);
            break;
        case 1:
            applyOf<1>(prev, cur, out);
            break;
        case 2:
            applyOf<2>(prev, cur, out);
            break;
        case 3:
            applyOf<3>(prev, cur, out);
            break;
        default:
            applyOf<4>(prev, cur, out);
            break;
        }
    }

    std::size_t m_samples;
    std::size_t m_bpp;
};

void compressStripOrThrow(const QImage& image, const Layout& layout, Strip& strip)
{
    const std::size_t samples = layout.rowBytes() - 1;
    const int runRows = int(std::max<std::size_t>(1, kRunBytes / layout.rowBytes()));
    std::vector<std::uint8_t> prev(samples, 0), cur(samples);
    std::vector<std::uint8_t> run(std::size_t(runRows) * layout.rowBytes());
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(kLevel));
    if (!compressor)
        return;
    RowFilter filter(samples, layout.channels);
    if (strip.firstRow > 0)
        rowSamples(image, strip.firstRow - 1, layout.channels, prev.data());
    strip.deflated.reserve(std::size_t(strip.rows) * layout.rowBytes() / 4 + 1024);

    for (int row = 0; row < strip.rows; row += runRows) {
        if (layout.cancel && layout.cancel->load(std::memory_order_relaxed))
            return;
        const int n = std::min(runRows, strip.rows - row);
        std::uint8_t* out = run.data();
        for (int i = 0; i < n; ++i, out += layout.rowBytes()) {
            rowSamples(image, strip.firstRow + row + i, layout.channels, cur.data());
            filter.filter(prev.data(), cur.data(), out);
            prev.swap(cur);
        }
        const std::size_t inBytes = std::size_t(n) * layout.rowBytes();
        strip.adler = libdeflate_adler32(strip.adler, run.data(), inBytes);
        strip.filteredBytes += inBytes;

        const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), inBytes);
        const std::size_t at = strip.deflated.size();
        strip.deflated.resize(at + bound);
        const std::size_t written =
            libdeflate_deflate_compress(compressor.get(), run.data(), inBytes, strip.deflated.data() + at, bound);
        if (written == 0)
            return;
        strip.deflated.resize(at + written);
        // Every run but the picture's last is followed by another.
        const bool end = strip.last && row + n >= strip.rows;
        if (!end && !makeJoinable(strip.deflated, at))
            return;
    }
    strip.ok = true;
}

// Runs on worker threads, where an exception would end the program: a strip
// that cannot get its memory fails, and the caller falls back.
void compressStrip(const QImage& image, const Layout& layout, Strip& strip) noexcept
{
    try {
        compressStripOrThrow(image, layout, strip);
    } catch (const std::bad_alloc&) {
        strip.ok = false;
    }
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
bool encode(const QImage& source, QByteArray& out, const std::atomic<bool>* cancel)
{
    if (source.isNull())
        return false;
    const bool alpha = source.hasAlphaChannel();
    const QImage::Format format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage image = source.format() == format ? source : source.convertToFormat(format);
    if (image.isNull())  // the conversion could not allocate
        return false;
    Layout layout{image.width(), image.height(), alpha ? 4 : 3, cancel};

    std::vector<Strip> strips = makeStrips(layout);
    if (strips.size() == 1) {
        compressStrip(image, layout, strips.front());
    } else {
        // Strips that get no thread (none can be made now) are compressed here.
        std::vector<std::thread> workers;
        std::size_t next = 1;
        try {
            workers.reserve(strips.size() - 1);
            for (; next < strips.size(); ++next)
                workers.emplace_back(compressStrip, std::cref(image), std::cref(layout), std::ref(strips[next]));
        } catch (const std::exception&) {
        }
        compressStrip(image, layout, strips.front());
        for (; next < strips.size(); ++next)
            compressStrip(image, layout, strips[next]);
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

    // zlib header: deflate with a 32 KiB window, the default-level hint.
    std::vector<std::uint8_t>& first = strips.front().deflated;
    first.insert(first.begin(), {0x78, 0x9c});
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

QByteArray encodeOrFallBack(const QImage& image, const std::atomic<bool>* cancel)
{
    QByteArray out;
    try {
        if (encode(image, out, cancel) || image.isNull())
            return out;
    } catch (const std::bad_alloc&) {
    }
    if (cancel && cancel->load()) {
        out.clear();
        return out;
    }
    // Out of memory for a compressor or a strip: Qt's slower writer, so
    // the capture is not lost.
    out.clear();
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "png"))
        out.clear();
    return out;
}

}  // namespace

QByteArray encodePng(const QImage& image)
{
    return encodeOrFallBack(image, nullptr);
}

QByteArray encodePngUnlessCancelled(const QImage& image, const std::atomic<bool>& cancel)
{
    return encodeOrFallBack(image, &cancel);
}

bool writePng(const QImage& image, QIODevice& device)
{
    const QByteArray png = encodePng(image);
    if (png.isEmpty())
        return false;
    return device.write(png) == png.size();
}

PngEncodeJob::PngEncodeJob(QImage image) : m_image(std::move(image))
{
    try {
        m_thread = std::thread([this] {
            // An exception here would end the program: an encode that fails
            // leaves no PNG, and the save reports it.
            try {
                m_png = encodePngUnlessCancelled(m_image, m_cancel);
            } catch (...) {
                m_png.clear();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: png() encodes on the caller's.
    }
}

PngEncodeJob::~PngEncodeJob()
{
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

const QByteArray& PngEncodeJob::png()
{
    if (m_thread.joinable())
        m_thread.join();
    else if (!m_done)
        m_png = encodePng(m_image);
    m_done = true;
    return m_png;
}
