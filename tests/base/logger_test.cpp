#include "base/logger.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::readFile;

std::string tmpPath(const std::string& name)
{
    return testsupport::tmpDir() + "/" + name;
}

TEST(Logger, LevelTable)
{
    // A message passes when its level is not above the logger's: 1 lets only errors through, 3
    // stops just debug, and 0 or a negative level stops everything.
    struct Case { int level; bool error, warming, info, debug; };
    const Case cases[] = {
        {0, false, false, false, false},
        {-1, false, false, false, false},
        {1, true, false, false, false},
        {3, true, true, true, false},
        {4, true, true, true, true},
    };
    for (const Case& c : cases) {
        const std::string path = tmpPath("level" + std::to_string(c.level) + ".log");
        Logger log(path.c_str(), static_cast<Logger::Level>(c.level));
        log.Error("E\n");
        log.Warming("W\n");
        log.Info("I\n");
        log.Debug("D\n");
        const std::string text = readFile(path);
        // The prefix ends in "] ", so searching for it together with the letter and line break
        // finds the message and not a letter elsewhere.
        EXPECT_EQ(text.find("] E\n") != std::string::npos, c.error) << c.level;
        EXPECT_EQ(text.find("] W\n") != std::string::npos, c.warming) << c.level;
        EXPECT_EQ(text.find("] I\n") != std::string::npos, c.info) << c.level;
        EXPECT_EQ(text.find("] D\n") != std::string::npos, c.debug) << c.level;
    }
}

TEST(Logger, MillisecondsTable)
{
    struct Case { long s0, u0, s1, u1, ms; };
    // First row: one second forward and 800000 us back gives 200 ms. A clock set back yields a
    // negative result, not zero.
    const Case cases[] = {
        {10, 900000, 11, 100000, 200},
        {5, 1, 5, 1000, 0},       // 999 us apart: truncated
        {5, 0, 5, 999999, 999},
        {20, 0, 19, 0, -1000},    // the clock went back
        {0, 0, 3, 500, 3000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Logger::MillisecondsBetween(c.s0, c.u0, c.s1, c.u1), c.ms);
}

TEST(Logger, PrefixAndRawContinuation)
{
    const std::string path = tmpPath("prefix.log");
    Logger log(path.c_str(), Logger::Level::Debug);
    log.Debug("[item:%d][%s] ", 3, "Rect");
    log.Info("one");
    log.Info("two\n");
    const std::string text = readFile(path);
    // Every call writes its own prefix, even when the previous text had no line break, so this one
    // line holds three. The captured number after the underscore is the process id.
    const std::regex line(R"(^\[\d+_(\d+)\]\[-?\d+\] \[item:3\]\[Rect\] \[\d+_\d+\]\[-?\d+\] one\[\d+_\d+\]\[-?\d+\] two\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    EXPECT_EQ(std::stoul(m[1]), static_cast<unsigned long>(getpid()));
}

TEST(Logger, SetLogFileSwitchesAndKeepsStartTime)
{
    Logger log(nullptr, Logger::Level::Debug);
    EXPECT_FALSE(log.isWriting());
    log.Error("lost\n");

    // A file that cannot be opened leaves the logger not writing; it does not create the folder.
    log.SetLogFile(tmpPath("missing-folder/x.log").c_str(), Logger::Level::Debug);
    EXPECT_FALSE(log.isWriting());

    const std::string a = tmpPath("a.log");
    log.SetLogFile(a.c_str(), Logger::Level::Debug);
    log.Debug("to a\n");
    const std::string b = tmpPath("STDOUT");
    log.SetLogFile(b.c_str(), Logger::Level::Debug);  // a file of that name, not the stream
    log.Debug("to b\n");
    log.SetLogFile("stdout", Logger::Level::Debug);
    testing::internal::CaptureStdout();
    log.Debug("to stdout\n");
    log.SetLogFile(a.c_str(), Logger::Level::Debug);  // stdout is not closed by the switch
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("to stdout\n"), std::string::npos);
    EXPECT_NE(std::fputs("", stdout), EOF);

    const std::string ta = readFile(a), tb = readFile(b);
    // a.log was opened a second time by the last switch, so finding the earlier text also shows
    // that reopening appends and does not truncate.
    EXPECT_NE(ta.find("to a\n"), std::string::npos);
    EXPECT_NE(tb.find("to b\n"), std::string::npos);
    // The text before the first underscore is the start stamp, which has to be the same in both
    // files although they were opened one after the other.
    EXPECT_EQ(ta.substr(0, ta.find('_')), tb.substr(0, tb.find('_')));
}

TEST(Logger, DoesNotFollowALink)
{
    const std::string target = tmpPath("victim");
    { std::ofstream(target) << "keep"; }
    const std::string link = tmpPath("linked.log");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    Logger log(link.c_str(), Logger::Level::Debug);
    log.Error("x\n");
    EXPECT_FALSE(log.isWriting());
    // The content is compared as well, since opening the target with truncation would already
    // destroy it without a single write.
    EXPECT_EQ(readFile(target), "keep");
}

// Runs `open` on a thread; when it has not returned within five seconds it
// hangs in the open of `fifo`, which a writer of our own then releases.
bool endsByItself(const std::string& fifo, const std::function<void()>& open)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread opener([&] {
        open();
        done.set_value();
    });
    const bool byItself = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!byItself) {
        // Opening the read end without blocking succeeds at once and releases a writer stuck in
        // its open. It is closed only after the thread has finished, so the writer cannot miss it.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        finished.wait();
        ::close(fd);
    }
    // Needed on both paths: destroying a thread that is still joinable ends the program.
    opener.join();
    return byItself;
}

