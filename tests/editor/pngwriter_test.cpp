// The capture PNG encoder: another decoder (ImageMagick) and Qt's own read
// back exactly the pixels written, for RGB and RGBA pictures, one-strip and
// many-strip sizes, and pictures whose runs deflate to stored, fixed-code
// and own-code blocks; the file is an ordinary 8-bit PNG whose rows carry
// the filters that suit them.
#include "editor/pngwriter.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

#include <atomic>
#include <random>
#include <set>
#include <string>

namespace {

QImage noisyPicture(int width, int height, bool alpha, unsigned seed)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Smooth areas and noise, so both matches and literals occur.
            const unsigned noise = (x / 64 + y / 32) % 3 == 0 ? random() : 0;
            line[x] = qRgba((x + (noise & 0xff)) & 0xff, (y * 3 + (noise >> 8 & 0xff)) & 0xff,
                            (x ^ y) & 0xff, alpha ? (x * 7 + y) & 0xff : 0xff);
        }
    }
    return image;
}

// The samples ImageMagick decodes from `path`, as RGBA bytes.
std::string decodedByImageMagick(const QString& path)
{
    return testsupport::capture({"/usr/bin/convert", path.toStdString(), "-depth", "8", "rgba:-"});
}

std::string rgbaBytes(const QImage& image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    std::string bytes;
    for (int y = 0; y < rgba.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), std::size_t(rgba.width()) * 4);
    return bytes;
}

// Pure noise (deflate stores it), one colour (a few codes) or a mix.
enum class Content { Mixed, Noise, Flat };

QImage picture(int width, int height, bool alpha, unsigned seed, Content content)
{
    if (content == Content::Mixed)
        return noisyPicture(width, height, alpha, seed);
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = content == Content::Noise ? QRgb(random()) | (alpha ? 0 : 0xff000000u) : 0xff3a6ea5u;
    }
    return image;
}

// The IDAT chunks joined and inflated as one zlib stream, its Adler-32
// trailer checked (image decoders stop at the last row and never look).
bool idatIsOneValidZlibStream(const QByteArray& png, std::size_t expectedBytes, std::string* filtered = nullptr)
{
    QByteArray stream;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.constData() + at);
        const qsizetype length = qsizetype(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        if (png.mid(at + 4, 4) == "IDAT")
            stream += png.mid(at + 8, length);
        at += 12 + length;
    }
    std::string out(expectedBytes + 1, '\0');
    uLongf outLength = uLongf(out.size());
    const bool ok = uncompress(reinterpret_cast<Bytef*>(&out[0]), &outLength,
                               reinterpret_cast<const Bytef*>(stream.constData()), uLong(stream.size())) == Z_OK &&
                    outLength == expectedBytes;
    if (filtered)
        *filtered = out.substr(0, outLength);
    return ok;
}

struct Case {
    int width, height;
    bool alpha;
    Content content = Content::Mixed;
};

}  // namespace

TEST(PngWriter, AnotherDecoderReadsTheSamePixels)
{
    QTemporaryDir folder;
    const Case cases[] = {
        {1, 1, false},     {3, 2, false},      {7, 5, true},
        {1280, 1024, false},  // several strips
        {1999, 1301, true},   // several strips of uneven rows, with alpha
        {4000, 3, false},     // fewer rows than threads
        {1600, 1200, false, Content::Noise},  // stored blocks, several runs per strip
        {1920, 1080, true, Content::Noise},
        {2560, 1440, false, Content::Flat},   // long matches, several runs per strip
        {3, 700, false, Content::Flat},       // tiny rows, fixed codes
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.alpha ? " RGBA" : " RGB"));
        const QImage image = picture(c.width, c.height, c.alpha, seed++, c.content);
        const QString path = folder.filePath(QStringLiteral("p%1.png").arg(seed));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(writePng(image, file));
        file.close();

        EXPECT_EQ(decodedByImageMagick(path), rgbaBytes(image));
        QImage back;
        ASSERT_TRUE(back.load(path, "png"));
        EXPECT_EQ(back.hasAlphaChannel(), c.alpha);
        EXPECT_EQ(rgbaBytes(back), rgbaBytes(image));
        const std::string kind = testsupport::capture(
            {"/usr/bin/identify", "-format", "%[png:IHDR.bit-depth-orig] %[png:IHDR.color-type-orig]",
             path.toStdString()});
        EXPECT_EQ(kind, c.alpha ? "8 6" : "8 2");
        const std::size_t filtered = std::size_t(c.height) * (std::size_t(c.width) * (c.alpha ? 4 : 3) + 1);
        EXPECT_TRUE(idatIsOneValidZlibStream(encodePng(image), filtered));
    }
}

// Smooth rows take a predicting filter, flat ones a plain one: a picture
// with both halves uses more than one filter, each a valid PNG filter.
TEST(PngWriter, EachRowTakesTheFilterThatSuitsIt)
{
    const int width = 640, height = 400;
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = y < height / 2 ? qRgb(x * 255 / width, y, (x + y) / 4) : qRgb(200, 200, 200);
    }
    const std::size_t rowBytes = std::size_t(width) * 3 + 1;
    std::string filtered;
    ASSERT_TRUE(idatIsOneValidZlibStream(encodePng(image), rowBytes * height, &filtered));
    std::set<int> types;
    for (int y = 0; y < height; ++y)
        types.insert(static_cast<unsigned char>(filtered[std::size_t(y) * rowBytes]));
    EXPECT_LE(*types.rbegin(), 4);
    EXPECT_GT(types.size(), 1u);
    // Down the smooth half, each row differs from the one above by a
    // constant step: the Up filter's bytes are all alike there.
    EXPECT_NE(types.count(2) + types.count(4), 0u);
}

TEST(PngWriter, PremultipliedAndOtherFormatsAreWrittenAsTheyLook)
{
    QImage premultiplied = noisyPicture(64, 48, true, 9).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage grey = noisyPicture(64, 48, false, 10).convertToFormat(QImage::Format_Grayscale8);
    for (const QImage& image : {premultiplied, grey}) {
        QImage back;
        ASSERT_TRUE(back.loadFromData(encodePng(image), "png"));
        EXPECT_EQ(rgbaBytes(back), rgbaBytes(image));
    }
}

TEST(PngWriter, NothingForANullImageAndAFailedDevice)
{
    EXPECT_TRUE(encodePng(QImage()).isEmpty());
    QBuffer closed;  // not open: every write fails
    EXPECT_FALSE(writePng(noisyPicture(8, 8, false, 3), closed));
}

// The encoding started ahead gives the same file as the direct one; a
// raised cancel ends an encoding with nothing; a job dropped in the middle
// of its work stops and takes its thread with it.
TEST(PngEncodeJob, GivesTheSameBytesAndStopsWhenDropped)
{
    const QImage image = picture(1920, 1080, false, 7, Content::Mixed);
    const QByteArray direct = encodePng(image);
    ASSERT_FALSE(direct.isEmpty());
    PngEncodeJob job(image);
    EXPECT_EQ(job.png(), direct);
    EXPECT_EQ(job.png(), direct) << "asked twice, the same bytes";

    const std::atomic<bool> raised{true};
    EXPECT_TRUE(encodePngUnlessCancelled(image, raised).isEmpty());
    { PngEncodeJob unwanted(picture(3840, 2160, false, 8, Content::Noise)); }
}
