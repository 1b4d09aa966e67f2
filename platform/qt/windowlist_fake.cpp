/*
 * Serves windows and pictures from a Shared record that the test also holds, so the test can
 * change them and read the call counters afterwards.
 */
#include "platform/qt/windowlist_fake.h"

WindowSource::Window FakeWindowSource::window(const char* owner, double x, double y, double w, double h,
                                              std::uint32_t id, std::uint32_t level)
{
    Window win;
    win.hasOwner = owner != nullptr;
    win.owner = owner ? owner : "";
    win.pid = 1000 + id;
    win.x = x;
    win.y = y;
    win.width = w;
    win.height = h;
    win.winID = id;
    win.level = level;
    return win;
}

std::vector<WindowSource::Window> FakeWindowSource::listWindows()
{
    ++m_shared->listCalls;
    return m_shared->windows;
}

std::unique_ptr<QImage> FakeWindowSource::windowImage(std::uint32_t winID)
{
    // Counted before the lookup, so failed requests count too.
    ++m_shared->imageCalls;
    auto found = m_shared->images.find(winID);
    if (found == m_shared->images.end())
        return nullptr;
    return std::make_unique<QImage>(found->second);
}

FakeWindowSource::Install::Install(std::shared_ptr<Shared> shared)
{
    // The lambda's copy keeps the record alive while the factory is installed.
    setWindowSourceFactory([shared] { return std::make_unique<FakeWindowSource>(shared); });
}

FakeWindowSource::Install::~Install()
{
    // Restores the X11 default, not a factory set earlier, so guards do not nest.
    setWindowSourceFactory(nullptr);
}