// A FIFO planted where the log should be neither hangs the open (nobody
// reads it) nor takes the log (somebody does): only regular files are logs.
TEST(Logger, AFifoIsNoLogFile)
{
    const std::string fifo = tmpPath("planted.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Should a pipe be taken as the log, writes to it must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    Logger log(nullptr, Logger::Level::Debug);
    EXPECT_TRUE(endsByItself(fifo, [&] { log.SetLogFile(fifo.c_str(), Logger::Level::Debug); }));
    EXPECT_FALSE(log.isWriting());

    // With a reader present even a non-blocking open for writing succeeds, so now only the check
    // of the file type can refuse the FIFO.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    log.SetLogFile(fifo.c_str(), Logger::Level::Debug);
    EXPECT_FALSE(log.isWriting());
    log.Error("into the pipe\n");
    char buffer[64];
    // 0 means no writer is connected, -1 that one is but nothing has arrived; either way no log
    // text went into the pipe.
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
    ::close(reader);

    // The reader is closed again, so the constructor faces the same possible hang as SetLogFile
    // did above.
    EXPECT_TRUE(endsByItself(fifo, [&] { Logger other(fifo.c_str(), Logger::Level::Debug); }));
    // A regular file still logs, and blocking writes stay blocking.
    const std::string file = tmpPath("regular.log");
    log.SetLogFile(file.c_str(), Logger::Level::Debug);
    EXPECT_TRUE(log.isWriting());
    log.Info("kept\n");
    EXPECT_NE(readFile(file).find("kept\n"), std::string::npos);
}

// The rest of a line, as the annotation items' trace writes it: no prefix.
void rawDebug(Logger& log, const char* format, ...) VORLA_PRINTF(2, 3);
void rawDebug(Logger& log, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log.LogRaw(format, args, false, Logger::Level::Debug);
    va_end(args);
}

long fileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// The file is rotated at a fixed size, one previous file kept: whatever is
// written, the two files together stay bounded, and no line (nor an item
// trace line continued without a prefix) is split between them.
TEST(Logger, RotatesAtAFixedSizeKeepingOnePreviousFile)
{
    const std::string path = tmpPath("rotate.log");
    std::remove(path.c_str());
    std::remove((path + ".1").c_str());
    std::remove((path + ".2").c_str());
    const long limit = 4096;
    Logger log(path.c_str(), Logger::Level::Debug);
    log.setMaxFileBytes(limit);
    for (int i = 0; i < 5000; ++i) {
        log.Debug("[item:%d][%s] ", i, "move");
        rawDebug(log, "rest of line %d\n", i);
    }
    // 5000 lines of about 50 bytes: 60 times the limit went through.
    EXPECT_LE(fileSize(path), limit + 100);
    EXPECT_GE(fileSize(path + ".1"), limit);
    EXPECT_LE(fileSize(path + ".1"), limit + 100);
    EXPECT_EQ(fileSize(path + ".2"), -1);

    const std::regex line(R"(\[\d+_\d+\]\[-?\d+\] \[item:(\d+)\]\[move\] rest of line (\d+))");
    int last = -1;
    for (const std::string& name : {path + ".1", path}) {
        std::istringstream in(readFile(name));
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << "a torn line in " << name << ": " << l;
            ASSERT_EQ(m[1], m[2]);
            const int n = std::stoi(m[1]);
            if (last >= 0) {
                EXPECT_EQ(n, last + 1) << "lines lost between the files";
            }
            last = n;
        }
    }
    EXPECT_EQ(last, 4999);
}

