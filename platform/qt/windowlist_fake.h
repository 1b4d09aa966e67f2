// A window list for headless tests: windows and pictures given by the test.
#ifndef VORLA_PLATFORM_QT_WINDOWLIST_FAKE_H
#define VORLA_PLATFORM_QT_WINDOWLIST_FAKE_H

#include "platform/qt/windowlist.h"

#include <map>
#include <memory>

class FakeWindowSource : public WindowSource {
public:
    struct Shared {
        std::vector<Window> windows;                 // front to back
        std::map<std::uint32_t, QImage> images;      // windows that have a picture
        int listCalls = 0;
        int imageCalls = 0;
    };
    explicit FakeWindowSource(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    // A window as the system would list it; no owner when `owner` is null,
    // the process id 1000 + `id`.
    static Window window(const char* owner, double x, double y, double w, double h, std::uint32_t id,
                         std::uint32_t level = 0);

    std::vector<Window> listWindows() override;
    std::unique_ptr<QImage> windowImage(std::uint32_t winID) override;

    // Makes every new list read from `shared` until the guard goes.
    struct Install {
        explicit Install(std::shared_ptr<Shared> shared);
        ~Install();
        Install(const Install&) = delete;
        Install& operator=(const Install&) = delete;
    };

private:
    std::shared_ptr<Shared> m_shared;
};

#endif
