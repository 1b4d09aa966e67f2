/*
 * Paints three synthetic desktops of a requested size into Format_RGB32 images, and
 * desktopPictures() pairs each with the name it is reported under. The functions share no state
 * and build everything from constants, so they can run in any order and be repeated. The flat
 * desktop draws text, which in Qt needs a QGuiApplication to exist first.
 */
#include "desktoppictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <cstdint>
#include <random>

QImage photoLikeDesktop(const QSize& size)
{
    // Soft overlapping blobs like out-of-focus light, then sensor grain of a
    // few levels: what a wallpaper photo looks like to a deflate coder.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 60, 90));
    // Blobs and grain both draw from this one fixed-seed generator, so adding, removing or
    // reordering a draw changes every pixel that depends on later ones.
    std::mt19937 random(7);
    {
        // The inner scope ends the painter before scanLine() gives direct access to the same
        // pixels.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int i = 0; i < 60; ++i) {
            const QPointF centre(unit(random) * size.width(), unit(random) * size.height());
            // The radius spans 5% to 35% of the width: 192 to 1344 pixels at 3840.
            const double radius = (0.05 + 0.3 * unit(random)) * size.width();
            QRadialGradient gradient(centre, radius);
            const QColor colour = QColor::fromHsvF(unit(random), 0.3 + 0.6 * unit(random),
                                                   0.4 + 0.6 * unit(random), 0.5);
            gradient.setColorAt(0, colour);
            gradient.setColorAt(1, QColor(colour.red(), colour.green(), colour.blue(), 0));
            painter.setBrush(gradient);
            painter.drawEllipse(centre, radius, radius);
        }
    }
    std::uniform_int_distribution<int> grain(-3, 3);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const QRgb p = line[x];
            // One offset moves all three channels together, so the grain is mostly brightness.
            // Green gets an extra -1, 0 or 1, since halving -3..3 truncates toward zero. The clamp
            // matters because qRgb keeps only the low 8 bits: 256 would wrap to 0.
            const int g = grain(random);
            auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
            line[x] = qRgb(clamp(qRed(p) + g), clamp(qGreen(p) + g + grain(random) / 2),
                           clamp(qBlue(p) + g));
        }
    }
    return image;
}

QImage flatTextDesktop(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(58, 110, 165));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    painter.setFont(font);
    // Integer division gives whole steps: 1920 wide yields 1, 3840 yields 3. Only the window
    // rectangles are scaled, so a larger desktop holds more lines of text, not larger ones.
    const int scale = std::max(1, size.width() / 1280);
    const QRect windows[] = {{40, 40, 620, 480}, {300, 200, 700, 560}, {720, 80, 520, 700},
                             {100, 560, 560, 420}};
    int n = 0;
    for (QRect w : windows) {
        w = QRect(w.x() * scale, w.y() * scale, w.width() * scale, w.height() * scale)
                .intersected(image.rect());
        painter.fillRect(w, QColor(245, 245, 245));
        painter.fillRect(QRect(w.x(), w.y(), w.width(), 28), QColor(210, 215, 222));
        painter.setPen(QColor(30, 30, 30));
        painter.drawText(w.x() + 10, w.y() + 19, QStringLiteral("Window %1 - notes.txt").arg(++n));
        int line = 0;
        // Baselines are 18 pixels apart. At 3840x2160 the first window spans y 120 to 1559, so
        // they run from 170 to 1538: 77 lines.
        for (int y = w.y() + 50; y < w.bottom() - 10; y += 18, ++line) {
            painter.drawText(w.x() + 12, y,
                             QStringLiteral("%1  The quick brown fox jumps over the lazy dog; "
                                            "pack my box with five dozen liquor jugs %2")
                                 .arg(line, 3)
                                 .arg(line * 7919 % 100003));
        }
    }
    painter.fillRect(QRect(0, size.height() - 32, size.width(), 32), QColor(30, 30, 36));
    return image;
}

QImage gradientDesktop(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(20, 30, 80));
    gradient.setColorAt(0.5, QColor(120, 60, 140));
    gradient.setColorAt(1, QColor(240, 160, 90));
    // The opaque gradient covers every pixel, so the uninitialised image needs no fill first.
    painter.fillRect(image.rect(), gradient);
    return image;
}

std::vector<DesktopPicture> desktopPictures(const QSize& size)
{
    return {{QStringLiteral("photo-like"), photoLikeDesktop(size)},
            {QStringLiteral("flat with text"), flatTextDesktop(size)},
            {QStringLiteral("gradient"), gradientDesktop(size)}};
}
