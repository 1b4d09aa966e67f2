// The windows on the screen when a capture starts, with their screen
// rectangles and, on demand, each window's own picture.
#ifndef VORLA_PLATFORM_QT_WINDOWLIST_H
#define VORLA_PLATFORM_QT_WINDOWLIST_H

#include <QImage>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

// One window of the list. The record owns its picture.
struct WindowInfo {
    std::string name;  // "owner (pid)", for the log only
    std::uint32_t winID = 0;
    std::uint32_t level = 0;
    std::int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // x2, y2 one past the last pixel
    std::unique_ptr<QImage> image;                // null until captured, or when that failed
};

// Where the list comes from: the display server, or a test's fake.
class WindowSource {
public:
    struct Window {
        bool hasOwner = false;
        std::string owner;  // the owning program's name
        long long pid = 0;  // 0 when unknown
        double x = 0, y = 0, width = 0, height = 0;
        std::uint32_t winID = 0;
        std::uint32_t level = 0;
    };
    virtual ~WindowSource() = default;
    // The on-screen windows, front to back.
    virtual std::vector<Window> listWindows() = 0;
    // The window's own full picture, or null when it cannot be made.
    virtual std::unique_ptr<QImage> windowImage(std::uint32_t winID) = 0;
};

using WindowSourceFactory = std::function<std::unique_ptr<WindowSource>()>;
// The factory every new list uses; the X11 source unless a test set another.
// An empty factory restores the default.
void setWindowSourceFactory(WindowSourceFactory factory);
std::unique_ptr<WindowSource> makeWindowSource();
// The X11 source: the stacking order of the display in DISPLAY.
std::unique_ptr<WindowSource> makeX11WindowSource();

// The list, ordered by level, lowest first; equal levels keep the
// system's front-to-back order. The program's own windows are left out.
class QuartzWrapper : public std::list<WindowInfo> {
public:
    QuartzWrapper();
    explicit QuartzWrapper(std::unique_ptr<WindowSource> source);
    ~QuartzWrapper();
    QuartzWrapper(const QuartzWrapper&) = delete;
    QuartzWrapper& operator=(const QuartzWrapper&) = delete;

    // The first window containing the point (bounds inclusive at both
    // ends); with wantImage its picture is made first if it has none.
    WindowInfo* GetWindowFromPos(int x, int y, bool wantImage);

private:
    void read();
    std::unique_ptr<WindowSource> m_source;
};

#endif
