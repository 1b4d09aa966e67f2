#include "platform/qt/screengrab.h"
#include "platform/qt/xcbshared.h"

#include <QGuiApplication>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// The root of the screen that covers `area`, when its pixels are 32-bit
// words of 8-bit red, green and blue in the server's byte order (what
// RGB32 is on a little-endian client); none otherwise.
xcb_screen_t* rgb32Root(xcb_connection_t* conn, const QRect& area)
{
    const xcb_setup_t* setup = xcb_get_setup(conn);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
        Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
        return nullptr;
    bool depth24In32Bits = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        depth24In32Bits |= f.data->depth == 24 && f.data->bits_per_pixel == 32;
    if (!depth24In32Bits)
        return nullptr;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
        xcb_screen_t* screen = s.data;
        if (screen->root_depth != 24 || !QRect(0, 0, screen->width_in_pixels,
                                                screen->height_in_pixels).contains(area))
            continue;
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == screen->root_visual)
                    return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                                   v.data->blue_mask == 0xff
                               ? screen
                               : nullptr;
            }
        }
        return nullptr;
    }
    return nullptr;
}

// A fresh segment has no pages: the first to touch each has it allocated
// and zeroed, the server one by one as it writes the picture. Threads of
// ours take them ahead from the end while the server writes from the
// start; where they meet, the server finds its pages there, and the
// frame's first paint finds ours in our page tables.
constexpr unsigned kFaultThreads = 4;

}  // namespace

// A segment attached to the server and to us; the id is removed at once
// after the server has attached, so nothing outlives the two of us. The
// server writes into it: attached writable.
struct ScreenGrabber::Segment {
    xcb_connection_t* conn = nullptr;
    xcb_shm_seg_t seg = 0;
    uchar* data = nullptr;
    std::size_t size = 0;

    // `mapped` is given the segment once it is ours, before the server
    // attaches it.
    static std::shared_ptr<Segment> create(xcb_connection_t* conn, std::size_t size,
                                           const std::function<void(const std::shared_ptr<Segment>&)>& mapped)
    {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return {};
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return {};
        }
        auto segment = std::make_shared<Segment>();
        segment->data = static_cast<uchar*>(address);
        segment->size = size;
        mapped(segment);
        segment->seg = xcb_generate_id(conn);
        xcb_generic_error_t* error = xcb_request_check(
            conn, xcb_shm_attach_checked(conn, segment->seg, std::uint32_t(id), 0));
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            return {};  // not attached: the destructor only detaches our side
        }
        segment->conn = conn;
        return segment;
    }
    Segment() = default;
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    ~Segment()
    {
        if (conn && qtXcbConnection() == conn) {
            xcb_shm_detach(conn, seg);
            xcb_flush(conn);
        }
        if (data)
            shmdt(data);
    }
};

PageFaulter::PageFaulter(std::shared_ptr<void> owner, uchar* data, std::size_t size, unsigned threads,
                         Order order)
    : m_owner(std::move(owner)), m_data(data), m_size(size), m_order(order)
{
    m_chunks = (size + kChunkBytes - 1) / kChunkBytes;
    const unsigned count = size ? std::max(1u, std::min(threads, std::thread::hardware_concurrency())) : 0;
    // Faulting ahead only saves time: where no more threads can be had,
    // those made do the work.
    try {
        m_threads.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    // Made first, started together: a thread made while others populate
    // waits for their hold on the address space to map its stack.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = true;
    }
    m_start.notify_all();
}

PageFaulter::~PageFaulter()
{
    for (std::thread& thread : m_threads)
        thread.join();
}

void PageFaulter::run()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_start.wait(lock, [this] { return m_started; });
    }
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    for (std::size_t taken = m_taken.fetch_add(1); taken < m_chunks; taken = m_taken.fetch_add(1)) {
        const std::size_t chunk = m_order == Order::FromEnd ? m_chunks - 1 - taken : taken;
        const std::size_t at = chunk * kChunkBytes;
        const std::size_t length = std::min(kChunkBytes, m_size - at);
        if (madvise(m_data + at, length, MADV_POPULATE_WRITE) == 0)
            continue;
        // A kernel without populate: a read maps the page (shared memory
        // gets it allocated) and leaves alone what another wrote there.
        for (std::size_t offset = 0; offset < length; offset += page)
            static_cast<void>(*static_cast<volatile uchar*>(m_data + at + offset));
    }
}

ScreenGrabber::ScreenGrabber() = default;

ScreenGrabber::~ScreenGrabber() = default;

QImage ScreenGrabber::grab(const QRect& area)
{
    xcb_connection_t* conn = qtXcbConnection();
    if (!conn || area.isEmpty())
        return {};
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn, &xcb_shm_id);
    if (!shm || !shm->present)
        return {};
    xcb_screen_t* screen = rgb32Root(conn, area);
    if (!screen)
        return {};
    const std::size_t bytesPerLine = std::size_t(area.width()) * 4;
    const std::size_t size = bytesPerLine * std::size_t(area.height());
    std::unique_ptr<PageFaulter> ahead;
    if (!m_segment || m_segment->size != size || m_segment.use_count() > 1 ||
        m_segment->conn != conn) {
        m_segment.reset();
        m_segment = Segment::create(conn, size, [&ahead](const std::shared_ptr<Segment>& fresh) {
            ahead = std::make_unique<PageFaulter>(fresh, fresh->data, fresh->size, kFaultThreads,
                                                  PageFaulter::Order::FromEnd);
        });
        if (!m_segment)
            return {};
    }
    XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        conn,
        xcb_shm_get_image(conn, screen->root, std::int16_t(area.x()), std::int16_t(area.y()),
                          std::uint16_t(area.width()), std::uint16_t(area.height()), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment->seg, 0),
        nullptr));
    ahead.reset();
    if (!reply || reply->depth != 24 || reply->size < size) {
        m_segment.reset();
        return {};
    }
    // The image holds its own reference to the segment: the pixels stay
    // valid for every copy of it, whatever happens to the grabber.
    auto* keep = new std::shared_ptr<Segment>(m_segment);
    return QImage(
        m_segment->data, area.width(), area.height(), qsizetype(bytesPerLine),
        QImage::Format_RGB32, [](void* info) { delete static_cast<std::shared_ptr<Segment>*>(info); },
        keep);
}

void ScreenGrabber::release()
{
    m_segment.reset();
}

bool ScreenGrabber::holdsSegment() const
{
    return m_segment != nullptr;
}

}  // namespace platform
