/*
 * Asks the owner of the X11 clipboard for its target list, turns the answer into items with
 * flavours, and fetches file URIs or data on later request. A question passes through
 * Connection::convert, which sends the request, waits for the notify event in waitFor and collects
 * the bytes with readProperty. One window property carries the answers, so conversions run
 * strictly one after another. readItems resets the shared state (owner, silence flag, target
 * atoms, items) and has to run before anything else reads it; readFileItems adds the file items
 * once per such read.
 */
#include "platform/plugin/x11clipboard.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
// Limit for a single wait: the notify event, or one INCR piece. convert starts it anew for each
// wait, within kTransferLimit.
constexpr std::chrono::milliseconds kReplyLimit{1000};
// A whole transfer, all INCR pieces included: an owner that drips endless
// pieces, each in time, still ends here.
constexpr std::chrono::milliseconds kTransferLimit{3000};
// An owner may not push more than this through INCR: a screenshot is far
// smaller, and an endless sender must not exhaust the browser's memory.
constexpr size_t kMaxDataBytes = 256u << 20;
// A file list: hundreds of thousands of paths.
constexpr size_t kMaxUriListBytes = 16u << 20;
// Targets looked at, in the owner's order: real owners offer a few dozen.
constexpr size_t kMaxTargets = 1024;

// Replies and events from xcb are malloc'ed blocks that the caller owns, so they have to go back
// through free, not delete.
template <typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter<T>>;

// Same order as AtomIndex, which indexes both this table and Connection::atoms. A new name goes
// into both at the same position, before kAtomCount.
const char* const kAtomNames[] = {
    "CLIPBOARD", "TARGETS", "INCR", "ATOM", "image/png", "text/uri-list", "VORLA_CLIPBOARD_DATA",
    "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY",
};
enum AtomIndex {
    kClipboard, kTargets, kIncr, kAtom, kImagePng, kUriList, kDataProperty,
    kMultiple, kTimestamp, kSaveTargets, kDelete, kInsertSelection, kInsertProperty,
    kAtomCount
};

// One answer as read from the property. Type XCB_NONE with no bytes means that the property did
// not exist or that no piece has come yet.
struct Reply {
    xcb_atom_t type = XCB_NONE;
    uint8_t format = 0;
    std::vector<unsigned char> bytes;
};

// Only `text` is folded, and only its ASCII letters, so `prefix` must be given in lower case:
// "FILE:" matches "file:", whatever the locale.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The digit's value, 0 to 15, or -1 for any other character, which lets the caller test both
// digits of an escape at once.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The result is a view into the caller's text and lives no longer than that. For " ab\r" the first
// kept index is 1 and the last 2, giving length 2; a text of blanks alone gives an empty view.
std::string_view trimmed(std::string_view s)
{
    const char* blanks = " \t\r\n";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

}  // namespace

bool flavorConformsTo(const std::string& type, const std::string& conformsTo)
{
    return type == conformsTo;
}

std::optional<std::string> localPathFromFileUrl(std::string_view url)
{
    // A NUL, raw or escaped, would cut the path short where it is used.
    if (!startsWithNoCase(url, "file:") || url.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string_view rest = url.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        // With "//" but no further slash the URL names only a host and has no path.
        if (slash == std::string_view::npos)
            return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        // The size test makes the prefix comparison an exact one, so "localhost.example" is not
        // taken for this machine.
        if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost")))
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    // Catches relative forms such as "file:name", which have no "//" part and so reach this point
    // unchecked.
    if (rest.empty() || rest[0] != '/')
        return std::nullopt;

    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both digits must exist. In "/a%4" the '%' is at 2 and the size is 4, so the escape is
        // broken; in "/%41" it is at 1 and the last digit at 3 still fits.
        if (i + 2 >= rest.size())
            return std::nullopt;
        const int hi = hexValue(rest[i + 1]);
        const int lo = hexValue(rest[i + 2]);
        // "%00" is refused here because the search for a NUL at the top sees only raw ones.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return std::nullopt;
        // One escape gives one byte: %C3 is 12 * 16 + 3 = 195. Multi-byte characters come together
        // from successive escapes without being interpreted.
        path += char(hi * 16 + lo);
        i += 2;
    }
    return path;
}

