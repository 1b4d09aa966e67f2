// What the xcb layers of this folder share: Qt's own connection and the
// ownership of xcb's replies, which are freed with free().
#ifndef VORLA_PLATFORM_QT_XCBSHARED_H
#define VORLA_PLATFORM_QT_XCBSHARED_H

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform {

// Qt's xcb connection; null without an application or X11 (under the
// offscreen platform the interface exists without a connection).
inline xcb_connection_t* qtXcbConnection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};

template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

}  // namespace platform

#endif
