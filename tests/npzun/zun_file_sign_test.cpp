// The signing step on real files: the event sequence with its progress
// spacing, the digests, failures at each step code, files that change size
// while they are read, and stops.
#include "step_harness.h"

#include "npzun/zunFileSign.h"
#include "npzun/zunHash.h"
#include "vx/vx_tools.h"

#include <prerror.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/types.h>

using zuntest::ev;
using zuntest::Event;
using zuntest::StepGuard;

namespace {

std::pair<std::string, std::string> digestsOf(const std::string& bytes)
{
    // The expected digests come from one update over the whole string, so they do not depend on
    // how the step cuts the file into reads. The cast to unsigned loses nothing here, as the
    // largest input is 3000000 bytes.
    MD5_CTX md5;
    SHA_INFO sha;
    md5_init(&md5);
    sha_init(&sha);
    md5_update(&md5, reinterpret_cast<const unsigned char*>(bytes.data()), unsigned(bytes.size()));
    sha_update(&sha, reinterpret_cast<const unsigned char*>(bytes.data()), unsigned(bytes.size()));
    unsigned char m[MD5_DIGEST_BYTES], s[SHA_DIGEST_BYTES];
    md5_final(m, &md5);
    sha_final(s, &sha);
    return {vx::CTools::byte2hexstr(m, sizeof m), vx::CTools::byte2hexstr(s, sizeof s)};
}

class FileSignTest : public zuntest::StepTest {
protected:
    // Signs the file and answers the events it sent.
    std::vector<Event> sign(const std::string& path,
                            std::function<void(const Event&)> onEvent = nullptr)
    {
        // One observer serves each signing of a test, so the events of the last one are dropped
        // first. The handler and the observer are in place before the run, because events are sent
        // while it lasts.
        observer.clear();
        observer.onEvent = std::move(onEvent);
        StepGuard<CZunFileSign> step(new CZunFileSign(path));
        step->Attach(&observer);
        EXPECT_TRUE(step.run());
        return observer.events();
    }
};

TEST_F(FileSignTest, EventSequenceFollowsTheProgressSpacing)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<uint32_t> progress;  // Processed of each event 2
    };
    // The spacing is not simply one event per mebibyte: a file of exactly 1048576 bytes gives one
    // progress event, while one byte more gives none. At 3000000 bytes the events fall at 3 and 5
    // times 524288, and nothing but the final event reports the rest.
    const Case cases[] = {
        {"abc", "abc", {3}},
        {"empty", "", {}},
        {"1048576", zuntest::randomBytes(1048576, 1), {1048576}},
        {"1048577", zuntest::randomBytes(1048577, 2), {}},
        {"3000000", zuntest::randomBytes(3000000, 3), {1572864, 2621440}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = zuntest::writeFile("sign_" + c.name, c.bytes);
        const uint32_t size = uint32_t(c.bytes.size());
        std::vector<Event> expected;
        for (uint32_t processed : c.progress)
            expected.push_back(ev(2, 0, 0, processed, size));
        // An empty file still ends with a successful final event, with 0 processed of 0.
        expected.push_back(ev(1, 0, 0, size, size));

        const auto events = sign(path);
        EXPECT_EQ(events, expected);
        ASSERT_FALSE(events.empty());
        // ev() takes no digests and no path, so these are checked apart from the sequence.
        const auto digests = digestsOf(c.bytes);
        EXPECT_EQ(events.back().md5, digests.first);
        EXPECT_EQ(events.back().sha, digests.second);
        EXPECT_EQ(events.back().path, path);
        for (std::size_t i = 0; i + 1 < events.size(); ++i)
            EXPECT_EQ(events[i].md5, "");
    }
    // The digests above are computed with the functions of zunHash.h; this published value for
    // "abc" shows that the expectations themselves hold.
    EXPECT_EQ(digestsOf("abc").first, "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(FileSignTest, FailuresEndWithOneEventOfTheirStep)
{
    const std::string fifo = zuntest::tempPath("sign_fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string small = zuntest::writeFile("sign_small", "abc");
    const std::string huge = zuntest::sparseFile("sign_5gib", off_t(5) << 30);

    struct Case {
        const char* what;
        std::string path;
        int failAllocations;
        int32_t error;
        uint32_t step;
    };
    const Case cases[] = {
        {"missing file", zuntest::tempPath("no_such_file"), 0, PR_FILE_NOT_FOUND_ERROR, 1},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"FIFO", fifo, 0, PR_INVALID_ARGUMENT_ERROR, 1},
        {"over 4 GiB - 1", huge, 0, PR_FILE_TOO_BIG_ERROR, 2},
        {"no read buffer", small, 1, ENOMEM, 3},
        {"a folder", testing::TempDir(), 0, PR_IS_DIRECTORY_ERROR, 4},
        // A device is never opened: its reads need not end.
        {"a device", "/dev/zero", 0, PR_INVALID_ARGUMENT_ERROR, 1},
        // A /proc file declares 0 bytes and gives more: no digest of it.
        {"a /proc file", "/proc/self/status", 0, PR_END_OF_FILE_ERROR, 4},
    };
    zuntest::FifoUnblocker unblocker(fifo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.failAllocations(c.failAllocations);
        const auto events = sign(c.path);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, 1u);
        EXPECT_EQ(events[0].error, c.error);
        EXPECT_EQ(events[0].step, c.step);
        EXPECT_EQ(events[0].md5, "");
        EXPECT_EQ(events[0].sha, "");
        host.failAllocations(0);
    }
    ::unlink(fifo.c_str());
    ::unlink(huge.c_str());
}

TEST_F(FileSignTest, AFileThatChangesSizeWhileReadFailsAtStep4)
{
    for (const bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "grows" : "shrinks");
        const std::string path =
            zuntest::writeFile("sign_changing", zuntest::randomBytes(3000000, 4));
        // The size changes inside the handler for a known event, so the point in the file is the
        // same in each run: 1572864 bytes are read and the rest is still to come.
        const auto events = sign(path, [&](const Event& e) {
            if (e.type == 2 && e.processed == 1572864) {
                ASSERT_EQ(::truncate(path.c_str(), grow ? 4000000 : 2000000), 0);
            }
        });
        // Growing, the second progress event (at 2621440) still comes.
        ASSERT_EQ(events.size(), grow ? 3u : 2u);
        // Shrunk to 2000000, the file ends early and all bytes up to there count. Grown, the read
        // after 2621440 would reach 3145728, past the 3000000 noted at the start, and its bytes
        // are not counted.
        EXPECT_EQ(events.back(),
                  ev(1, PR_END_OF_FILE_ERROR, 4, grow ? 2621440u : 2000000u, 3000000));
        EXPECT_EQ(events.back().md5, "");
    }
}

