// Opening and reading the local file of a signing or an upload: only
// regular files are opened, the open never waits for a FIFO's writer, and
// reads stop at the size the file declared.
#include "step_harness.h"

#include "npzun/zunFile.h"

#include <prerror.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

struct FileCloser {
    void operator()(PRFileDesc* file) const { PR_Close(file); }
};
using File = std::unique_ptr<PRFileDesc, FileCloser>;

TEST(ZunFile, OnlyRegularFilesAndFoldersOpen)
{
    const std::string fifo = zuntest::tempPath("zunfile_fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        PRErrorCode error;  // 0: opens
    } cases[] = {
        {"a file", zuntest::writeFile("zunfile_plain", "abc"), 0},
        {"a folder", testing::TempDir(), 0},
        {"a FIFO", fifo, PR_INVALID_ARGUMENT_ERROR},
        {"a device", "/dev/zero", PR_INVALID_ARGUMENT_ERROR},
        {"a missing file", zuntest::tempPath("zunfile_missing"), PR_FILE_NOT_FOUND_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PR_SetError(0, 0);
        File file(ZunOpenFile(c.path));
        EXPECT_EQ(file != nullptr, c.error == 0);
        if (c.error) {
            EXPECT_EQ(PR_GetError(), c.error);
        }
    }
    ::unlink(fifo.c_str());
}

// A FIFO swapped in between the look at the path and the open must not
// hold the opening thread: with a blocking open the thread would wait for
// a writer that never comes.
TEST(ZunFile, AFifoSwappedInNeverHoldsTheOpen)
{
    const std::string target = zuntest::tempPath("zunfile_swapped");
    const std::string regular = zuntest::writeFile("zunfile_swap_regular", "abc");
    const std::string fifo = zuntest::tempPath("zunfile_swap_fifo");
    const std::string spare = zuntest::tempPath("zunfile_swap_spare");
    for (const std::string& p : {target, fifo, spare})
        ::unlink(p.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (bool toFifo = false; !stop; toFifo = !toFifo) {
            ::unlink(spare.c_str());
            if (::link(toFifo ? fifo.c_str() : regular.c_str(), spare.c_str()) == 0)
                ::rename(spare.c_str(), target.c_str());
        }
    });

    std::atomic<bool> done{false};
    int opened = 0, refused = 0, notRegular = 0;
    std::thread opener([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            File file(ZunOpenFile(target));
            if (!file) {
                ++refused;
                continue;
            }
            ++opened;
            PRFileInfo64 info;
            if (PR_GetOpenFileInfo64(file.get(), &info) != PR_SUCCESS ||
                info.type != PR_FILE_FILE)
                ++notRegular;
        }
        done = true;
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool heldUp = !done;
    stop = true;
    swapper.join();
    // A held open is let go by a writer, so the test ends either way.
    while (!done) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    opener.join();
    EXPECT_FALSE(heldUp) << "an open waited for the FIFO's writer";
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(notRegular, 0);
    for (const std::string& p : {target, fifo, spare, regular})
        ::unlink(p.c_str());
}

TEST(ZunFile, ReadsStopAtTheDeclaredSize)
{
    const std::string path = zuntest::writeFile("zunfile_read", "0123456789");
    File file(ZunOpenFile(path));
    ASSERT_TRUE(file);
    char buffer[32];
    struct Step {
        uint32_t length;
        uint64_t position, size;
        PRInt32 read;
        const char* bytes;
    } steps[] = {
        {4, 0, 6, 4, "0123"},   // within the size
        {100, 4, 6, 2, "45"},   // cut at the declared 6 bytes though the file has 10
        {100, 6, 6, 0, ""},     // at the size: nothing, the file's rest stays unread
        {100, 6, 10, 4, "6789"},
        {100, 10, 10, 0, ""},   // at the end
        {100, 12, 10, 0, ""},   // past the size
        {0, 0, 10, 0, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.position) + " of " + std::to_string(s.size));
        ASSERT_EQ(PR_Seek64(file.get(), PROffset64(std::min<uint64_t>(s.position, 10)), PR_SEEK_SET),
                  PROffset64(std::min<uint64_t>(s.position, 10)));
        const PRInt32 n = ZunReadWithin(file.get(), buffer, s.length, s.position, s.size);
        ASSERT_EQ(n, s.read);
        EXPECT_EQ(std::string(buffer, std::size_t(n)), s.bytes);
    }

    // A /proc file declares 0 bytes: nothing is read of it.
    File proc(ZunOpenFile("/proc/self/status"));
    ASSERT_TRUE(proc);
    uint32_t size = 99;
    ASSERT_TRUE(ZunFileSize(proc.get(), size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ZunReadWithin(proc.get(), buffer, sizeof buffer, 0, size), 0);
}

}  // namespace
