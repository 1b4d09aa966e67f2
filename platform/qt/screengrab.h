// Reads the screen's pixels through X11 shared memory: the server writes
// the picture straight into a segment we keep, instead of sending it over
// the socket into a fresh reply that is then copied into an image. A fresh
// segment (the first grab after an idle spell) has its pages faulted in by
// threads of ours while the server writes, so that neither side takes a
// fault for each page on its own.
#ifndef VORLA_PLATFORM_QT_SCREENGRAB_H
#define VORLA_PLATFORM_QT_SCREENGRAB_H

#include <QImage>
#include <QRect>

#include <memory>

namespace platform {

class ScreenGrabber {
public:
    ScreenGrabber();
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // The root window's pixels in `area` as an RGB32 image over a shared
    // segment; null when the display cannot give them this way (no shared
    // memory, another pixel layout, an error), so the caller reads them as
    // usual. The segment stays in use as long as the image (or a copy of
    // it) lives; a later grab of the same size reuses it once it is free.
    QImage grab(const QRect& area);

    // Gives the kept segment back to the system; one still in use goes
    // when its last image does.
    void release();

    // True while a segment is kept.
    bool holdsSegment() const;

private:
    struct Segment;
    std::shared_ptr<Segment> m_segment;
};

}  // namespace platform

#endif
