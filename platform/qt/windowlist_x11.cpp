// The window list of an X11 display: the window manager's stacking list
// while one runs, else the root's children in stacking order; only viewable
// windows; frames relative to the root. It talks over the toolkit's own
// connection, every request of a round sent before the first reply is
// awaited, the atoms interned once. A window's own picture comes only
// from Composite (a redirected window keeps its full content off screen);
// the screen itself is never read, since the capture window covers it.
#include "platform/qt/windowlist.h"
#include "platform/qt/xcbshared.h"

#include "base/logger.h"

#include <QGuiApplication>

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

template <typename T>
using Reply = platform::XcbReply<T>;

constexpr std::uint32_t kLevelNormal = 0;
constexpr std::uint32_t kLevelAbove = 3;
constexpr std::uint32_t kLevelDock = 20;
constexpr std::uint32_t kLevelOverride = 101;

// The window list talks over Qt's own xcb connection when there is one (the
// program), else over one connection of its own kept for the process.
xcb_connection_t* displayConnection()
{
    if (xcb_connection_t* qt = platform::qtXcbConnection())
        return qt;
    static xcb_connection_t* own = [] {
        xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn)) {
            xcb_disconnect(conn);
            return static_cast<xcb_connection_t*>(nullptr);
        }
        return conn;
    }();
    return own;
}

// The atoms the list reads, interned once per connection, all requests
// sent before the first reply is awaited.
struct Atoms {
    xcb_atom_t clientListStacking, wmPid, wmWindowType, wmWindowTypeDock, wmWindowTypeDesktop,
        wmState, wmStateAbove, supportingWmCheck;
};

const Atoms& atomsOf(xcb_connection_t* conn)
{
    static xcb_connection_t* owner = nullptr;
    static Atoms atoms{};
    if (owner == conn)
        return atoms;
    static const char* const kNames[] = {"_NET_CLIENT_LIST_STACKING", "_NET_WM_PID",
                                         "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK",
                                         "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_STATE",
                                         "_NET_WM_STATE_ABOVE", "_NET_SUPPORTING_WM_CHECK"};
    xcb_intern_atom_cookie_t cookies[std::size(kNames)];
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        cookies[i] = xcb_intern_atom(conn, 0, std::uint16_t(std::strlen(kNames[i])), kNames[i]);
    xcb_atom_t values[std::size(kNames)];
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookies[i], &error));
        std::free(error);
        values[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    atoms = {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
    owner = conn;
    return atoms;
}

// Replies of requests sent earlier; an error (a window gone meanwhile) is
// taken here, so it never reaches the toolkit's event queue.
template <typename R, typename C, typename F>
Reply<R> take(xcb_connection_t* conn, C cookie, F replyFunction)
{
    xcb_generic_error_t* error = nullptr;
    Reply<R> reply(replyFunction(conn, cookie, &error));
    std::free(error);
    return reply;
}

std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply)
{
    std::vector<std::uint32_t> values;
    if (!reply || reply->format != 32)
        return values;
    const auto* data = static_cast<const std::uint32_t*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
    const int n = xcb_get_property_value_length(reply) / 4;
    values.assign(data, data + n);
    return values;
}

