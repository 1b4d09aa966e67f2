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

#include <atomic>
#include <thread>

class QIODevice;

// The PNG of `image`; empty for a null image.
QByteArray encodePng(const QImage& image);
// The same, or empty when `cancel` is raised before the encoding is done.
QByteArray encodePngUnlessCancelled(const QImage& image, const std::atomic<bool>& cancel);

// Writes the PNG of `image` to `device`; false when the image is null or
// the device refuses the bytes.
bool writePng(const QImage& image, QIODevice& device);

// One picture's PNG, encoded on a thread of its own from the moment the
// job is made, so that whatever the caller does meanwhile hides part of
// the encoding. Dropping the job stops the encoding within a run of rows
// and waits for its thread, so nothing outlives the job.
class PngEncodeJob {
public:
    explicit PngEncodeJob(QImage image);
    ~PngEncodeJob();
    PngEncodeJob(const PngEncodeJob&) = delete;
    PngEncodeJob& operator=(const PngEncodeJob&) = delete;

    const QImage& image() const { return m_image; }
    // Waits for the rest of the encoding; the same bytes as
    // encodePng(image()).
    const QByteArray& png();

private:
    const QImage m_image;
    std::atomic<bool> m_cancel{false};
    QByteArray m_png;
    bool m_done = false;
    std::thread m_thread;  // last: started once the rest is made
};

#endif
