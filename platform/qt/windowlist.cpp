/*
 * Takes one snapshot of the source's windows at construction and answers point queries from it.
 * Each window passes through the own-program filter, gets whole-number edges and is inserted by
 * level, so a lookup can stop at its first hit. Pictures are fetched later, one window at a time,
 * which is why the source is kept.
 */
#include "platform/qt/windowlist.h"

#include "base/logger.h"
#include "base/logtext.h"

#include <QString>

#include <cmath>
#include <cstdio>

namespace {

WindowSourceFactory& currentFactory()
{
    static WindowSourceFactory factory;
    return factory;
}

// The program's own windows (the capture window among them) are never offered.
bool isOwnProgram(const std::string& owner)
{
    return QString::fromStdString(owner).compare(QLatin1String("Vorla"), Qt::CaseInsensitive) == 0;
}

std::string windowName(const WindowSource::Window& w)
{
    char pid[32];
    std::snprintf(pid, sizeof pid, "%lld", w.pid);
    if (w.hasOwner)
        return w.owner + " (" + pid + ")";
    return std::string("((unknown)) (") + pid + ")";
}

}  // namespace

void setWindowSourceFactory(WindowSourceFactory factory)
{
    currentFactory() = std::move(factory);
}

std::unique_ptr<WindowSource> makeWindowSource()
{
    if (currentFactory())
        return currentFactory()();
    return makeX11WindowSource();
}

QuartzWrapper::QuartzWrapper() : QuartzWrapper(makeWindowSource()) {}

QuartzWrapper::QuartzWrapper(std::unique_ptr<WindowSource> source) : m_source(std::move(source))
{
    read();
}

QuartzWrapper::~QuartzWrapper() = default;

void QuartzWrapper::read()
{
    const std::vector<WindowSource::Window> windows =
        m_source ? m_source->listWindows() : std::vector<WindowSource::Window>();
    logger.Debug("QuartzWrapper total[%d]\n", int(windows.size()));
    for (const WindowSource::Window& w : windows) {
        if (w.hasOwner && isOwnProgram(w.owner))
            continue;
        WindowInfo info;
        info.name = windowName(w);
        // Each edge is truncated toward zero from the full sum, not from a truncated width: x 10.6
        // and width 20.7 give x1 10 and x2 31, where adding the truncated parts would give 30.
        info.x1 = std::int32_t(std::trunc(w.x));
        info.x2 = std::int32_t(std::trunc(w.x + w.width));
        info.y1 = std::int32_t(std::trunc(w.y));
        info.y2 = std::int32_t(std::trunc(w.y + w.height));
        info.winID = w.winID;
        info.level = w.level;
        // The name comes from another program: an argument, never a format.
        logger.Debug("window[%s], winID[%u], level[%u], rect(x1:%d, x2:%d, y1:%d, y2:%d), image[%p]\n",
                     logText(info.name, 256).c_str(), info.winID, info.level, info.x1, info.x2, info.y1, info.y2,
                     static_cast<void*>(info.image.get()));
        // Passing equal levels keeps the source's order among them: with levels 0, 3 in the list,
        // a new 0 goes between the two.
        auto at = begin();
        while (at != end() && at->level <= info.level)
            ++at;
        insert(at, std::move(info));
    }
}

WindowInfo* QuartzWrapper::GetWindowFromPos(int x, int y, bool wantImage)
{
    for (WindowInfo& w : *this) {
        if (w.x1 <= x && x <= w.x2 && w.y1 <= y && y <= w.y2) {
            // A picture once made is reused; after a failure the image stays null, so the next
            // call asks the source again.
            if (wantImage && !w.image && m_source) {
                w.image = m_source->windowImage(w.winID);
                if (!w.image)
                    logger.Debug("CGWindowListCreateImage winID[%u] fail!\n", w.winID);
            }
            // Points into the list's own node: valid until that entry is erased or the list goes.
            return &w;
        }
    }
    logger.Debug("GetWindowFromPos x[%d],y[%d] fail!\n", x, y);
    return nullptr;
}
