// PNG decode and write: pixels survive a round trip, images of every kind
// that ImageMagick writes decode to the samples it reads itself, and broken
// or hostile data is an error, never a crash or a huge allocation.
#include "platform/plugin/pngio.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

using platform::RgbaImage;

namespace {

// Pixel data goes out through writePngFile and comes back through decodePng, with noiseImage,
// pngBytes and decodeFile as the short ways in and out. ImageMagick, run from this fixed path, is
// the independent second reader, so a mistake made alike in writing and decoding still shows. The
// failure tests take a good file and patch it at known byte offsets, renewing the header's CRC
// where the header values themselves are to be judged.
const std::string kConvert = "/usr/bin/convert";

// The same arguments give the same bytes on every run, because the output of std::mt19937 is fixed
// by the C++ standard; a failure can therefore be repeated.
RgbaImage noiseImage(unsigned w, unsigned h, unsigned depth, unsigned seed)
{
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.bitDepth = depth;
    // Width and depth must be set before this line, since the row size follows from them: 37 RGBA
    // pixels take 148 bytes a row at 8 bits and 296 at 16.
    img.pixels.resize(img.rowBytes() * h);
    std::mt19937 gen(seed);
    for (auto& b : img.pixels)
        b = static_cast<unsigned char>(gen());
    return img;
}

// EXPECT is used because ASSERT cannot return from a function with a result. After a failed decode
// the caller still gets an image, and its own comparisons go on to fail.
RgbaImage decodeFile(const std::string& path)
{
    const std::string bytes = testsupport::readFile(path);
    RgbaImage img;
    std::string error;
    EXPECT_TRUE(platform::decodePng(bytes.data(), bytes.size(), img, error)) << path << ": " << error;
    return img;
}

// Every call overwrites the same file, but the bytes are returned as a copy, so earlier results
// stay valid.
std::string pngBytes(const RgbaImage& img)
{
    const std::string path = testsupport::tmpDir() + "/bytes.png";
    std::string error;
    EXPECT_TRUE(platform::writePngFile(path, img, error)) << error;
    return testsupport::readFile(path);
}

// PNG stores its integers high byte first: 60000 becomes 00 00 EA 60. The four bytes are replaced
// in place, so the string must already reach past at + 3.
void putBigEndian32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = char(v >> (24 - 8 * i));
}

}  // namespace

TEST(PngIo, RoundTripKeepsEverySample)
{
    for (unsigned depth : {8u, 16u}) {
        // Two different odd sides make swapped dimensions or padded rows visible. The depth
        // doubles as the seed.
        const RgbaImage img = noiseImage(37, 23, depth, depth);
        const std::string path = testsupport::tmpDir() + "/round.png";
        std::string error;
        ASSERT_TRUE(platform::writePngFile(path, img, error)) << error;
        const RgbaImage back = decodeFile(path);
        EXPECT_EQ(back.width, 37u);
        EXPECT_EQ(back.height, 23u);
        EXPECT_EQ(back.bitDepth, depth);
        EXPECT_EQ(back.pixels, img.pixels) << "depth " << depth;
        // ImageMagick reads the same pixels from our file.
        const std::string theirs = testsupport::capture({kConvert, path, "-depth", std::to_string(depth),
                                                      "-endian", "MSB", "rgba:-"});
        // Samples of 16 bits are held high byte first, which is why ImageMagick is asked for MSB
        // order. Comparing inside EXPECT_TRUE keeps thousands of raw bytes out of the failure
        // message.
        EXPECT_TRUE(theirs == std::string(img.pixels.begin(), img.pixels.end())) << "depth " << depth;
    }
}