bool contains(const std::vector<std::uint32_t>& values, std::uint32_t value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

class X11WindowSource : public WindowSource {
public:
    X11WindowSource() : m_conn(displayConnection())
    {
        if (!m_conn) {
            logger.Info("window list: no X11 display\n");
            return;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    }

    std::vector<Window> listWindows() override;
    std::unique_ptr<QImage> windowImage(std::uint32_t winID) override;

private:
    std::vector<xcb_window_t> stackingBottomToTop(const Atoms& atoms, bool* managed);
    std::vector<xcb_window_t> topLevelsOf(const std::vector<xcb_window_t>& clients);
    bool compositeReady();

    xcb_connection_t* m_conn = nullptr;  // not owned
    xcb_window_t m_root = 0;
    int m_composite = -1;  // unknown, 0 absent, 1 ready
};

xcb_get_property_cookie_t askProperty(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type, std::uint32_t length = 65536)
{
    return xcb_get_property(conn, 0, window, property, type, 0, length);
}

// A window manager runs while the window that the root's
// _NET_SUPPORTING_WM_CHECK names exists and names itself the same way; a
// manager that has gone leaves its properties, and a stale stacking list,
// on the root.
bool managerRuns(xcb_connection_t* conn, const std::vector<std::uint32_t>& checkOfRoot,
                 xcb_atom_t check)
{
    if (checkOfRoot.empty())
        return false;
    auto own = take<xcb_get_property_reply_t>(
        conn, askProperty(conn, checkOfRoot.front(), check, XCB_ATOM_WINDOW, 1), xcb_get_property_reply);
    const std::vector<std::uint32_t> self = cardinals(own.get());
    return !self.empty() && self.front() == checkOfRoot.front();
}

std::vector<xcb_window_t> X11WindowSource::stackingBottomToTop(const Atoms& atoms, bool* managed)
{
    const auto stackingCookie = askProperty(m_conn, m_root, atoms.clientListStacking, XCB_ATOM_WINDOW);
    const auto checkCookie = askProperty(m_conn, m_root, atoms.supportingWmCheck, XCB_ATOM_WINDOW, 1);
    auto stacking = take<xcb_get_property_reply_t>(m_conn, stackingCookie, xcb_get_property_reply);
    auto check = take<xcb_get_property_reply_t>(m_conn, checkCookie, xcb_get_property_reply);
    std::vector<std::uint32_t> clients;
    if (managerRuns(m_conn, cardinals(check.get()), atoms.supportingWmCheck))
        clients = cardinals(stacking.get());
    *managed = !clients.empty();
    if (*managed)
        return std::vector<xcb_window_t>(clients.begin(), clients.end());
    std::vector<xcb_window_t> children;
    auto tree = take<xcb_query_tree_reply_t>(m_conn, xcb_query_tree(m_conn, m_root), xcb_query_tree_reply);
    if (tree) {
        const xcb_window_t* c = xcb_query_tree_children(tree.get());
        children.assign(c, c + xcb_query_tree_children_length(tree.get()));
    }
    return children;
}

// The child of the root above each client: the frame a window manager put
// around it. All windows climb one level per round trip.
std::vector<xcb_window_t> X11WindowSource::topLevelsOf(const std::vector<xcb_window_t>& clients)
{
    std::vector<xcb_window_t> current = clients;
    std::vector<bool> done(clients.size(), false);
    for (int depth = 0; depth < 64; ++depth) {
        std::vector<xcb_query_tree_cookie_t> cookies(current.size());
        bool asked = false;
        for (std::size_t i = 0; i < current.size(); ++i) {
            if (!done[i]) {
                cookies[i] = xcb_query_tree(m_conn, current[i]);
                asked = true;
            }
        }
        if (!asked)
            return current;
        for (std::size_t i = 0; i < current.size(); ++i) {
            if (done[i])
                continue;
            auto tree = take<xcb_query_tree_reply_t>(m_conn, cookies[i], xcb_query_tree_reply);
            if (!tree) {
                current[i] = XCB_WINDOW_NONE;
                done[i] = true;
            } else if (tree->parent == m_root || tree->parent == XCB_WINDOW_NONE) {
                done[i] = true;
            } else {
                current[i] = tree->parent;
            }
        }
    }
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (!done[i])
            current[i] = XCB_WINDOW_NONE;
    }
    return current;
}

// "instance\0class\0": the class names the program, else the instance.
std::string wmClassName(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 8)
        return std::string();
    auto* mutableReply = const_cast<xcb_get_property_reply_t*>(reply);
    const char* data = static_cast<const char*>(xcb_get_property_value(mutableReply));
    const int length = xcb_get_property_value_length(mutableReply);
    const std::string both(data, std::size_t(length));
    const std::size_t split = both.find('\0');
    std::string name = split == std::string::npos ? both : both.substr(split + 1);
    name = name.substr(0, name.find('\0'));
    if (name.empty())
        name = both.substr(0, split);
    return name;
}

bool ownerOf(const xcb_get_property_reply_t* pidReply, const xcb_get_property_reply_t* classReply,
             std::string* owner, long long* pid)
{
    const std::vector<std::uint32_t> pids = cardinals(pidReply);
    if (!pids.empty()) {
        *pid = pids.front();
        std::ifstream comm("/proc/" + std::to_string(pids.front()) + "/comm");
        std::string name;
        if (std::getline(comm, name) && !name.empty()) {
            *owner = name;
            return true;
        }
    }
    std::string name = wmClassName(classReply);
    if (name.empty())
        return false;
    *owner = name;
    return true;
}

std::uint32_t levelOf(const Atoms& atoms, bool overrideRedirect, const std::vector<std::uint32_t>& types,
                      const std::vector<std::uint32_t>& states)
{
    if (overrideRedirect)
        return kLevelOverride;
    if (contains(types, atoms.wmWindowTypeDock))
        return kLevelDock;
    if (contains(states, atoms.wmStateAbove))
        return kLevelAbove;
    return kLevelNormal;
}

// Everything asked of one window, sent together with every other window's.
struct Asked {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_get_property_cookie_t pid, wmClass, types, states;
};

