/*
 * Asks about the window manager, requests activation and sets the focus over Qt's connection,
 * which each public function fetches anew; without one they return false or do nothing. Activation
 * first finds the window's root, since both the window manager check and the message go there. The
 * helpers wait for replies, while the activation and focus requests are just sent, so true means
 * "sent", not "the window is active now".
 */
#include "platform/qt/x11window.h"
#include "platform/qt/xcbshared.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

namespace {

xcb_atom_t internAtom(xcb_connection_t* conn, const char* name)
{
    // only_if_exists is 0, so the server creates an unknown atom; XCB_ATOM_NONE here means the
    // request failed.
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* conn, xcb_window_t window)
{
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), nullptr));
    // Without a reply, for instance when the window is already gone, the first screen's root
    // stands in.
    if (geometry)
        return geometry->root;
    return xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
}

bool wmRunsOn(xcb_connection_t* conn, xcb_window_t root)
{
    const xcb_atom_t check = internAtom(conn, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE)
        return false;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // The request asks for one 32-bit unit, hence 4 bytes; an unset property has another type and
    // no value.
    return reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply.get()) >= 4;
}

}  // namespace

bool x11WindowManagerRuns()
{
    xcb_connection_t* conn = qtXcbConnection();
    if (!conn)
        return false;
    return wmRunsOn(conn, xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root);
}

bool x11RequestActivation(std::uint32_t window)
{
    xcb_connection_t* conn = qtXcbConnection();
    if (!conn || window == XCB_WINDOW_NONE)
        return false;
    const xcb_window_t root = rootOf(conn, window);
    if (!wmRunsOn(conn, root))
        return false;
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    // The data is read as 32-bit words; those not set below stay 0 from the memset.
    message.format = 32;
    message.window = window;
    message.type = internAtom(conn, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;  // source indication: pager
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_WINDOW_NONE;
    // Window managers select these event masks on the root, which is how the message reaches them.
    xcb_send_event(conn, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(conn);
    return true;
}

bool x11FocusWindow(std::uint32_t window)
{
    xcb_connection_t* conn = qtXcbConnection();
    if (!conn || window == XCB_WINDOW_NONE)
        return false;
    // If the window later becomes unviewable, the focus goes to its parent.
    xcb_set_input_focus(conn, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    xcb_flush(conn);
    return true;
}

void x11Flush()
{
    if (xcb_connection_t* conn = qtXcbConnection())
        xcb_flush(conn);
}

}  // namespace platform
