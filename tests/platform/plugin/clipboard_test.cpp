// The clipboard reader against a real X server: xclip (and small owners of
// the test's own) hold the CLIPBOARD selection.
#include "base/privatetemp.h"
#include "platform/plugin/pngio.h"
#include "platform/plugin/x11clipboard.h"
#include "tests/platform/plugin/hostileowner.h"
#include "tests/platform/plugin/ownerwindow.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using platform::X11Clipboard;

namespace {

// The tests place data on the CLIPBOARD selection of a running X server and check what
// X11Clipboard reads back. The data comes either from xclip child processes or from owners that
// serve requests on a thread of the test process. Because owner and reader use separate
// connections, a test waits through Watcher until the server shows the new owner before it reads.
// The fixture makes two PNG files once for the suite. Its TearDown ends the xclip processes and
// waits until nobody owns the selection, while thread-based owners are locals of the test body and
// are gone by then.
const std::string kConvert = "/usr/bin/convert";

// A second client that watches who owns the clipboard.
class Watcher {
public:
    Watcher() : m_c(xcb_connect(nullptr, nullptr))
    {
        // The 0 lets the server create the atom if it does not exist yet; 9 is the length of the
        // name, which is sent without its terminating null.
        auto* r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, 9, "CLIPBOARD"), nullptr);
        m_clipboard = r ? r->atom : XCB_NONE;
        free(r);
    }
    ~Watcher() { xcb_disconnect(m_c); }
    xcb_window_t owner()
    {
        // Each call is a round trip, so the answer is the server's current state. A failed request
        // gives XCB_NONE, just like a selection without an owner.
        auto* r = xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr);
        const xcb_window_t o = r ? r->owner : XCB_NONE;
        free(r);
        return o;
    }
    // Waits up to 3 s for an owner other than `previous` (or for none).
    bool waitFor(bool owned, xcb_window_t previous = XCB_NONE)
    {
        // 300 rounds of 10 ms make the 3 s, not counting the round trips.
        for (int i = 0; i < 300; ++i) {
            const xcb_window_t o = owner();
            // When one xclip replaces another, the old window still owns the selection until the
            // new process takes it. Without the comparison with `previous` the wait would end too
            // early, on the old owner.
            if (owned ? (o != XCB_NONE && o != previous) : o == XCB_NONE)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    xcb_connection_t* m_c;
    xcb_atom_t m_clipboard;
};

// An owner of the test's own: offers TARGETS and image/png, then answers
// image/png with text (WrongType) or not at all (Silent); FilesAndPng also
// offers a text/uri-list and answers both with real data.
class FakeOwner {
public:
    enum class Mode { WrongType, Silent, FilesAndPng };
    // The atoms are known and the selection is taken before the thread starts, so serve() never
    // sees a half-built object. A request that arrives in between waits on the connection until
    // the thread polls it.
    explicit FakeOwner(Mode mode, std::string png = std::string(), std::string uris = std::string())
        : m_mode(mode), m_pngData(std::move(png)), m_uris(std::move(uris))
    {
        m_uriList = m_x.atom("text/uri-list");
        m_targets = m_x.atom("TARGETS");
        m_png = m_x.atom("image/png");
        m_x.takeClipboard();
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeOwner()
    {
        // The thread must end before the members it uses are destroyed, and destroying a thread
        // that is still joinable would terminate the process. serve() sees the flag after at most
        // one 5 ms sleep and the event in hand.
        m_stop = true;
        m_thread.join();
    }
    xcb_window_t window() const { return m_x.window(); }

private:
    void serve()
    {
        while (!m_stop) {
            // Polling instead of a blocking wait lets the loop notice m_stop even when no request
            // ever comes.
            xcb_generic_event_t* ev = xcb_poll_for_event(m_x.connection());
            if (!ev) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // The top bit only marks events sent by another client, so it is masked off before the
            // type is compared.
            if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
            free(ev);
        }
    }
    void answer(const xcb_selection_request_event_t& req)
    {
        xcb_connection_t* c = m_x.connection();
        // The notification names the property that holds the answer. It stays the requestor's own
        // unless the target is refused.
        xcb_atom_t property = req.property;
        if (req.target == m_targets) {
            // The URI list comes last, so the shorter count of 2 leaves it out for the modes that
            // do not serve it.
            const xcb_atom_t offered[] = {m_targets, m_png, m_uriList};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, req.property,
                                XCB_ATOM_ATOM, 32, m_mode == Mode::FilesAndPng ? 3 : 2, offered);
        } else if (m_mode == Mode::FilesAndPng && (req.target == m_png || req.target == m_uriList)) {
            // The data goes out as one property, without INCR, so it has to fit into a single
            // request.
            const std::string& data = req.target == m_png ? m_pngData : m_uris;
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, req.property, req.target,
                                8, uint32_t(data.size()), data.data());
        } else if (req.target == m_png && m_mode == Mode::WrongType) {
            // The property type is STRING although image/png was asked for; 7 is the length of the
            // text. The reader has to look at the type to notice.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, req.property,
                                XCB_ATOM_STRING, 8, 7, "not png");
        } else if (req.target == m_png) {
            // Leaving before notify() means the requestor hears nothing at all, not even a
            // refusal, and has to rely on its own time limit.
            return;  // never answers
        } else {
            property = XCB_NONE;
        }
        m_x.notify(req, property);
    }

    Mode m_mode;
    std::string m_pngData, m_uris;
    cliptest::OwnerWindow m_x;  // disconnected last, after the thread has ended
    xcb_atom_t m_targets, m_png, m_uriList;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Each test gets its own Watcher connection and list of xclip processes, while the image files are