// The private connection, its hidden window and the replies it waits for.
struct X11Clipboard::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t atoms[kAtomCount] = {};
    uint8_t xfixesEvent = 0;  // first event code of XFixes; 0 without it
    // The owner at the last readItems; synchronize compares the present owner with it.
    xcb_window_t lastOwner = XCB_NONE;
    // Set by noteEvent whenever an owner change passes through the event queue, even in the middle
    // of a transfer, and cleared only by readItems.
    bool modified = false;
    bool ownerSilent = false;  // a reply did not come: ask this owner no more
    // Name and atom of the targets in the last answer; copyFlavorData uses it to get from a
    // flavour's target name back to the atom.
    std::vector<std::pair<std::string, xcb_atom_t>> targetAtoms;

    // Runs for failed connections too: xcb_connect returns an object even then, and it must go to
    // xcb_disconnect. The window is still XCB_NONE when setUp gave up before creating it.
    ~Connection()
    {
        if (window != XCB_NONE)
            xcb_destroy_window(c, window);
        xcb_disconnect(c);
    }

    bool setUp(int screenNumber);
    xcb_window_t currentOwner();
    void noteEvent(const xcb_generic_event_t* ev);
    XcbPtr<xcb_generic_event_t> waitFor(const std::function<bool(const xcb_generic_event_t*)>& wanted,
                                        Clock::time_point deadline);
    std::optional<Reply> readProperty(size_t maxBytes);
    // At most maxBytes of the owner's answer: a plain answer is cut there,
    // an INCR one longer than that is no answer.
    std::optional<Reply> convert(xcb_atom_t target, size_t maxBytes);
    std::optional<std::vector<unsigned char>> fetch(xcb_atom_t target, xcb_atom_t type, size_t maxBytes);
    // The names of many atoms in one round trip ("" for an atom the server
    // does not know).
    std::vector<std::string> atomNames(const std::vector<xcb_atom_t>& atoms);
};

// Must succeed before any other method is used, as they rely on the atoms and the window. On false
// the caller drops the whole Connection, which releases what was made so far.
bool X11Clipboard::Connection::setUp(int screenNumber)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return false;
    const xcb_screen_t* screen = it.data;

    xcb_intern_atom_cookie_t cookies[kAtomCount];
    // The requests go out together and the replies are collected afterwards, so all atoms cost one
    // round trip. The 0 asks the server to create missing atoms, so a known name does not come
    // back as XCB_NONE.
    for (int i = 0; i < kAtomCount; ++i)
        cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (int i = 0; i < kAtomCount; ++i) {
        XcbPtr<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookies[i], nullptr));
        if (!r)
            return false;
        atoms[i] = r->atom;
    }

    window = xcb_generate_id(c);
    // The values must stand in the order of their mask bits: override-redirect first, then the
    // event mask. Property events are what convert waits for between INCR pieces. The window is
    // never mapped; it only receives answers.
    const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);

    // XFixes tells us about every change of the clipboard's owner.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (ext && ext->present) {
        // The version has to be exchanged before other XFixes requests are made. Without a reply
        // xfixesEvent stays 0 and owner changes are noticed only by comparing owner windows.
        XcbPtr<xcb_xfixes_query_version_reply_t> v(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        if (v) {
            xfixesEvent = ext->first_event;
            xcb_xfixes_select_selection_input(c, window, atoms[kClipboard],
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    xcb_flush(c);
    return !xcb_connection_has_error(c);
}

// Waits for the server's reply, so events the server sent before it are in xcb's queue on return;
// synchronize and readItems build on that. A failed request looks the same as a clipboard without
// owner.
xcb_window_t X11Clipboard::Connection::currentOwner()
{
    XcbPtr<xcb_get_selection_owner_reply_t> r(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms[kClipboard]), nullptr));
    return r ? r->owner : XCB_NONE;
}