TEST(PngIo, DecodesEveryKindOfPngAsImageMagickReadsIt)
{
    const std::string dir = testsupport::tmpDir();
    const std::string source = dir + "/source.png";
    std::string error;
    // Masking leaves four values per colour channel and two for alpha, so at most 4 x 4 x 4 x 2 =
    // 128 different pixels, within the 256 entries of a PNG palette.
    RgbaImage src = noiseImage(29, 17, 8, 7);
    // Few colours, so that a palette keeps them all.
    for (size_t i = 0; i < src.pixels.size(); ++i)
        src.pixels[i] = (i % 4 == 3) ? (src.pixels[i] < 128 ? 0 : 255) : (src.pixels[i] & 0xc0);
    ASSERT_TRUE(platform::writePngFile(source, src, error)) << error;

    struct Case {
        const char* name;
        std::vector<std::string> options;
        // Bits per sample expected after decoding: a file of 1 bit still comes out as 8, and only
        // the 16-bit files give 16.
        unsigned depth;
    };
    const Case cases[] = {
        {"rgb", {"-define", "png:color-type=2"}, 8},
        {"rgba interlaced", {"-interlace", "PNG", "-define", "png:color-type=6"}, 8},
        {"palette with transparency", {"PNG8:"}, 8},
        {"grey", {"-colorspace", "Gray", "-define", "png:color-type=0"}, 8},
        {"grey alpha", {"-colorspace", "Gray", "-define", "png:color-type=4"}, 8},
        {"grey 1 bit", {"-monochrome", "-define", "png:bit-depth=1", "-define", "png:color-type=0"}, 8},
        {"rgba 16 bit", {"-depth", "16", "-define", "png:bit-depth=16", "-define", "png:color-type=6"}, 16},
        {"rgb 16 bit", {"-depth", "16", "-define", "png:bit-depth=16", "-define", "png:color-type=2"}, 16},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{kConvert, source};
        // PNG8: is a format prefix of the output name and not an option of its own, so it is
        // joined to the target. The file written still has the plain name, which is what gets read
        // back below.
        std::string target = dir + "/variant.png";
        for (const std::string& o : c.options) {
            if (o == "PNG8:")
                target = "PNG8:" + target;
            else
                argv.push_back(o);
        }
        argv.push_back(target);
        // Starts as a failure, so that a status never filled in cannot pass for success.
        int status = -1;
        testsupport::capture(argv, &status);
        ASSERT_EQ(status, 0) << c.name;
        const RgbaImage img = decodeFile(dir + "/variant.png");
        EXPECT_EQ(img.width, 29u) << c.name;
        EXPECT_EQ(img.bitDepth, c.depth) << c.name;
        const std::string theirs = testsupport::capture({kConvert, dir + "/variant.png", "-depth",
                                                      std::to_string(c.depth), "-endian", "MSB", "rgba:-"});
        EXPECT_EQ(img.pixels.size(), theirs.size()) << c.name;
        EXPECT_TRUE(std::string(img.pixels.begin(), img.pixels.end()) == theirs) << c.name;
    }
}