// shared by the whole suite.
class Clipboard : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = testsupport::tmpDir() + "/clip";
        mkdir(s_dir.c_str(), 0700);
        s_small = s_dir + "/f.png";
        s_big = s_dir + "/big.png";
        int status = -1;
        // The alpha channel rises from left to right as column / width: column 0 is fully
        // transparent, column 32 of 64 is half opaque. Partly transparent pixels thus take part in
        // the later pixel comparison.
        testsupport::capture({kConvert, "-size", "64x48", "gradient:red-blue", "-alpha", "set", "-channel", "A",
                           "-fx", "i/w", "+channel", s_small},
                          &status);
        ASSERT_EQ(status, 0);
        // Several MB of noise: far beyond one request, so xclip sends it by INCR.
        testsupport::capture({kConvert, "-size", "1000x1000", "xc:", "+noise", "Random", s_big}, &status);
        ASSERT_EQ(status, 0);
        // Guards the premise of the big case: the file must exceed 4 MiB (4194304 bytes), or the
        // transfer in pieces might not be exercised.
        ASSERT_GT(testsupport::readFile(s_big).size(), 4u << 20);
    }

    void TearDown() override
    {
        for (pid_t pid : m_owners) {
            // A process stopped by SIGSTOP does not act on SIGTERM until it is continued, so
            // without SIGCONT the wait below would hang after the test that stops its xclip.
            kill(pid, SIGCONT);
            kill(pid, SIGTERM);
            testsupport::waitExit(pid);
        }
        // The server drops the ownership when it notices the closed connection, which can be after
        // the process has exited, hence the wait. A leftover owner would spoil the next test.
        EXPECT_TRUE(m_watch.waitFor(false)) << "the clipboard is empty again";
    }

    // Puts `file` on the clipboard as `target`, served by xclip.
    pid_t offer(const std::string& target, const std::string& file)
    {
        // Read before the spawn; afterwards the new xclip might already be the owner and waitFor()
        // would wait for yet another one.
        const xcb_window_t before = m_watch.owner();
        // With -quiet xclip stays in the foreground, so this pid is the process that serves the
        // selection and can be stopped or ended by signal.
        const pid_t pid = testsupport::spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file});
        // Recorded before the check, so TearDown ends the process even when it never became the
        // owner.
        m_owners.push_back(pid);
        EXPECT_TRUE(m_watch.waitFor(true, before)) << "xclip owns the clipboard";
        return pid;
    }

    static std::string s_dir, s_small, s_big;
    Watcher m_watch;
    std::vector<pid_t> m_owners;
};
std::string Clipboard::s_dir, Clipboard::s_small, Clipboard::s_big;

