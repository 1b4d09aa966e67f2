#include "platform/qt/windowlist_fake.h"

std::vector<WindowSource::Window> FakeWindowSource::listWindows()
{
    ++m_shared->listCalls;
    return m_shared->windows;
}

std::unique_ptr<QImage> FakeWindowSource::windowImage(std::uint32_t winID)
{
    ++m_shared->imageCalls;
    auto found = m_shared->images.find(winID);
    if (found == m_shared->images.end())
        return nullptr;
    return std::make_unique<QImage>(found->second);
}

FakeWindowSource::Install::Install(std::shared_ptr<Shared> shared)
{
    setWindowSourceFactory([shared] { return std::make_unique<FakeWindowSource>(shared); });
}

FakeWindowSource::Install::~Install()
{
    setWindowSourceFactory(nullptr);
}
