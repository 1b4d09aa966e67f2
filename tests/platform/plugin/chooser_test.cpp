// The file chooser runs a real child program given by VORLA_FILE_CHOOSER:
// its output contract, cancelling, arguments passed untouched, stdin on
// /dev/null, no descriptor leaked and no zombie left; the modeless chooser
// answers on a watcher thread and is ended, with all it started, on
// request.
#include "platform/plugin/filechooser.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

using platform::FileChoice;
using platform::FileChooserProcess;

namespace {

const std::string kScripts = VORLA_SOURCE_DIR "/tests/platform/plugin/";

class Chooser : public ::testing::Test {
protected:
    // The variable belongs to the whole test process, so TearDown removes it before the next test.
    void use(const std::string& program) { setenv("VORLA_FILE_CHOOSER", program.c_str(), 1); }
    void TearDown() override
    {
        unsetenv("VORLA_FILE_CHOOSER");
        // No child of ours may be left behind, not even as a zombie.
        errno = 0;
        // With WNOHANG, waitpid gives 0 for a child still running and a process id for a zombie;
        // only -1 with ECHILD means there are no children at all. The locals of the test body are
        // already destroyed here, so their cleanup counts too.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
};

// Each part must end in a NUL: "a\0\0b\0" gives "a", "" and "b", while text after the last NUL is
// dropped. Empty arguments thus stay visible.
std::vector<std::string> splitNul(const std::string& s)
{
    std::vector<std::string> parts;
    size_t pos = 0, end;
    while ((end = s.find('\0', pos)) != std::string::npos) {
        parts.push_back(s.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// Gone, or a zombie left for its new parent: it runs no more.
bool stopped(pid_t pid)
{
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the program name, as in "123 (sh) Z 1". The name may itself hold
    // brackets or spaces, so the search runs from the end for the last bracket.
    const size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
}

// Polls every 10 ms, and looks at least once even when ms is 0. The steady clock keeps the limit
// right if the system time is changed.
bool stopsWithin(pid_t pid, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopped(pid)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The process ids a stand-in wrote, once it has written them.
std::vector<pid_t> pidsIn(const std::string& file)
{
    // 500 rounds of 10 ms give the program about five seconds; after that the list is empty, which
    // callers catch by checking its size.
    for (int i = 0; i < 500; ++i) {
        const std::string text = testsupport::readFile(file);
        // The closing newline marks a finished write. Without this check, "12" could be read while
        // "1234" is still being written.
        if (!text.empty() && text.back() == '\n') {
            std::istringstream in(text);
            std::vector<pid_t> pids;
            for (pid_t p; in >> p;)
                pids.push_back(p);
            return pids;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

}  // namespace

TEST_F(Chooser, ChosenPathsComeBackInOrder)
{
    use(kScripts + "chooser_two_paths.sh");
    const FileChoice choice = platform::chooseFiles();
    EXPECT_EQ(choice.outcome, FileChoice::Outcome::Chosen);
    // The space in the first name shows that paths are not split at blanks.
    EXPECT_EQ(choice.paths, (std::vector<std::string>{"/tmp/first file.txt", "/tmp/second.txt"}));
}

TEST_F(Chooser, NonZeroExitOrNoOutputIsCancelled)
{
    use(kScripts + "chooser_cancel.sh");
    FileChoice choice = platform::chooseFiles();
    EXPECT_EQ(choice.outcome, FileChoice::Outcome::Cancelled);
    EXPECT_TRUE(choice.paths.empty());

    // This program exits with 0 but prints nothing, so success without a path must count as
    // cancelled too.
    use("/bin/true");
    choice = platform::chooseFiles();
    EXPECT_EQ(choice.outcome, FileChoice::Outcome::Cancelled);
    EXPECT_TRUE(choice.paths.empty());
}

TEST_F(Chooser, MissingProgramFails)
{
    use(testsupport::tmpDir() + "/no-such-chooser");
    const FileChoice choice = platform::chooseFiles();
    EXPECT_EQ(choice.outcome, FileChoice::Outcome::Failed);
    // The error has to name the program that could not be run.
    EXPECT_NE(choice.error.find("no-such-chooser"), std::string::npos) << choice.error;
}

TEST_F(Chooser, ArgumentsReachTheProgramAsTheyAre)
{
    const std::string record = testsupport::tmpDir() + "/record";
    setenv("CHOOSER_RECORD", record.c_str(), 1);
    // If a shell evaluated this answer or the title below, it would create a file called pwned in
    // the working directory; the last check of the test looks for it.
    setenv("CHOOSER_OUTPUT", "/tmp/$(touch pwned)/a;b'c\"d", 1);
    // A descriptor the caller forgot to mark close-on-exec.
    const int leaky = dup(1);
    ASSERT_GE(leaky, 3);
    setenv("LEAK_FD", std::to_string(leaky).c_str(), 1);
    use(kScripts + "chooser_record.sh");

    const std::string title = "Pick $(touch pwned); `id` | 'quoted' \"double\" * ~ \\ &";
    const FileChoice choice = platform::chooseFiles(title);
    // Closed only after the chooser has ended, so the descriptor was open in this process when the
    // child was started.
    close(leaky);

    EXPECT_EQ(choice.outcome, FileChoice::Outcome::Chosen);
    EXPECT_EQ(choice.paths, (std::vector<std::string>{"/tmp/$(touch pwned)/a;b'c\"d"}));
    // The separator argument holds a real newline, so the record is split at NULs, not at lines.
    // The title must arrive as one argument.
    EXPECT_EQ(splitNul(testsupport::readFile(record + ".args")),
              (std::vector<std::string>{"--file-selection", "--multiple", "--separator=\n", "--title", title}));
    EXPECT_EQ(testsupport::readFile(record + ".stdin"), "stdin empty\n");
    EXPECT_EQ(testsupport::readFile(record + ".fd"), "closed\n");
    EXPECT_NE(access("pwned", F_OK), 0);
}

TEST_F(Chooser, ModelessChooserAnswersOnTheWatcher)
{
    use(kScripts + "chooser_two_paths.sh");
    FileChooserProcess chooser;
    std::string error;
    ASSERT_TRUE(chooser.start("", error)) << error;
    // wait() blocks, so it runs on its own thread while the test thread keeps a time limit.
    auto answer = std::async(std::launch::async, [&] { return chooser.wait(); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const FileChoice choice = answer.get();
    EXPECT_EQ(choice.outcome, FileChoice::Outcome::Chosen);
    EXPECT_EQ(choice.paths, (std::vector<std::string>{"/tmp/first file.txt", "/tmp/second.txt"}));
}

TEST_F(Chooser, ModelessAnswerDoesNotWaitForWhatTheChooserLeftBehind)
{
    const std::string pids = testsupport::tmpDir() + "/pids";
    setenv("CHOOSER_PIDS", pids.c_str(), 1);
    use(kScripts + "chooser_lingering.sh");
    FileChooserProcess chooser;
    std::string error;
    ASSERT_TRUE(chooser.start("", error)) << error;
    auto answer = std::async(std::launch::async, [&] { return chooser.wait(); });
    // The result is stored, not asserted at once: a failed assertion leaves the test, and the
    // destructor of a future from std::async blocks until wait() returns. The helper is killed
    // first, which lets go of the pipe and so frees a wait() stuck on it.
    const bool ready = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const std::vector<pid_t> helper = pidsIn(pids);
    ASSERT_EQ(helper.size(), 1u);
    ::kill(helper[0], SIGKILL);
    ASSERT_TRUE(ready) << "the answer waited for the helper holding the pipe";
    const FileChoice choice = answer.get();
    EXPECT_EQ(choice.outcome, FileChoice::Outcome::Chosen);
    EXPECT_EQ(choice.paths, (std::vector<std::string>{"/tmp/chosen.txt"}));
}

// Cancelling ends the chooser and what it started, also when they ignore
// SIGTERM; wait() answers Cancelled soon after.
TEST_F(Chooser, CancelEndsTheChooserAndItsGroup)
{
    const std::string pids = testsupport::tmpDir() + "/pids";
    setenv("CHOOSER_PIDS", pids.c_str(), 1);
    use(kScripts + "chooser_hang.sh");
    for (const bool ignoreTerm : {false, true}) {
        SCOPED_TRACE(ignoreTerm ? "SIGTERM ignored" : "SIGTERM obeyed");
        // Removes the ids of the previous round; otherwise pidsIn would return them at once and
        // the checks would look at the wrong processes.
        unlink(pids.c_str());
        if (ignoreTerm)
            setenv("IGNORE_TERM", "1", 1);
        FileChooserProcess chooser;
        std::string error;
        ASSERT_TRUE(chooser.start("", error)) << error;
        // Waiting for both ids makes sure the chooser and the process it started exist before they
        // are cancelled.
        const std::vector<pid_t> started = pidsIn(pids);
        ASSERT_EQ(started.size(), 2u);
        auto answer = std::async(std::launch::async, [&] { return chooser.wait(); });
        // The timeout is the expected result: wait() must still be blocked after 200 ms, so the
        // later answer comes from cancel().
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        chooser.cancel();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(answer.get().outcome, FileChoice::Outcome::Cancelled);
        // Polled, because a process the chooser started is not a child of this test and may end a
        // little after wait() has answered.
        for (pid_t p : started)
            EXPECT_TRUE(stopsWithin(p, 5000)) << "process " << p << " still runs";
        unsetenv("IGNORE_TERM");
    }
}

TEST_F(Chooser, ModelessChooserEndedBeforeItsWatcherRuns)
{
    const std::string pids = testsupport::tmpDir() + "/pids";
    setenv("CHOOSER_PIDS", pids.c_str(), 1);
    use(kScripts + "chooser_hang.sh");
    FileChooserProcess chooser;
    std::string error;
    ASSERT_TRUE(chooser.start("", error)) << error;
    // Here cancel() comes before wait(), the reverse of the test above. The cancellation must be
    // remembered, and the child must still be collected, or TearDown fails.
    chooser.cancel();
    EXPECT_EQ(chooser.wait().outcome, FileChoice::Outcome::Cancelled);
}

TEST_F(Chooser, EndlessAnswerFailsAndEndsTheChooser)
{
    use(kScripts + "chooser_endless.sh");
    FileChooserProcess chooser;
    std::string error;
    ASSERT_TRUE(chooser.start("", error)) << error;
    // Taken while the chooser runs, so that the process can be looked up after wait() has
    // returned.
    const pid_t pid = chooser.pid();
    auto answer = std::async(std::launch::async, [&] { return chooser.wait(); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const FileChoice choice = answer.get();
    EXPECT_EQ(choice.outcome, FileChoice::Outcome::Failed);
    // What was read before the failure must not be passed on as paths.
    EXPECT_TRUE(choice.paths.empty());
    // Checked once without polling: the chooser must already be over when wait() returns.
    EXPECT_TRUE(stopped(pid));
}

TEST_F(Chooser, ModelessChooserThatCannotRun)
{
    use(testsupport::tmpDir() + "/no-such-chooser");
    FileChooserProcess chooser;
    std::string error;
    // A program that cannot be run is reported by start() itself, with no call to wait(). TearDown
    // then checks that the failed attempt left no child behind.
    EXPECT_FALSE(chooser.start("", error));
    EXPECT_NE(error.find("no-such-chooser"), std::string::npos) << error;
}