TEST(PngIo, BrokenDataIsAnError)
{
    const std::string good = pngBytes(noiseImage(64, 64, 8, 3));
    ASSERT_GT(good.size(), 100u);

    std::string badCrc = good;
    // Noise hardly compresses, so the pixel data takes up nearly the whole file and its middle
    // byte falls there.
    badCrc[good.size() / 2] ^= 0x55;  // inside IDAT
    // The end chunk is 12 bytes: a length of 4, a type of 4, no data and a CRC of 4.
    std::string noEnd = good.substr(0, good.size() - 12);  // IEND missing
    std::string huge = good;  // IHDR claims 60000 x 60000, with a valid CRC
    // The width sits at 16, after the 8-byte signature and the chunk's length and type; the height
    // follows at 20.
    putBigEndian32(huge, 16, 60000);
    putBigEndian32(huge, 20, 60000);
    // The CRC covers the type and the 13 header bytes, 17 in all from offset 12, and is stored
    // right behind them at 29. Without renewing it the file would be refused for its checksum and
    // the size would go untested.
    putBigEndian32(huge, 29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17)));
    std::string zeroWidth = good;
    putBigEndian32(zeroWidth, 16, 0);
    putBigEndian32(zeroWidth, 29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(zeroWidth.data() + 12), 17)));

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"signature only", good.substr(0, 8)},
        {"not a PNG", "GIF89a this is not a PNG at all"},
        {"cut in the header", good.substr(0, 20)},
        {"cut in the pixels", good.substr(0, good.size() / 2)},
        {"corrupt pixel data", badCrc},
        {"no end chunk", noEnd},
        {"forged huge size", huge},
        {"zero width", zeroWidth},
    };
    for (const auto& c : cases) {
        RgbaImage img;
        // A marker value: a decoder that filled in the header before finding the damage would
        // change it.
        img.width = 5;
        std::string error;
        EXPECT_FALSE(platform::decodePng(c.bytes.data(), c.bytes.size(), img, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ(img.width, 5u) << c.name << ": the image is left as it was";
        const std::string path = testsupport::tmpDir() + "/broken-out.png";
        EXPECT_FALSE(platform::savePngDataToFile(c.bytes.data(), c.bytes.size(), path, error)) << c.name;
    }
}

// A forged header asks for more than any clipboard image needs: refused at
// the header, before anything is allocated or inflated, and said so. Sizes
// within the bounds get as far as the (missing) pixel data.
TEST(PngIo, ImagesBeyondAClipboardImageAreRefusedAtTheHeader)
{
    const std::string good = pngBytes(noiseImage(64, 64, 8, 5));
    // The CRC has to be computed last, over the patched fields. The pixel data remains that of the
    // 64 x 64 image, so no forged file decodes in full.
    auto forged = [&](uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType) {
        std::string png = good;
        putBigEndian32(png, 16, width);
        putBigEndian32(png, 20, height);
        png[24] = char(depth);
        png[25] = char(colorType);
        putBigEndian32(png, 29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
        return png;
    };
    // The sizes lie on both sides of two bounds. 8192 x 8192 x 4 is 268435456 bytes and passes, as
    // does 16384 x 4096 as RGBA; one more row, 8192 x 8193, is refused. 16 bits double the bytes,
    // so 8192 x 4097 is too much. The grey cases are tiny but have a side over 16384.
    const struct {
        const char* name;
        std::string bytes;
        bool refusedForSize;
    } cases[] = {
        {"16384 x 16384 RGBA", forged(16384, 16384, 8, 6), true},
        {"8192 x 8193 RGBA", forged(8192, 8193, 8, 6), true},
        {"8192 x 4097 RGBA of 16 bits", forged(8192, 4097, 16, 6), true},
        {"16385 x 1 grey", forged(16385, 1, 8, 0), true},
        {"1 x 16385 grey", forged(1, 16385, 8, 0), true},
        {"8192 x 8192 RGBA", forged(8192, 8192, 8, 6), false},
        {"16384 x 4096 palette", forged(16384, 4096, 8, 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage img;
        std::string error;
        // Every case fails, so only the message tells a refusal for size from missing pixel data.
        EXPECT_FALSE(platform::decodePng(c.bytes.data(), c.bytes.size(), img, error));
        const bool saysSize = error.find("limit") != std::string::npos || error.find("too large") != std::string::npos;
        EXPECT_EQ(saysSize, c.refusedForSize) << error;
    }
}

TEST(PngIo, WriteFailuresAreReported)
{
    const std::string dir = testsupport::tmpDir();
    const RgbaImage img = noiseImage(8, 8, 8, 1);
    std::string error;
    EXPECT_FALSE(platform::writePngFile(dir + "/missing-folder/x.png", img, error));
    EXPECT_NE(error.find("missing-folder"), std::string::npos) << error;
    EXPECT_FALSE(platform::writePngFile(dir, img, error)) << "a folder";
    // This device opens normally and fails on writing, so the error must be noticed while writing
    // or flushing, not just at opening.
    EXPECT_FALSE(platform::writePngFile("/dev/full", img, error)) << "a full disk";

    RgbaImage shortBuffer = img;
    // 255 bytes where 8 x 8 x 4 = 256 are needed: the size has to be checked before the last row
    // is read.
    shortBuffer.pixels.pop_back();
    EXPECT_FALSE(platform::writePngFile(dir + "/short.png", shortBuffer, error));
    RgbaImage badDepth = img;
    badDepth.bitDepth = 4;
    EXPECT_FALSE(platform::writePngFile(dir + "/depth.png", badDepth, error));
    EXPECT_FALSE(platform::writePngFile(dir + "/empty.png", RgbaImage{}, error));
}

TEST(PngIo, SaveDataToFileReplacesTheFileWithTheSameImage)
{
    const RgbaImage img = noiseImage(40, 30, 8, 9);
    const std::string data = pngBytes(img);
    const std::string path = testsupport::tmpDir() + "/saved.png";
    // Existing content must be replaced completely, not make the save fail.
    testsupport::writeFile(path, "old content that is longer than nothing");
    std::string error;
    ASSERT_TRUE(platform::savePngDataToFile(data.data(), data.size(), path, error)) << error;
    EXPECT_EQ(decodeFile(path).pixels, img.pixels);
    EXPECT_FALSE(platform::savePngDataToFile(nullptr, 0, path, error));
}