void X11Clipboard::Connection::noteEvent(const xcb_generic_event_t* ev)
{
    // The mask drops the bit that marks events sent by another client. The test for 0 matters:
    // error packets have response type 0 and would otherwise count as owner changes when XFixes is
    // missing.
    if (xfixesEvent && (ev->response_type & 0x7f) == xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY)
        modified = true;
}

// Waits for the first event that `wanted` accepts; other events are noted
// (owner changes) and dropped. Null at the deadline or on a broken link.
XcbPtr<xcb_generic_event_t> X11Clipboard::Connection::waitFor(
    const std::function<bool(const xcb_generic_event_t*)>& wanted, Clock::time_point deadline)
{
    // Requests are only buffered until now; without the flush the wait could be for an answer to a
    // question that was not sent.
    xcb_flush(c);
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
        // The queue is emptied before sleeping, since an event that xcb has already read from the
        // socket would not wake poll.
        while (XcbPtr<xcb_generic_event_t> ev{xcb_poll_for_event(c)}) {
            noteEvent(ev.get());
            if (wanted(ev.get()))
                return ev;
        }
        if (xcb_connection_has_error(c))
            return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return nullptr;
        // The time left was cut to whole milliseconds, so one is added to sleep past the deadline
        // instead of spinning just before it. An early wake-up is harmless: the loop checks the
        // queue and the clock again.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, int(left.count()) + 1);
    }
}

// Reads the answer property and asks the server to delete it, which happens only if the value was
// read to its end. A property that does not exist gives a reply of type XCB_NONE without bytes,
// not a nullopt.
std::optional<Reply> X11Clipboard::Connection::readProperty(size_t maxBytes)
{
    // The protocol counts in units of four bytes, rounded up here: maxBytes 5 asks for 2 units, up
    // to 8 bytes, and the min below cuts them back to 5.
    const uint32_t longs = uint32_t(std::min<size_t>((maxBytes + 3) / 4, 0x1fffffff));
    XcbPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, atoms[kDataProperty], XCB_GET_PROPERTY_TYPE_ANY, 0, longs), nullptr));
    if (!r)
        return std::nullopt;
    Reply reply;
    reply.type = r->type;
    reply.format = r->format;
    const auto* data = static_cast<const unsigned char*>(xcb_get_property_value(r.get()));
    const size_t length = std::min<size_t>(size_t(xcb_get_property_value_length(r.get())), maxBytes);
    reply.bytes.assign(data, data + length);
    return reply;
}

// Returns whatever type the owner sent; checking it is left to fetch and readItems. Nullopt means
// refused, timed out, over the limit or a broken connection.
std::optional<Reply> X11Clipboard::Connection::convert(xcb_atom_t target, size_t maxBytes)
{
    if (ownerSilent)
        return std::nullopt;
    const Clock::time_point transferEnd = Clock::now() + kTransferLimit;
    // Each wait gets a second, but none passes the end of the transfer: one that starts 2.5
    // seconds in ends at 3, not 3.5.
    auto replyDeadline = [&]() { return std::min(Clock::now() + kReplyLimit, transferEnd); };
    const xcb_atom_t property = atoms[kDataProperty];
    // Removes what an earlier answer may have left, such as a value longer than its limit, so that
    // it cannot be read as the answer to this request.
    xcb_delete_property(c, window, property);
    xcb_convert_selection(c, window, atoms[kClipboard], target, property, XCB_CURRENT_TIME);

    // Checking the target as well keeps a late answer to a question about another target from
    // being taken for this one.
    auto notify = waitFor(
        [&](const xcb_generic_event_t* ev) {
            if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(ev);
            return n->requestor == window && n->selection == atoms[kClipboard] && n->target == target;
        },
        replyDeadline());
    if (!notify) {
        ownerSilent = true;
        return std::nullopt;
    }
    if (reinterpret_cast<const xcb_selection_notify_event_t*>(notify.get())->property == XCB_NONE)
        return std::nullopt;  // refused

    std::optional<Reply> first = readProperty(maxBytes);
    // A missing reply and a plain answer both return here; only the INCR marker leads on to the
    // loop.
    if (!first || first->type != atoms[kIncr])
        return first;

    // INCR: deleting the property (done by the read) asks for each next
    // piece; an empty piece ends the transfer.
    Reply whole;
    for (;;) {
        auto ev = waitFor(
            [&](const xcb_generic_event_t* e) {
                if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                return p->window == window && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
            },
            replyDeadline());
        // Silence in mid-transfer counts like silence at the start: the pieces so far are dropped
        // and convert refuses further questions until readItems resets the flag.
        if (!ev) {
            ownerSilent = true;
            return std::nullopt;
        }
        // Asks for one byte more than still fits, so that an oversized transfer shows itself in
        // the sum below instead of being cut unnoticed. `whole` never exceeds maxBytes, so the
        // subtraction cannot wrap.
        std::optional<Reply> piece = readProperty(maxBytes - whole.bytes.size() + 1);
        if (!piece)
            return std::nullopt;
        // When the very first piece is empty, `whole` still has type XCB_NONE, and fetch then
        // treats the transfer as no data.
        if (piece->bytes.empty())
            return whole;
        // True only for the first piece, since an empty one has already returned. Later pieces
        // must keep its type.
        if (whole.bytes.empty()) {
            whole.type = piece->type;
            whole.format = piece->format;
        } else if (piece->type != whole.type) {
            return std::nullopt;
        }
        if (whole.bytes.size() + piece->bytes.size() > maxBytes)
            return std::nullopt;
        whole.bytes.insert(whole.bytes.end(), piece->bytes.begin(), piece->bytes.end());
    }
}

