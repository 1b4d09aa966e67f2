// A clipboard owner that misbehaves on purpose, for the clipboard reader's
// tests and benchmark: it runs on its own X connection and thread.
#ifndef VORLA_TESTS_PLATFORM_PLUGIN_HOSTILEOWNER_H
#define VORLA_TESTS_PLATFORM_PLUGIN_HOSTILEOWNER_H

#include "tests/platform/plugin/ownerwindow.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace cliptest {

// A hostile owner: ManyTargets offers `count` named targets with image/png
// among them at `pngAt`; EndlessIncr answers image/png and text/uri-list by
// INCR with 64 KiB pieces that never end; DripIncr answers image/png by INCR
// with a piece of 10 bytes every 900 ms, for ever. It counts the requests
// for each target and the pieces it sent.
class HostileOwner {
public:
    enum class Mode { ManyTargets, EndlessIncr, DripIncr };
    // `count` and `pngAt` matter only for ManyTargets. All that serve() reads is filled in before
    // the selection is taken and the thread starts, so the offered list needs no lock.
    explicit HostileOwner(Mode mode, size_t count = 0, size_t pngAt = 0) : m_mode(mode)
    {
        m_targets = m_x.atom("TARGETS");
        m_png = m_x.atom("image/png");
        m_uriList = m_x.atom("text/uri-list");
        m_incr = m_x.atom("INCR");
        xcb_connection_t* c = m_x.connection();
        if (mode == Mode::ManyTargets) {
            // All requests are sent first and the replies collected afterwards. Waiting for each
            // reply in turn would cost one round trip per name, 80000 of them in the largest test.
            std::vector<xcb_intern_atom_cookie_t> cookies;
            for (size_t i = 0; i < count; ++i) {
                const std::string name = "x-vorla-target-" + std::to_string(i);
                cookies.push_back(xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()));
            }
            for (auto cookie : cookies) {
                auto* r = xcb_intern_atom_reply(c, cookie, nullptr);
                m_offered.push_back(r ? r->atom : XCB_NONE);
                free(r);
            }
            // The position is capped at the end of the list. With pngAt 10 the atom lands at index
            // 10 and the names from 10 on move up by one; with pngAt beyond `count` it comes last.
            m_offered.insert(m_offered.begin() + long(std::min(pngAt, m_offered.size())), m_png);
        } else {
            m_offered = {m_targets, m_png};
            if (mode == Mode::EndlessIncr)
                m_offered.push_back(m_uriList);
        }
        m_x.takeClipboard();
        m_thread = std::thread([this] { serve(); });
    }
    ~HostileOwner()
    {
        // The thread has to be joined before the connection and the other members go away; it
        // checks the flag once per round.
        m_stop = true;
        m_thread.join();
    }
    // Requests for "image/png" or "text/uri-list".
    int requestsFor(const std::string& target) const
    {
        // Any name other than image/png gives the count for text/uri-list.
        return target == "image/png" ? m_pngRequests.load() : m_uriRequests.load();
    }
    int piecesSent() const { return m_pieces; }

private:
    void serve()
    {
        // Starting at the current time makes the first drip due as soon as the requestor is ready
        // for it.
        auto nextDrip = std::chrono::steady_clock::now();
        while (!m_stop) {
            xcb_generic_event_t* ev = xcb_poll_for_event(m_x.connection());
            if (!ev) {
                // A drip needs both the requestor's deletion of the previous property and the
                // elapsed 900 ms, and is sent only when no event is waiting.
                if (m_mode == Mode::DripIncr && m_transfer.active && m_transfer.wanted &&
                    std::chrono::steady_clock::now() >= nextDrip) {
                    sendPiece(std::string(10, 'd'));
                    nextDrip = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const uint8_t type = ev->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST)
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
            else if (type == XCB_PROPERTY_NOTIFY)
                propertyChanged(*reinterpret_cast<xcb_property_notify_event_t*>(ev));
            free(ev);
        }
    }
    void answer(const xcb_selection_request_event_t& req)
    {
        xcb_connection_t* c = m_x.connection();
        xcb_atom_t property = req.property;
        if (req.target == m_targets) {
            // With 80000 names and image/png this is 80001 atoms of 4 bytes, 320004 bytes in one
            // property. That exceeds the 262140 bytes of a plain X request, so it depends on the
            // server's support for big requests, which xcb uses by itself.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, req.property,
                                XCB_ATOM_ATOM, 32, uint32_t(m_offered.size()), m_offered.data());
        } else if (req.target == m_png || req.target == m_uriList) {
            ++(req.target == m_png ? m_pngRequests : m_uriRequests);
            // INCR: announce, then a piece each time the requestor deletes the
            // property.
            const uint32_t lowerBound = 1u << 20;
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            // Selected before the announcement is written, or the deletion that starts the
            // transfer could be missed. Event masks are kept per client, so the requestor's own
            // selection is unaffected.
            xcb_change_window_attributes(c, req.requestor, XCB_CW_EVENT_MASK, &mask);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, req.property, m_incr, 32,
                                1, &lowerBound);
            // Only one transfer is tracked; a new request replaces the previous one. `wanted`
            // starts false because the requestor must first delete the announcement.
            m_transfer = Transfer{true, false, req.requestor, req.property, req.target};
        } else {
            property = XCB_NONE;
        }
        m_x.notify(req, property);
    }
    void propertyChanged(const xcb_property_notify_event_t& ev)
    {
        // This owner's own writes raise property events on the same window too. Only a deletion
        // asks for the next piece; reacting to the writes would send pieces nobody has made room
        // for.
        if (!m_transfer.active || ev.window != m_transfer.requestor || ev.atom != m_transfer.property ||
            ev.state != XCB_PROPERTY_DELETE)
            return;
        // EndlessIncr answers the deletion at once, whereas DripIncr leaves the flag for serve()
        // to act on when the next piece is due.
        m_transfer.wanted = true;
        if (m_mode == Mode::EndlessIncr)
            sendPiece(std::string(65536, 'e'));
    }
    void sendPiece(const std::string& bytes)
    {
        // Cleared so that each deletion brings at most one piece. An empty piece would end an INCR
        // transfer; both callers pass bytes, so it never ends from this side.
        m_transfer.wanted = false;
        ++m_pieces;
        xcb_change_property(m_x.connection(), XCB_PROP_MODE_REPLACE, m_transfer.requestor,
                            m_transfer.property, m_transfer.target, 8, uint32_t(bytes.size()),
                            bytes.data());
        // xcb buffers requests, so without the flush the piece could stay unsent while the loop
        // only polls.
        xcb_flush(m_x.connection());
    }

    // Used by the serving thread alone, so it needs no lock.
    struct Transfer {
        bool active = false;
        bool wanted = false;
        xcb_window_t requestor = XCB_NONE;
        xcb_atom_t property = XCB_NONE;
        xcb_atom_t target = XCB_NONE;
    };
    Mode m_mode;
    OwnerWindow m_x;  // disconnected last, after the thread has ended
    xcb_atom_t m_targets, m_png, m_uriList, m_incr;
    std::vector<xcb_atom_t> m_offered;
    Transfer m_transfer;
    // Raised by the serving thread and read by the test's thread while the owner is still running,
    // hence atomic.
    std::atomic<int> m_pngRequests{0}, m_uriRequests{0}, m_pieces{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace cliptest

#endif
