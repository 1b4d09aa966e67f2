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

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Faults the pages of fresh memory in on threads of its own, a chunk at a
// time, so that whoever writes or reads it next finds them there instead
// of taking a fault for each. It only maps pages: what is in them stays.
// Joins its threads when it goes; `owner` keeps the memory until then.
class PageFaulter {
public:
    enum class Order { FromStart, FromEnd };
    PageFaulter(std::shared_ptr<void> owner, uchar* data, std::size_t size, unsigned threads, Order order);
    ~PageFaulter();
    PageFaulter(const PageFaulter&) = delete;
    PageFaulter& operator=(const PageFaulter&) = delete;

private:
    // Each populate call holds the address space for reading: chunks keep
    // the holds short, so that mappings of other threads get in between.
    static constexpr std::size_t kChunkBytes = 1024 * 1024;
    void run();

    std::shared_ptr<void> m_owner;
    uchar* m_data;
    std::size_t m_size;
    Order m_order;
    std::size_t m_chunks = 0;
    std::atomic<std::size_t> m_taken{0};
    std::mutex m_mutex;
    std::condition_variable m_start;
    bool m_started = false;
    std::vector<std::thread> m_threads;
};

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