// The bytes of `target`, only when the owner answered with data of `type`.
std::optional<std::vector<unsigned char>> X11Clipboard::Connection::fetch(xcb_atom_t target, xcb_atom_t type,
                                                                           size_t maxBytes)
{
    std::optional<Reply> reply = convert(target, maxBytes);
    // Format 8 means plain bytes; data in 16- or 32-bit units is refused even if the type matches.
    if (!reply || reply->type != type || reply->format != 8)
        return std::nullopt;
    return std::move(reply->bytes);
}

// The result has one entry per atom, in the same order, so readItems can use a common index for
// both lists.
std::vector<std::string> X11Clipboard::Connection::atomNames(const std::vector<xcb_atom_t>& wanted)
{
    // All requests first, then the replies: one round trip for all of them.
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(wanted.size());
    for (const xcb_atom_t atom : wanted)
        cookies.push_back(xcb_get_atom_name(c, atom));
    std::vector<std::string> names;
    names.reserve(wanted.size());
    for (const xcb_get_atom_name_cookie_t& cookie : cookies) {
        XcbPtr<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, cookie, nullptr));
        names.push_back(r ? std::string(xcb_get_atom_name_name(r.get()), size_t(xcb_get_atom_name_name_length(r.get())))
                          : std::string());
    }
    return names;
}

// An empty clipboard or a silent owner still gives a reader, only without items; null is kept for
// connection and set-up failures.
std::unique_ptr<X11Clipboard> X11Clipboard::open(const char* display)
{
    int screen = 0;
    auto conn = std::make_unique<Connection>();
    conn->c = xcb_connect(display, &screen);
    if (xcb_connection_has_error(conn->c) || !conn->setUp(screen))
        return nullptr;
    std::unique_ptr<X11Clipboard> clipboard(new X11Clipboard(std::move(conn)));
    clipboard->readItems();
    return clipboard;
}

X11Clipboard::X11Clipboard(std::unique_ptr<Connection> connection) : m_conn(std::move(connection)) {}

// Defined here and not in the header because Connection is a complete type only in this file, and
// unique_ptr needs that to delete it.
X11Clipboard::~X11Clipboard() = default;

// The owner is asked first and the events are drained after, so a change that precedes the reply
// is seen. Comparing windows alone would miss an owner that sets the clipboard again from the same
// window; the XFixes event covers that case.
X11Clipboard::Sync X11Clipboard::synchronize()
{
    // A round trip brings in every owner change the server has sent so far.
    const xcb_window_t owner = m_conn->currentOwner();
    while (XcbPtr<xcb_generic_event_t> ev{xcb_poll_for_event(m_conn->c)})
        m_conn->noteEvent(ev.get());
    const bool changed = m_conn->modified || owner != m_conn->lastOwner;
    if (!changed)
        return Sync::Unchanged;
    readItems();
    return Sync::Modified;
}

