// Three desktops to capture, made in memory so every run sees the same
// pixels: photo-like (smooth shapes with a little grain), flat with windows
// of text, and gradients.
#ifndef VORLA_BENCH_EDITOR_DESKTOPPICTURES_H
#define VORLA_BENCH_EDITOR_DESKTOPPICTURES_H

#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

struct DesktopPicture {
    QString name;
    QImage image;  // Format_RGB32
};

QImage photoLikeDesktop(const QSize& size);
QImage flatTextDesktop(const QSize& size);
QImage gradientDesktop(const QSize& size);
std::vector<DesktopPicture> desktopPictures(const QSize& size);

#endif
