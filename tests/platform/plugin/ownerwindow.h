// What the tests' own clipboard owners share: an X connection of their
// own, a window that holds the CLIPBOARD selection, atoms by name, and the
// notification that ends each answer.
#ifndef VORLA_TESTS_PLATFORM_PLUGIN_OWNERWINDOW_H
#define VORLA_TESTS_PLATFORM_PLUGIN_OWNERWINDOW_H

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace cliptest {

class OwnerWindow {
public:
    OwnerWindow() : m_c(xcb_connect(nullptr, nullptr)) {}
    ~OwnerWindow() { xcb_disconnect(m_c); }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;

    xcb_connection_t* connection() const { return m_c; }
    xcb_window_t window() const { return m_window; }

    xcb_atom_t atom(const char* name)
    {
        auto* r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(strlen(name)), name),
                                        nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        free(r);
        return a;
    }

    // Makes a 1x1 window and takes CLIPBOARD with it.
    void takeClipboard()
    {
        const xcb_atom_t clipboard = atom("CLIPBOARD");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_set_selection_owner(m_c, m_window, clipboard, XCB_CURRENT_TIME);
        xcb_flush(m_c);
    }

    // Tells the requestor that its answer is in `property` (XCB_NONE: the
    // request is refused).
    void notify(const xcb_selection_request_event_t& req, xcb_atom_t property)
    {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = req.time;
        n.requestor = req.requestor;
        n.selection = req.selection;
        n.target = req.target;
        n.property = property;
        xcb_send_event(m_c, 0, req.requestor, 0, reinterpret_cast<const char*>(&n));
        xcb_flush(m_c);
    }

private:
    xcb_connection_t* m_c;
    xcb_window_t m_window = XCB_NONE;
};

}  // namespace cliptest

#endif