TEST_F(FileSignTest, AStopEndsTheSigningWithoutAFinalEventUnlessTheLastReadWasDone)
{
    struct Case {
        const char* what;
        std::size_t size;
        std::size_t eventsExpected;
    };
    // A stop at the first progress event of a 3000000-byte file cancels; at
    // the only one of a 1048576-byte file every byte has been read already.
    const Case cases[] = {{"cancelled", 3000000, 1}, {"after the last read", 1048576, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = zuntest::writeFile("sign_stop", zuntest::randomBytes(c.size, 5));
        observer.clear();
        std::mutex m;
        std::condition_variable cv;
        bool reached = false, stopped = false;
        observer.onEvent = [&](const Event& e) {
            if (e.type != 2)
                return;
            std::unique_lock<std::mutex> lock(m);
            reached = true;
            cv.notify_all();
            // Waiting releases the mutex, so the test thread can see reached and set stopped. The
            // limit of ten seconds keeps a failed test from hanging.
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return stopped; });
        };
        // Declared after the mutex, the condition variable and the flags, so it is destroyed
        // before them; the handler on the step's thread uses them by reference.
        StepGuard<CZunFileSign> step(new CZunFileSign(path));
        step->Attach(&observer);
        ASSERT_EQ(step->RunThread(), 0);
        {
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return reached; }));
        }
        // The step's thread is still held in the handler, so it cannot have ended and a stop with
        // no waiting time answers -2. Only then is it let go, which makes sure the stop comes
        // before the next read.
        EXPECT_EQ(step->StopThread(0), -2);
        {
            std::lock_guard<std::mutex> lock(m);
            stopped = true;
        }
        cv.notify_all();
        ASSERT_TRUE(step.waitFinished());
        const auto events = observer.events();
        ASSERT_EQ(events.size(), c.eventsExpected);
        if (c.eventsExpected == 2) {
            EXPECT_EQ(events[1].type, 1u);
            EXPECT_EQ(events[1].md5, digestsOf(zuntest::randomBytes(c.size, 5)).first);
        }
    }
}

// The nice value of a thread of this process, and the thread of a name.
int niceOf(pid_t tid)
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(tid));
    return errno ? -100 : nice;
}

pid_t threadNamed(const std::string& name)
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            found = pid_t(std::atoi(entry->d_name));
    }
    ::closedir(tasks);
    return found;
}

// Hashing a large file must not compete with the browser: the step's
// thread and the thread hashing beside it both run below the priority of
// the thread that started them.
TEST_F(FileSignTest, BothHashingThreadsRunAtLowPriority)
{
    const int starter = niceOf(pid_t(::syscall(SYS_gettid)));
    if (starter >= 19)
        GTEST_SKIP() << "this process already runs at the lowest priority";
    const std::string path = zuntest::writeFile("sign_priority", zuntest::randomBytes(3000000, 6));
    int stepNice = -100, md5Nice = -100;
    bool seen = false;
    const auto events = sign(path, [&](const Event& e) {
        if (e.type != 2 || seen)
            return;
        seen = true;
        stepNice = niceOf(pid_t(::syscall(SYS_gettid)));
        // The thread names itself once it runs, which may be a moment later.
        pid_t md5 = 0;
        for (int i = 0; i < 500 && !(md5 = threadNamed("zunSignMD5")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (md5)
            md5Nice = niceOf(md5);
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(events.back().type, 1u);
    EXPECT_GT(stepNice, starter) << "the step's own thread";
    EXPECT_GT(md5Nice, starter) << "the MD5 thread (-100: not found)";
}

}  // namespace