std::string bytesText(const std::vector<unsigned char>& v)
{
    return std::string(v.begin(), v.end());
}

platform::RgbaImage decode(const std::string& bytes)
{
    platform::RgbaImage img;
    std::string error;
    // A failed decode marks the test as failed but does not stop it; the caller still gets an
    // image to compare.
    EXPECT_TRUE(platform::decodePng(bytes.data(), bytes.size(), img, error)) << error;
    return img;
}

}  // namespace

TEST_F(Clipboard, WithoutDisplayOpenFails)
{
    // Copied into a string, because the pointer from getenv may not outlive the change of the
    // variable.
    const std::string display = getenv("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_EQ(X11Clipboard::open(), nullptr);
    // Put back before the last expectation and the later tests, whose connections and xclip
    // processes find the server through this variable.
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(X11Clipboard::open(":4711"), nullptr) << "a display nobody serves";
    EXPECT_NE(X11Clipboard::open(), nullptr);
}

TEST_F(Clipboard, NoOwnerGivesNoData)
{
    auto clipboard = X11Clipboard::open();
    ASSERT_TRUE(clipboard);
    EXPECT_TRUE(clipboard->items().empty());
    EXPECT_FALSE(clipboard->hasPng());
    EXPECT_FALSE(clipboard->pngData());
    EXPECT_TRUE(clipboard->filePaths().empty());
    EXPECT_EQ(clipboard->synchronize(), X11Clipboard::Sync::Unchanged);
}

TEST_F(Clipboard, PngBytesEqualTheFileAndSaveAsTheSamePixels)
{
    for (const std::string& file : {s_small, s_big}) {
        offer("image/png", file);
        auto clipboard = X11Clipboard::open();
        ASSERT_TRUE(clipboard);
        ASSERT_EQ(clipboard->items().size(), 1u) << file;
        const auto& flavors = clipboard->items()[0].flavors;
        ASSERT_EQ(flavors.size(), 1u);
        EXPECT_EQ(flavors[0].type, "public.png");
        EXPECT_EQ(flavors[0].target, "image/png");
        EXPECT_TRUE(clipboard->hasPng());

        const auto data = clipboard->pngData();
        ASSERT_TRUE(data) << file;
        const std::string original = testsupport::readFile(file);
        ASSERT_EQ(data->size(), original.size()) << file;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(bytesText(*data) == original) << file;

        // What the capture object does with it: a private temporary PNG.
        const std::string dir = platform::privateTempDir("com.example.clip");
        ASSERT_FALSE(dir.empty());
        // The 4 is the length of ".png", the part of the template that follows the XXXXXX.
        const std::string path = platform::createTempFile(dir + "/lgParlen_ck.XXXXXX.png", 4);
        ASSERT_FALSE(path.empty());
        std::string error;
        ASSERT_TRUE(platform::savePngDataToFile(data->data(), data->size(), path, error)) << error;
        // Pixels are compared, not file bytes, so the saved PNG may be encoded differently from
        // the original.
        EXPECT_TRUE(decode(testsupport::readFile(path)).pixels == decode(original).pixels) << file;
        // Ends this round's xclip so the next file starts from an empty clipboard. The list is
        // then cleared, because the framework calls TearDown once more and must not signal or wait
        // for processes that are already gone.
        TearDown();
        m_owners.clear();
    }
}

TEST_F(Clipboard, UriListGivesOneFileItemPerLocalFile)
{
    const std::string folder = s_dir + "/a folder";
    const std::string plain = s_dir + "/plain.txt";
    const std::string blank = s_dir + "/with blank.txt";
    // The literal is split after \xbc because a hex escape takes every hex digit that follows, and
    // the "be" of "ber" would count as such.
    const std::string foreign = s_dir + "/\xc3\xbc" "ber \xe6\x96\x87\xe4\xbb\xb6.txt";  // "über 文件.txt"
    mkdir(folder.c_str(), 0700);
    for (const auto& f : {plain, blank, foreign})
        testsupport::writeFile(f, "x");
    const std::string prefix = "file://" + s_dir;
    // Of the six lines, the comment and the http address yield no item, which leaves four files in
    // the order of the list.
    const std::string list = "# copied files\r\n" + prefix + "/a%20folder\r\n" + prefix + "/plain.txt\r\n" + prefix +
                             "/with%20blank.txt\r\nhttp://example.com/page.html\r\n" + prefix +
                             "/%C3%BCber%20%E6%96%87%E4%BB%B6.txt\r\n";
    testsupport::writeFile(s_dir + "/list.txt", list);
    offer("text/uri-list", s_dir + "/list.txt");

    auto clipboard = X11Clipboard::open();
    ASSERT_TRUE(clipboard);
    EXPECT_EQ(clipboard->filePaths(), (std::vector<std::string>{folder, plain, blank, foreign}));
    ASSERT_EQ(clipboard->items().size(), 4u);
    for (const auto& item : clipboard->items()) {
        ASSERT_EQ(item.flavors.size(), 1u);
        EXPECT_EQ(item.flavors[0].type, "public.file-url");
    }
    const auto& second = clipboard->items()[1];
    // Item ids count from 1, so the item at index 1 has id 2.
    EXPECT_EQ(second.id, 2u);
    const auto url = clipboard->copyFlavorData(second, second.flavors[0]);
    ASSERT_TRUE(url);
    // The flavor's data is the URL still in its escaped form and without the line end; filePaths()
    // is what gives decoded paths.
    EXPECT_EQ(bytesText(*url), prefix + "/plain.txt");
    EXPECT_FALSE(clipboard->hasPng());
    EXPECT_FALSE(clipboard->pngData());
}

TEST_F(Clipboard, PngInTheItemAfterTheFilesIsFound)
{
    const std::string png = testsupport::readFile(s_small);
    FakeOwner owner(FakeOwner::Mode::FilesAndPng, png, "file:///tmp/one%20file\r\n");
    ASSERT_TRUE(m_watch.waitFor(true));
    auto clipboard = X11Clipboard::open();
    ASSERT_TRUE(clipboard);
    ASSERT_EQ(clipboard->items().size(), 2u);
    EXPECT_EQ(clipboard->items()[0].flavors[0].type, "public.file-url");
    // The image sits in the second item, so a reader that looked only at the first would miss it.
    EXPECT_EQ(clipboard->items()[1].flavors[0].type, "public.png");
    EXPECT_TRUE(clipboard->hasPng());
    const auto data = clipboard->pngData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(bytesText(*data) == png);
    // The test creates no such file; what counts is that %20 becomes a blank.
    EXPECT_EQ(clipboard->filePaths(), std::vector<std::string>{"/tmp/one file"});
}

TEST_F(Clipboard, AnswerOfAnotherTypeIsNoData)
{
    FakeOwner owner(FakeOwner::Mode::WrongType);
    ASSERT_TRUE(m_watch.waitFor(true));
    auto clipboard = X11Clipboard::open();
    ASSERT_TRUE(clipboard);
    // hasPng() goes by the offered targets alone, so it is true here; the wrong type shows only
    // when the data is fetched.
    EXPECT_TRUE(clipboard->hasPng()) << "offered";
    EXPECT_FALSE(clipboard->pngData()) << "but answered with text";
}

TEST_F(Clipboard, OwnerThatNeverAnswersGivesNoData)
{
    {
        // The inner scope ends this owner's thread and connection before xclip takes the
        // selection.
        FakeOwner owner(FakeOwner::Mode::Silent);
        ASSERT_TRUE(m_watch.waitFor(true));
        auto clipboard = X11Clipboard::open();
        ASSERT_TRUE(clipboard);
        EXPECT_TRUE(clipboard->hasPng());
        EXPECT_FALSE(clipboard->pngData()) << "the image request times out";
        EXPECT_FALSE(clipboard->pngData()) << "and the silent owner is not asked again";
    }
    // An xclip that is stopped does not even answer TARGETS.
    const pid_t pid = offer("image/png", s_small);
    // Stopped only after offer() has seen the ownership. The frozen process keeps its connection
    // and window, so the server still names it as owner.
    kill(pid, SIGSTOP);
    auto clipboard = X11Clipboard::open();
    ASSERT_TRUE(clipboard);
    EXPECT_TRUE(clipboard->items().empty());
    EXPECT_FALSE(clipboard->pngData());
}

TEST_F(Clipboard, NewOwnerIsReportedBySynchronize)
{
    offer("image/png", s_small);
    auto clipboard = X11Clipboard::open();
    ASSERT_TRUE(clipboard);
    EXPECT_TRUE(clipboard->hasPng());
    EXPECT_EQ(clipboard->synchronize(), X11Clipboard::Sync::Unchanged);

    testsupport::writeFile(s_dir + "/one.txt", "file://" + s_dir + "/plain.txt\n");
    offer("text/uri-list", s_dir + "/one.txt");
    // The change is reported once, and the same object then answers from the new owner; the second
    // call below finds nothing new.
    EXPECT_EQ(clipboard->synchronize(), X11Clipboard::Sync::Modified);
    EXPECT_FALSE(clipboard->hasPng());
    EXPECT_EQ(clipboard->filePaths(), (std::vector<std::string>{s_dir + "/plain.txt"}));
    EXPECT_EQ(clipboard->synchronize(), X11Clipboard::Sync::Unchanged);
}

// Whatever a hostile owner offers, the reader's work is bounded: a bounded
// number of targets (their names in one round trip), no data unless asked
// for, and a whole transfer within its time limit.
TEST_F(Clipboard, ManyTargetsAreLookedAtUpToABound)
{
    cliptest::HostileOwner owner(cliptest::HostileOwner::Mode::ManyTargets, 80000, 10);
    ASSERT_TRUE(m_watch.waitFor(true));
    auto clipboard = X11Clipboard::open();
    ASSERT_TRUE(clipboard);
    EXPECT_TRUE(clipboard->hasPng());
    EXPECT_LE(clipboard->targets().size(), 1024u);
    // The lower limit makes sure that the bound cuts the list near 1024 and does not drop a long
    // list altogether.
    EXPECT_GE(clipboard->targets().size(), 1000u);
    EXPECT_EQ(clipboard->targets()[10], "image/png");
    // image/png was inserted at index 10, so the name numbered 10 moved to index 11.
    EXPECT_EQ(clipboard->targets()[11], "x-vorla-target-10");
}

TEST_F(Clipboard, FileListIsFetchedOnlyWhenAskedFor)
{
    cliptest::HostileOwner owner(cliptest::HostileOwner::Mode::EndlessIncr);
    ASSERT_TRUE(m_watch.waitFor(true));
    {
        auto clipboard = X11Clipboard::open();
        ASSERT_TRUE(clipboard);
        EXPECT_TRUE(clipboard->hasPng());
        EXPECT_EQ(clipboard->synchronize(), X11Clipboard::Sync::Unchanged);
        // Both counters at 0 show that hasPng() and synchronize() get by without requesting any
        // data.
        EXPECT_EQ(owner.requestsFor("text/uri-list"), 0) << "the file list was fetched for an image question";
        EXPECT_EQ(owner.requestsFor("image/png"), 0);
        // Asked for, an endless list ends at its bound or time limit.
        EXPECT_TRUE(clipboard->filePaths().empty());
        EXPECT_EQ(owner.requestsFor("text/uri-list"), 1);
        // A piece is 64 KiB, so 16 pieces make 1 MiB and 256 make 16 MiB; one more may already be
        // on its way when the reader stops.
        EXPECT_LE(owner.piecesSent(), 16 * 16 + 1) << "more than 16 MiB of file list taken";
    }
}

TEST_F(Clipboard, DrippingOwnerEndsWithinTheTransferLimit)
{
    cliptest::HostileOwner owner(cliptest::HostileOwner::Mode::DripIncr);
    ASSERT_TRUE(m_watch.waitFor(true));
    auto clipboard = X11Clipboard::open();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(clipboard->hasPng());
    // Each piece comes within the reply limit, but the transfer never ends.
    EXPECT_FALSE(clipboard->pngData());
    // Pieces leave at least 900 ms apart, the first at once, so a sixth could come no earlier than
    // 4.5 s into the transfer. At most five means the reader gave up by about then.
    EXPECT_LE(owner.piecesSent(), 5);
}

