// Reads the X11 CLIPBOARD selection the way the mail-page plug-in looks at a
// pasteboard: a list of items, each with typed flavours whose bytes can be
// copied. Plain C++ on a private xcb connection (its own hidden window gets
// the replies), so it works inside a browser process without any toolkit.
//
// Items of one clipboard owner:
//   - one item per local file:// URI of its "text/uri-list", in list order,
//     each with the single flavour "public.file-url" (data: the URI text);
//   - then, when it offers anything else, one item whose flavours are its
//     other targets in its TARGETS order: "image/png" appears as
//     "public.png", every other target under its own X name.
// Every reply must arrive within one second (each INCR piece too) and a
// whole transfer within three; a reply that does not, a refused conversion
// or a reply of another type than the one asked for all count as no data.
// An owner that let one reply time out is not asked again until the next
// read of the item list, so a hung owner costs one second per question,
// not one per flavour. Whatever the owner offers, at most 1024 targets are
// looked at (their names in one round trip), a file list is at most 16 MiB
// and other data at most 256 MiB. Data is fetched only when asked for: the
// file list when the file items are, a flavour's bytes by copyFlavorData.
#ifndef VORLA_PLATFORM_PLUGIN_X11CLIPBOARD_H
#define VORLA_PLATFORM_PLUGIN_X11CLIPBOARD_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Type identifiers of the flavours the plug-in looks for.
inline constexpr const char* kPngFlavor = "public.png";
inline constexpr const char* kFileUrlFlavor = "public.file-url";

struct ClipboardFlavor {
    std::string type;    // "public.png", "public.file-url" or an X target name
    std::string target;  // the X target its data is read from
};

struct ClipboardItem {
    unsigned id = 0;  // 1-based position in the item list
    std::vector<ClipboardFlavor> flavors;
    std::string fileUrl;  // the URI of a "public.file-url" item, else empty
};

// True when a flavour of type `type` conforms to the type `conformsTo`.
// Every flavour conforms only to its own type.
bool flavorConformsTo(const std::string& type, const std::string& conformsTo);

// The local path of a file URI ("file:///p", "file://localhost/p",
// "file:/p"; scheme in any letter case), percent-decoded byte for byte so a
// UTF-8 name stays intact. None for other schemes, other hosts, a broken
// escape or a NUL (escaped or raw).
std::optional<std::string> localPathFromFileUrl(std::string_view url);

// One reader belongs to one thread at a time; open one per question, as
// the clipboard's content is read when it opens.
class X11Clipboard {
public:
    enum class Sync { Unchanged, Modified };

    // Connects to $DISPLAY (or `display`) and reads the clipboard's item
    // list. Null when there is no display or the connection fails.
    static std::unique_ptr<X11Clipboard> open(const char* display = nullptr);
    ~X11Clipboard();
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    // Modified when the clipboard got a new owner (or the owner set it
    // again) since open() or the last synchronize(); the item list is then
    // read again.
    Sync synchronize();

    // The items read by open() or the last synchronize(). Empty when nobody
    // owns the clipboard or the owner did not answer. The first call after a
    // read fetches the file list when one is offered.
    const std::vector<ClipboardItem>& items();
    // The item of the owner's targets other than the file list, without
    // fetching anything; null when there is none.
    const ClipboardItem* dataItem() const;

    // The bytes of `flavor` of `item` (one of items()): a file item's URI
    // text, or what the owner sends for the flavour's target; none when the
    // owner refuses, answers with another type or not within one second.
    std::optional<std::vector<unsigned char>> copyFlavorData(const ClipboardItem& item,
                                                             const ClipboardFlavor& flavor);

    // Shortcuts for the plug-in's three questions.
    // A flavour conforming to "public.png" is offered (no data is read,
    // not even the file list).
    bool hasPng() const;
    // The data of the first flavour, in item then flavour order, that
    // conforms to "public.png" and can be copied.
    std::optional<std::vector<unsigned char>> pngData();
    // The local paths of all "public.file-url" items, in order, duplicates
    // kept. Folders and paths that do not exist are listed too: telling
    // files apart is the caller's business.
    std::vector<std::string> filePaths();

    // The raw X targets of the owner's last TARGETS answer.
    const std::vector<std::string>& targets() const { return m_targetNames; }

private:
    struct Connection;
    explicit X11Clipboard(std::unique_ptr<Connection> connection);
    void readItems();
    void readFileItems();

    std::unique_ptr<Connection> m_conn;
    std::vector<std::string> m_targetNames;
    std::vector<ClipboardItem> m_items;
    bool m_offersFileUrls = false;
    bool m_fileItemsRead = false;
};

}  // namespace platform

#endif