std::vector<WindowSource::Window> X11WindowSource::listWindows()
{
    std::vector<Window> result;
    if (!m_conn)
        return result;
    const Atoms& atoms = atomsOf(m_conn);
    bool managed = false;
    std::vector<xcb_window_t> clients = stackingBottomToTop(atoms, &managed);
    std::reverse(clients.begin(), clients.end());  // front to back
    const std::vector<xcb_window_t> frames = managed ? topLevelsOf(clients) : clients;

    std::vector<Asked> asked(clients.size());
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (frames[i] == XCB_WINDOW_NONE)
            continue;
        asked[i].attributes = xcb_get_window_attributes(m_conn, frames[i]);
        asked[i].geometry = xcb_get_geometry(m_conn, frames[i]);
        asked[i].pid = askProperty(m_conn, clients[i], atoms.wmPid, XCB_ATOM_CARDINAL);
        asked[i].wmClass = askProperty(m_conn, clients[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024);
        asked[i].types = askProperty(m_conn, clients[i], atoms.wmWindowType, XCB_ATOM_ATOM);
        asked[i].states = askProperty(m_conn, clients[i], atoms.wmState, XCB_ATOM_ATOM);
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (frames[i] == XCB_WINDOW_NONE)
            continue;
        // Every reply is taken, also of windows left out, in the order asked.
        auto attributes = take<xcb_get_window_attributes_reply_t>(m_conn, asked[i].attributes,
                                                                  xcb_get_window_attributes_reply);
        auto geometry = take<xcb_get_geometry_reply_t>(m_conn, asked[i].geometry, xcb_get_geometry_reply);
        auto pid = take<xcb_get_property_reply_t>(m_conn, asked[i].pid, xcb_get_property_reply);
        auto wmClass = take<xcb_get_property_reply_t>(m_conn, asked[i].wmClass, xcb_get_property_reply);
        auto types = take<xcb_get_property_reply_t>(m_conn, asked[i].types, xcb_get_property_reply);
        auto states = take<xcb_get_property_reply_t>(m_conn, asked[i].states, xcb_get_property_reply);
        const std::vector<std::uint32_t> typeList = cardinals(types.get());
        // The desktop's own window (background and icons) is no window to
        // pick: a click there chooses the whole screen, as over the bare root.
        if (contains(typeList, atoms.wmWindowTypeDesktop))
            continue;
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY || !geometry)
            continue;
        Window w;
        w.hasOwner = ownerOf(pid.get(), wmClass.get(), &w.owner, &w.pid);
        w.x = geometry->x;
        w.y = geometry->y;
        w.width = geometry->width + 2.0 * geometry->border_width;
        w.height = geometry->height + 2.0 * geometry->border_width;
        w.winID = frames[i];
        w.level = levelOf(atoms, attributes->override_redirect != 0, typeList, cardinals(states.get()));
        result.push_back(std::move(w));
    }
    return result;
}

bool X11WindowSource::compositeReady()
{
    if (m_composite < 0) {
        m_composite = 0;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(m_conn, &xcb_composite_id);
        if (ext && ext->present) {
            auto version = take<xcb_composite_query_version_reply_t>(
                m_conn, xcb_composite_query_version(m_conn, 0, 2), xcb_composite_query_version_reply);
            m_composite = version && (version->major_version > 0 || version->minor_version >= 2);
        }
    }
    return m_composite == 1;
}

std::unique_ptr<QImage> X11WindowSource::windowImage(std::uint32_t winID)
{
    if (!m_conn || !compositeReady())
        return nullptr;
    const xcb_pixmap_t pixmap = xcb_generate_id(m_conn);
    // Fails (BadMatch) unless the window is redirected.
    Reply<xcb_generic_error_t> error(
        xcb_request_check(m_conn, xcb_composite_name_window_pixmap_checked(m_conn, winID, pixmap)));
    if (error)
        return nullptr;
    std::unique_ptr<QImage> image;
    auto geometry =
        take<xcb_get_geometry_reply_t>(m_conn, xcb_get_geometry(m_conn, pixmap), xcb_get_geometry_reply);
    if (geometry && geometry->width > 0 && geometry->height > 0 &&
        (geometry->depth == 24 || geometry->depth == 32)) {
        auto pixels = take<xcb_get_image_reply_t>(
            m_conn,
            xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, geometry->width,
                          geometry->height, ~0u),
            xcb_get_image_reply);
        const int w = geometry->width, h = geometry->height;
        if (pixels && xcb_get_image_data_length(pixels.get()) >= w * h * 4 &&
            xcb_get_setup(m_conn)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) {
            const QImage::Format format =
                geometry->depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
            const int stride = xcb_get_image_data_length(pixels.get()) / h;
            image = std::make_unique<QImage>(
                QImage(xcb_get_image_data(pixels.get()), w, h, stride, format).copy());
        }
    }
    xcb_free_pixmap(m_conn, pixmap);
    xcb_flush(m_conn);
    return image;
}

}  // namespace

std::unique_ptr<WindowSource> makeX11WindowSource()
{
    return std::make_unique<X11WindowSource>();
}