// Starts from an empty state, so any early return leaves no items. Only the target list is fetched
// here; the file list is just noted as offered.
void X11Clipboard::readItems()
{
    Connection& conn = *m_conn;
    m_items.clear();
    m_targetNames.clear();
    conn.targetAtoms.clear();
    conn.ownerSilent = false;
    m_offersFileUrls = false;
    m_fileItemsRead = false;
    // Owner changes up to this moment are part of what is read now.
    conn.lastOwner = conn.currentOwner();
    // The queued events suffice, because the round trip just above has already read the socket up
    // to its reply.
    while (XcbPtr<xcb_generic_event_t> ev{xcb_poll_for_queued_event(conn.c)})
        conn.noteEvent(ev.get());
    // Cleared before the conversions, not after: an owner change that arrives during them sets the
    // flag again and makes the next synchronize read anew.
    conn.modified = false;
    if (conn.lastOwner == XCB_NONE)
        return;

    std::optional<Reply> targets = conn.convert(conn.atoms[kTargets], kMaxTargets * sizeof(xcb_atom_t));
    // A target list is an array of 32-bit atoms. Its type should be ATOM, but an answer typed
    // TARGETS is accepted too.
    if (!targets || targets->format != 32 ||
        (targets->type != conn.atoms[kAtom] && targets->type != conn.atoms[kTargets]))
        return;
    // The division drops an incomplete atom at the end. The copy moves the bytes into properly
    // typed and aligned storage.
    std::vector<xcb_atom_t> offered(targets->bytes.size() / sizeof(xcb_atom_t));
    std::memcpy(offered.data(), targets->bytes.data(), offered.size() * sizeof(xcb_atom_t));

    // Each target once, in the owner's order; the ones that are no data are
    // known by number and need no name.
    const xcb_atom_t meta[] = {conn.atoms[kTargets],  conn.atoms[kMultiple], conn.atoms[kTimestamp],
                               conn.atoms[kSaveTargets], conn.atoms[kDelete], conn.atoms[kInsertSelection],
                               conn.atoms[kInsertProperty]};
    std::set<xcb_atom_t> seen;
    std::vector<xcb_atom_t> atoms;
    for (const xcb_atom_t atom : offered) {
        if (atom == XCB_NONE || !seen.insert(atom).second)
            continue;
        atoms.push_back(atom);
    }
    const std::vector<std::string> names = conn.atomNames(atoms);

    ClipboardItem others;
    for (size_t i = 0; i < atoms.size(); ++i) {
        const xcb_atom_t atom = atoms[i];
        const std::string& name = names[i];
        if (name.empty())
            continue;
        // Recorded before the filters below, so targets() also lists the file list and the targets
        // that are no data.
        m_targetNames.push_back(name);
        conn.targetAtoms.emplace_back(name, atom);
        if (atom == conn.atoms[kUriList]) {
            m_offersFileUrls = true;
            continue;
        }
        if (std::find(std::begin(meta), std::end(meta), atom) != std::end(meta))
            continue;
        // The type is what callers match on, while the target keeps the X name: "image/png"
        // becomes {"public.png", "image/png"}, and copyFlavorData looks up the second.
        others.flavors.push_back({atom == conn.atoms[kImagePng] ? kPngFlavor : name, name});
    }
    if (!others.flavors.empty()) {
        // Right as long as no file items are in front; readFileItems numbers the list again.
        others.id = 1;
        m_items.push_back(std::move(others));
    }
}

