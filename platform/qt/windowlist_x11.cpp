// The window list of an X11 display: the window manager's stacking list
// while one runs, else the root's children in stacking order; only viewable
// windows; frames relative to the root. A window's own picture comes only
// from Composite (a redirected window keeps its full content off screen);
// the screen itself is never read, since the capture window covers it.
#include "platform/qt/windowlist.h"

#include "base/logger.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

template <typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

constexpr std::uint32_t kLevelNormal = 0;
constexpr std::uint32_t kLevelAbove = 3;
constexpr std::uint32_t kLevelDock = 20;
constexpr std::uint32_t kLevelOverride = 101;

class X11WindowSource : public WindowSource {
public:
    X11WindowSource()
    {
        int screenNumber = 0;
        m_conn = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_conn)) {
            logger.Info("window list: no X11 display\n");
            xcb_disconnect(m_conn);
            m_conn = nullptr;
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        m_root = it.data->root;
    }

    ~X11WindowSource() override
    {
        if (m_conn)
            xcb_disconnect(m_conn);
    }

    std::vector<Window> listWindows() override;
    std::unique_ptr<QImage> windowImage(std::uint32_t winID) override;

private:
    xcb_atom_t atom(const char* name);
    bool managerRuns();
    std::vector<xcb_window_t> stackingBottomToTop(bool* managed);
    xcb_window_t topLevelOf(xcb_window_t window);
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    bool ownerOf(xcb_window_t window, std::string* owner, long long* pid);
    std::uint32_t levelOf(xcb_window_t client, bool overrideRedirect);
    bool isDesktopElement(xcb_window_t client);
    bool compositeReady();

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
    int m_composite = -1;  // unknown, 0 absent, 1 ready
};

xcb_atom_t X11WindowSource::atom(const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_conn, xcb_intern_atom(m_conn, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> X11WindowSource::cardinals(xcb_window_t window, xcb_atom_t property,
                                                       xcb_atom_t type)
{
    std::vector<std::uint32_t> values;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_conn, xcb_get_property(m_conn, 0, window, property, type, 0, 65536), nullptr));
    if (!reply || reply->format != 32)
        return values;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int n = xcb_get_property_value_length(reply.get()) / 4;
    values.assign(data, data + n);
    return values;
}

// A window manager runs while the window that the root's
// _NET_SUPPORTING_WM_CHECK names exists and names itself the same way. A
// manager that has gone leaves both properties on the root.
bool X11WindowSource::managerRuns()
{
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    const std::vector<std::uint32_t> named = cardinals(m_root, check, XCB_ATOM_WINDOW);
    if (named.empty())
        return false;
    const std::vector<std::uint32_t> self = cardinals(named.front(), check, XCB_ATOM_WINDOW);
    return !self.empty() && self.front() == named.front();
}

std::vector<xcb_window_t> X11WindowSource::stackingBottomToTop(bool* managed)
{
    std::vector<std::uint32_t> clients;
    if (managerRuns())
        clients = cardinals(m_root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    *managed = !clients.empty();
    if (*managed)
        return std::vector<xcb_window_t>(clients.begin(), clients.end());
    std::vector<xcb_window_t> children;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, m_root), nullptr));
    if (tree) {
        const xcb_window_t* c = xcb_query_tree_children(tree.get());
        children.assign(c, c + xcb_query_tree_children_length(tree.get()));
    }
    return children;
}

xcb_window_t X11WindowSource::topLevelOf(xcb_window_t window)
{
    // Climb to the child of the root: the frame a window manager put around it.
    for (int depth = 0; depth < 64; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, window), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        if (tree->parent == m_root || tree->parent == XCB_WINDOW_NONE)
            return window;
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

bool X11WindowSource::ownerOf(xcb_window_t window, std::string* owner, long long* pid)
{
    const std::vector<std::uint32_t> pids = cardinals(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pids.empty()) {
        *pid = pids.front();
        std::ifstream comm("/proc/" + std::to_string(pids.front()) + "/comm");
        std::string name;
        if (std::getline(comm, name) && !name.empty()) {
            *owner = name;
            return true;
        }
    }
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_conn, xcb_get_property(m_conn, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024),
        nullptr));
    if (!reply || reply->format != 8)
        return false;
    const char* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    // "instance\0class\0": the class names the program.
    const std::string both(data, std::size_t(length));
    const std::size_t split = both.find('\0');
    std::string name = split == std::string::npos ? both : both.substr(split + 1);
    name = name.substr(0, name.find('\0'));
    if (name.empty())
        name = both.substr(0, split);
    if (name.empty())
        return false;
    *owner = name;
    return true;
}

std::uint32_t X11WindowSource::levelOf(xcb_window_t client, bool overrideRedirect)
{
    if (overrideRedirect)
        return kLevelOverride;
    const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    for (std::uint32_t type : cardinals(client, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM)) {
        if (type == dock)
            return kLevelDock;
    }
    const xcb_atom_t above = atom("_NET_WM_STATE_ABOVE");
    for (std::uint32_t state : cardinals(client, atom("_NET_WM_STATE"), XCB_ATOM_ATOM)) {
        if (state == above)
            return kLevelAbove;
    }
    return kLevelNormal;
}

// The desktop's own window (background and icons) is no window to pick: a
// click there chooses the whole screen, as over the bare root.
bool X11WindowSource::isDesktopElement(xcb_window_t client)
{
    const xcb_atom_t desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    for (std::uint32_t type : cardinals(client, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM)) {
        if (type == desktop)
            return true;
    }
    return false;
}

std::vector<WindowSource::Window> X11WindowSource::listWindows()
{
    std::vector<Window> result;
    if (!m_conn)
        return result;
    bool managed = false;
    std::vector<xcb_window_t> stack = stackingBottomToTop(&managed);
    std::reverse(stack.begin(), stack.end());  // front to back
    for (xcb_window_t client : stack) {
        const xcb_window_t frame = managed ? topLevelOf(client) : client;
        if (frame == XCB_WINDOW_NONE || isDesktopElement(client))
            continue;
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_conn, xcb_get_window_attributes(m_conn, frame), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, frame), nullptr));
        if (!geometry)
            continue;
        Window w;
        w.hasOwner = ownerOf(client, &w.owner, &w.pid);
        w.x = geometry->x;
        w.y = geometry->y;
        w.width = geometry->width + 2.0 * geometry->border_width;
        w.height = geometry->height + 2.0 * geometry->border_width;
        w.winID = frame;
        w.level = levelOf(client, attributes->override_redirect != 0);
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
            Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
                m_conn, xcb_composite_query_version(m_conn, 0, 2), nullptr));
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
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, pixmap), nullptr));
    if (geometry && geometry->width > 0 && geometry->height > 0 &&
        (geometry->depth == 24 || geometry->depth == 32)) {
        Reply<xcb_get_image_reply_t> pixels(xcb_get_image_reply(
            m_conn,
            xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, geometry->width,
                          geometry->height, ~0u),
            nullptr));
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
