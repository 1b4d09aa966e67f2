#include "platform/plugin/pngio.h"

#include <png.h>

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// What a real clipboard image needs, an 8K x 8K RGBA image, and no more: a
// forged header must not make the browser allocate or inflate gigabytes.
constexpr size_t kMaxPixelBytes = size_t(8192) * 8192 * 4;
// Either side of a desktop of several screens in a row fits.
constexpr png_uint_32 kMaxSide = 16384;
// Any single chunk libpng keeps in memory (palette, transparency; the others
// are skipped unread), and how many ancillary chunks it keeps.
constexpr png_alloc_size_t kMaxChunkBytes = 1 << 20;
constexpr png_uint_32 kMaxCachedChunks = 64;

// libpng reports through these; the message is kept for the caller, with
// the warning that came before it (it tells why a header is refused).
struct ErrorSink {
    char message[300] = "";
    char warning[100] = "";
};

void onPngError(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    const char* text = message ? message : "libpng error";
    if (sink->warning[0])
        std::snprintf(sink->message, sizeof sink->message, "%s (%s)", text, sink->warning);
    else
        std::snprintf(sink->message, sizeof sink->message, "%s", text);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->warning, sizeof sink->warning, "%s", message ? message : "");
}

struct MemoryReader {
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (count > reader->size - reader->pos)
        png_error(png, "PNG data is truncated");
    std::memcpy(out, reader->data + reader->pos, count);
    reader->pos += count;
}

struct DecodeState {
    MemoryReader reader;
    ErrorSink sink;
    RgbaImage image;
    std::vector<png_bytep> rows;
};

// Everything libpng may leave through longjmp is in here; the function
// owns no object with a destructor, all state lives in `st`.
bool decodeWithLibpng(png_structp png, png_infop info, DecodeState& st)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &st.reader, readFromMemory);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxCachedChunks);
    // Text, profiles, Exif and the rest say nothing about the pixels: skip
    // them unread (only IHDR, PLTE, tRNS, IDAT and IEND are handled).
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colorType = png_get_color_type(png, info);

    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, depth == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    st.image.width = width;
    st.image.height = height;
    st.image.bitDepth = depth == 16 ? 16 : 8;
    const size_t rowBytes = st.image.rowBytes();
    if (png_get_rowbytes(png, info) != rowBytes)
        png_error(png, "unexpected PNG row layout");
    if (height != 0 && rowBytes > kMaxPixelBytes / height)
        png_error(png, "PNG image is too large");
    st.image.pixels.resize(rowBytes * height);
    st.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        st.rows[y] = st.image.pixels.data() + y * rowBytes;
    png_read_image(png, st.rows.data());
    png_read_end(png, nullptr);
    return true;
}

struct EncodeState {
    std::FILE* file = nullptr;
    ErrorSink sink;
    const RgbaImage* image = nullptr;
    std::vector<png_bytep> rows;
};

bool encodeWithLibpng(png_structp png, png_infop info, EncodeState& st)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const RgbaImage& image = *st.image;
    png_init_io(png, st.file);
    png_set_IHDR(png, info, image.width, image.height, int(image.bitDepth), PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, st.rows.data());
    png_write_end(png, nullptr);
    return true;
}

bool imageIsConsistent(const RgbaImage& image, std::string& error)
{
    if (image.bitDepth != 8 && image.bitDepth != 16)
        error = "bit depth must be 8 or 16";
    else if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu || image.height > 0x7fffffffu)
        error = "image size is out of range";
    else if (image.pixels.size() / image.height != image.rowBytes() ||
             image.pixels.size() % image.height != 0)
        error = "pixel buffer does not match the image size";
    else
        return true;
    return false;
}

}  // namespace

bool decodePng(const void* data, size_t size, RgbaImage& image, std::string& error)
{
    if (!data || size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0) {
        error = "not PNG data";
        return false;
    }
    DecodeState st;
    st.reader.data = static_cast<const unsigned char*>(data);
    st.reader.size = size;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st.sink, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    const bool ok = decodeWithLibpng(png, info, st);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        error = st.sink.message;
        return false;
    }
    image = std::move(st.image);
    return true;
}

bool writePngFile(const std::string& path, const RgbaImage& image, std::string& error)
{
    if (!imageIsConsistent(image, error))
        return false;
    EncodeState st;
    st.image = &image;
    st.rows.resize(image.height);
    for (unsigned y = 0; y < image.height; ++y)
        st.rows[y] = const_cast<png_bytep>(image.pixels.data() + y * image.rowBytes());

    st.file = std::fopen(path.c_str(), "wbe");
    if (!st.file) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st.sink, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info && encodeWithLibpng(png, info, st);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok)
        error = info ? st.sink.message : "out of memory";
    if (ok && std::fflush(st.file) != 0) {
        error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok && ::ftruncate(fileno(st.file), 0) != 0) {
        // Nothing more can be done about a file that cannot be emptied.
    }
    if (std::fclose(st.file) != 0 && ok) {
        error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

bool savePngDataToFile(const void* data, size_t size, const std::string& path, std::string& error)
{
    if (!data || size == 0) {
        error = "no PNG data";
        return false;
    }
    RgbaImage image;
    return decodePng(data, size, image, error) && writePngFile(path, image, error);
}

}  // namespace platform
