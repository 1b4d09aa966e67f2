// Small X11 requests for the desktop glue, over Qt's own xcb connection.
#ifndef VORLA_PLATFORM_QT_X11WINDOW_H
#define VORLA_PLATFORM_QT_X11WINDOW_H

#include <cstdint>

namespace platform {

// True when an EWMH window manager runs (the root names a supporting window).
bool x11WindowManagerRuns();

// Asks the window manager to activate `window` (_NET_ACTIVE_WINDOW, sent as
// a pager would, so focus-stealing prevention lets it through). False
// without X11 or a window manager.
bool x11RequestActivation(std::uint32_t window);

// Gives `window` the keyboard focus now. For windows that bypass the window
// manager: Qt stamps its own request with the last event time it saw, which
// the server ignores once another program's focus change is newer.
bool x11FocusWindow(std::uint32_t window);

// Sends what is queued on Qt's connection to the server now: a frame just
// painted reaches the screen before the long work that follows it.
void x11Flush();

}  // namespace platform

#endif
