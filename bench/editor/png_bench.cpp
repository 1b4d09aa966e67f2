// The PNG encoder of the saves against Qt's default QImage::save and
// libpng at level 1 with the Up filter, on the three desktop pictures at
// the given size (default 3840x2160); runs alternate, medians of the
// pairwise time ratios (with their least and greatest), the size ratios
// against Qt's and the load average are printed.
//   png_bench [WIDTHxHEIGHT] [runs]
#include "desktoppictures.h"
#include "editor/pngwriter.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

QByteArray qtDefault(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return out;
}

// libpng's write callback: the io pointer registered in libpngFast is that call's output array, so
// each chunk lands at its end.
void appendData(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

QByteArray libpngFast(const QImage& image)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so a failed encode ends with an empty array,
    // which the bench counts as size 0.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return QByteArray();
    }
    png_set_write_fn(png, &out, appendData, nullptr);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The header declares three-channel RGB, but a Format_RGB32 row holds four bytes per pixel,
    // blue first on little-endian machines. These two calls drop the fourth byte and swap blue
    // with red; without them the rows would be read with the wrong layout.
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_set_bgr(png);
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, const_cast<png_bytep>(image.constScanLine(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Takes a copy, so sorting leaves the caller's run order alone; main still pairs times[0] by run
// for the next encoder. An even count yields the upper middle value: of 4 values, the third.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QSize size(3840, 2160);
    // A partial match such as "1920" has already overwritten the width, so the whole default is
    // restored.
    if (argc > 1 && sscanf(argv[1], "%dx%d", &size.rwidth(), &size.rheight()) != 2)
        size = QSize(3840, 2160);
    // Text that isn't a number becomes 0 and then 1, so there is at least one ratio for
    // minmax_element to point at.
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    struct Encoder {
        const char* name;
        std::function<QByteArray(const QImage&)> encode;
    };
    // Entry 0 is the baseline that the ratios below divide by.
    const Encoder encoders[] = {{"qt-default", qtDefault}, {"libpng-L1-up", libpngFast}, {"ours", encodePng}};
    double load[3] = {-1, -1, -1};
    getloadavg(load, 3);
    std::printf("%dx%d, %d alternating runs, load average %.2f %.2f %.2f\n", size.width(), size.height(), runs,
                load[0], load[1], load[2]);
    for (const DesktopPicture& picture : desktopPictures(size)) {
        std::vector<std::vector<double>> times(std::size(encoders));
        std::vector<qsizetype> sizes(std::size(encoders));
        // Runs are the outer loop so that a drift in machine load falls on neighbouring
        // measurements of all encoders.
        for (int run = 0; run < runs; ++run) {
            for (std::size_t e = 0; e < std::size(encoders); ++e) {
                QElapsedTimer t;
                t.start();
                // The temporary array is freed within this statement, so the time includes its
                // release.
                sizes[e] = encoders[e].encode(picture.image).size();
                times[e].push_back(double(t.nsecsElapsed()) / 1e6);
            }
        }
        for (std::size_t e = 1; e < std::size(encoders); ++e) {
            std::vector<double> ratios;
            // Pairs times of the same run: 50 ms against 200 ms gives 0.25, and below 1 means
            // faster than Qt.
            for (int run = 0; run < runs; ++run)
                ratios.push_back(times[e][run] / times[0][run]);
            const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
            std::printf("%-16s %-13s %8.1f ms %7.2f MB   qt-default %8.1f ms %7.2f MB   time %.3f [%.3f-%.3f]  "
                        "size %.3f\n",
                        qPrintable(picture.name), encoders[e].name, median(times[e]), sizes[e] / 1e6,
                        median(times[0]), sizes[0] / 1e6, median(ratios), *least, *most,
                        double(sizes[e]) / double(sizes[0]));
        }
    }
    return 0;
}