void X11Clipboard::readFileItems()
{
    if (m_fileItemsRead)
        return;
    // Set before the fetch, so a refused or timed-out file list is not requested again until
    // readItems clears the flag.
    m_fileItemsRead = true;
    if (!m_offersFileUrls)
        return;
    Connection& conn = *m_conn;
    std::vector<ClipboardItem> files;
    if (auto list = conn.fetch(conn.atoms[kUriList], conn.atoms[kUriList], kMaxUriListBytes)) {
        const std::string_view text(reinterpret_cast<const char*>(list->data()), list->size());
        size_t pos = 0;
        // For "a\n" the first turn leaves pos at 2, the size of the text; one more turn sees an
        // empty line and moves pos to 3, which ends the loop. substr allows a start equal to the
        // size.
        while (pos <= text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos)
                end = text.size();
            const std::string_view line = trimmed(text.substr(pos, end - pos));
            pos = end + 1;
            // URIs without a usable local path are left out here, so every file item has a
            // non-empty fileUrl that decodes; dataItem relies on the first, filePaths on the
            // second.
            if (line.empty() || line[0] == '#' || !localPathFromFileUrl(line))
                continue;
            ClipboardItem item;
            item.flavors.push_back({kFileUrlFlavor, "text/uri-list"});
            item.fileUrl = std::string(line);
            files.push_back(std::move(item));
        }
    }
    // The file items come first, then the item of the other targets.
    m_items.insert(m_items.begin(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    // Two files and a data item get ids 1, 2 and 3, the data item changing from 1 to 3.
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i].id = unsigned(i + 1);
}

const std::vector<ClipboardItem>& X11Clipboard::items()
{
    readFileItems();
    return m_items;
}

// The pointer goes into m_items. The first items() call after a read may insert file items in
// front, and synchronize may rebuild the list; both can invalidate it.
const ClipboardItem* X11Clipboard::dataItem() const
{
    for (const ClipboardItem& item : m_items) {
        if (item.fileUrl.empty())
            return &item;
    }
    return nullptr;
}

std::optional<std::vector<unsigned char>> X11Clipboard::copyFlavorData(const ClipboardItem& item,
                                                                       const ClipboardFlavor& flavor)
{
    // A file item's URI is already in memory, so it is answered without asking the owner.
    if (flavor.type == kFileUrlFlavor) {
        if (item.fileUrl.empty())
            return std::nullopt;
        return std::vector<unsigned char>(item.fileUrl.begin(), item.fileUrl.end());
    }
    const auto& known = m_conn->targetAtoms;
    // Only targets from the last list can be found, so a flavour kept from an earlier read gives
    // nothing if its target is no longer offered.
    const auto it = std::find_if(known.begin(), known.end(),
                                 [&](const auto& entry) { return entry.first == flavor.target; });
    if (it == known.end())
        return std::nullopt;
    // The target doubles as the expected type. An owner that answers "TEXT" with data of type
    // STRING therefore yields none.
    return m_conn->fetch(it->second, it->second, kMaxDataBytes);
}

// Tells only what is offered; the owner may still refuse, so pngData can come back empty after a
// true here.
bool X11Clipboard::hasPng() const
{
    if (const ClipboardItem* item = dataItem())
        for (const ClipboardFlavor& flavor : item->flavors)
            if (flavorConformsTo(flavor.type, kPngFlavor))
                return true;
    return false;
}

// A failed copy moves on to the next matching flavour, which exists if the owner also offers a
// target literally named "public.png". Copying leaves m_items alone, so the references stay valid
// in the loop.
std::optional<std::vector<unsigned char>> X11Clipboard::pngData()
{
    if (const ClipboardItem* item = dataItem())
        for (const ClipboardFlavor& flavor : item->flavors)
            if (flavorConformsTo(flavor.type, kPngFlavor))
                if (auto data = copyFlavorData(*item, flavor))
                    return data;
    return std::nullopt;
}

// Goes through items(), so the first call after a read may wait for the owner to send the file
// list.
std::vector<std::string> X11Clipboard::filePaths()
{
    std::vector<std::string> paths;
    for (const ClipboardItem& item : items())
        for (const ClipboardFlavor& flavor : item.flavors)
            if (flavorConformsTo(flavor.type, kFileUrlFlavor))
                if (auto path = localPathFromFileUrl(item.fileUrl))
                    paths.push_back(std::move(*path));
    return paths;
}

}  // namespace platform