// Two processes append to one log (the tray program and a plug-in mode
// run): after one has rotated, the other does not rotate the new file away.
TEST(Logger, ASecondWriterDoesNotRotateTheFreshFileAway)
{
    const std::string path = tmpPath("rotate2.log");
    std::remove(path.c_str());
    std::remove((path + ".1").c_str());
    Logger a(path.c_str(), Logger::Level::Debug);
    Logger b(path.c_str(), Logger::Level::Debug);
    a.setMaxFileBytes(1000);
    b.setMaxFileBytes(1000);
    const std::string filler(100, 'x');
    for (int i = 0; i < 10; ++i)
        a.Info("a %s\n", filler.c_str());  // a rotates: b's file is now the previous one
    b.Info("b first\n");
    for (int i = 0; i < 10; ++i)
        b.Info("b %s\n", filler.c_str());  // b's (renamed) file fills: it only reopens
    b.Info("b last\n");
    EXPECT_NE(readFile(path).find("b last"), std::string::npos);
    EXPECT_LE(fileSize(path), 1200);
    EXPECT_LE(fileSize(path + ".1"), 2400);
}

TEST(Logger, ManyThreadsNeverTearALine)
{
    const std::string a = tmpPath("stress-a.log"), b = tmpPath("stress-b.log");
    Logger log(a.c_str(), Logger::Level::Debug);
    // Atomic because the main thread sets it while the switcher reads it.
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 2000; ++i)
                log.Debug("thread %d line %d %s\n", t, i, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
        });
    }
    std::thread switcher([&] {
        for (int i = 0; !stop; ++i)
            log.SetLogFile((i % 2 ? a : b).c_str(), Logger::Level::Debug);
    });
    for (auto& w : writers)
        w.join();
    stop = true;
    switcher.join();
    // Moves the logger off both files before they are read; by then all threads have been joined.
    log.SetLogFile("", Logger::Level::Debug);

    const std::regex line(R"(^\[\d+_\d+\]\[-?\d+\] thread \d line \d+ x{36}$)");
    size_t total = 0;
    for (const std::string& path : {a, b}) {
        std::istringstream in(readFile(path));
        std::string l;
        while (std::getline(in, l)) {
            ++total;
            ASSERT_TRUE(std::regex_match(l, line)) << l;
        }
    }
    // 8 threads with 2000 lines each make 16000. A line lost during a switch, or a file truncated
    // on reopening, would lower the sum.
    EXPECT_EQ(total, 8u * 2000u);
}

}  // namespace
