// The whole road of a capture asked for by the page, with the real main
// program under Xvfb: the plug-in (a copy, with the built Vorla linked
// beside it) starts "Vorla -pluginmode capture"; xdotool presses the
// prompt's start button, then cancels with Escape or drags an area and
// double-clicks it; the page hears the outcome, and "SaveClipBoardBmpToFile"
// then turns the image Vorla left on the clipboard into a file with the
// captured pixels.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/parlen/page.h"

namespace {

using nphost::PageCallback;
using nphost::objectVariant;
using page::run;

class CaptureVorlaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = page::makeTempFolder("vorla");
        ASSERT_FALSE(root.empty());
        page::PluginCopy copy;
        ASSERT_TRUE(page::makePluginCopy(root, copy));
        const std::string vorla = std::string(VORLA_BUNDLE_DIR) + "/Contents/MacOS/Vorla";
        ASSERT_EQ(::access(vorla.c_str(), X_OK), 0) << vorla;
        ASSERT_EQ(::symlink(vorla.c_str(), (copy.programFolder + "/Vorla").c_str()), 0);
        vorlaLog = std::string(std::getenv("XDG_DATA_HOME")) + "/Vorla/log/Vorla.log";

        // A window of known pixels over the whole screen, and what the area
        // (100,100) 300x200 of it looks like.
        pattern = std::make_unique<Child>(
            std::vector<std::string>{PATTERN_WINDOW, "gradient", "0", "0", "1280", "1024", "gradient"});
        ASSERT_TRUE(waitFor([]() { return run({"xdotool", "search", "--name", "^gradient$"}) == 0; }, 5000));
        expected = root + "/expected.png";
        ASSERT_EQ(run({PATTERN_WINDOW, "--reference", expected, "100", "100", "300", "200"}), 0);

        p = std::make_unique<page::Page>(copy.linkedLibrary);
        ASSERT_TRUE(p->ready());
        capture = p->create("CreateScreenCapture");
        ASSERT_NE(capture, nullptr);
        finished = p->callback();
        canceled = p->callback();
        ASSERT_TRUE(p->set(capture, "OnCaptureFinished", objectVariant(finished)));
        ASSERT_TRUE(p->set(capture, "OnCaptureCanceled", objectVariant(canceled)));
    }
    void TearDown() override
    {
        if (p) {
            const auto faults = p->host.faults();
            EXPECT_TRUE(faults.empty()) << faults.front();
        }
        p.reset();
        pattern.reset();
    }

    // A helper program that runs until the test ends.
    class Child {
    public:
        explicit Child(std::vector<std::string> args)
        {
            std::vector<char*> argv = testsupport::cStrings(args);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
                m_pid = -1;
            posix_spawn_file_actions_destroy(&actions);
        }
        ~Child()
        {
            if (m_pid > 0) {
                ::kill(m_pid, SIGTERM);
                waitpid(m_pid, nullptr, 0);
            }
        }
        Child(const Child&) = delete;
        Child& operator=(const Child&) = delete;

    private:
        pid_t m_pid = -1;
    };

    // Polls `done` while the browser's loop runs.
    bool waitFor(const std::function<bool()>& done, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (done())
                return true;
            if (p)
                p->host.runUntil([]() { return false; }, 50);
            else
                usleep(50000);
        }
        return done();
    }

    bool vorlaLogHas(const std::string& text)
    {
        return page::readFile(vorlaLog).find(text) != std::string::npos;
    }

    // DoCapture, then the prompt's start button, then the capture window.
    void startCapture()
    {
        page::writeFile(vorlaLog, "");
        const page::Value started = p->call(capture, "DoCapture");
        ASSERT_EQ(started.number(), 1);
        ASSERT_TRUE(waitFor([]() { return run({"xdotool", "search", "--name", "^Vorla$"}) == 0; }, 8000))
            << "no prompt";
        p->host.runUntil([]() { return false; }, 400);
        ASSERT_EQ(run({"xdotool", "key", "Return"}), 0);
        ASSERT_TRUE(waitFor([&]() { return vorlaLogHas("Screenshot::initScene"); }, 8000))
            << "no capture window";
        p->host.runUntil([]() { return false; }, 400);
    }

    std::string awaitOutcome()
    {
        if (!waitFor([&]() { return finished->calls.size() + canceled->calls.size() > 0; }, 8000))
            return "no callback";
        const bool fin = !finished->calls.empty();
        const auto& call = fin ? finished->calls.back() : canceled->calls.back();
        const std::string text = call.size() == 1 ? call[0].stringValue : "bad arguments";
        finished->calls.clear();
        canceled->calls.clear();
        return (fin ? "finished:" : "canceled:") + text;
    }

    std::string root;
    std::string vorlaLog;
    std::string expected;
    std::unique_ptr<Child> pattern;
    std::unique_ptr<page::Page> p;
    NPObject* capture = nullptr;
    PageCallback* finished = nullptr;
    PageCallback* canceled = nullptr;
};

TEST_F(CaptureVorlaTest, EscapeCancelsAndASavedAreaReachesTheFile)
{
    startCapture();
    ASSERT_EQ(run({"xdotool", "key", "Escape"}), 0);
    EXPECT_EQ(awaitOutcome(), "canceled:false");

    startCapture();
    ASSERT_EQ(run({"xdotool", "mousemove", "100", "100", "mousedown", "1", "mousemove", "200", "150",
                   "mousemove", "400", "300", "mouseup", "1"}),
              0);
    p->host.runUntil([]() { return false; }, 300);
    ASSERT_EQ(run({"xdotool", "mousemove", "250", "200", "click", "--repeat", "2", "--delay", "80", "1"}), 0);
    EXPECT_EQ(awaitOutcome(), "finished:true");

    // Vorla has exited; its image is still on the clipboard.
    ASSERT_TRUE(waitFor([&]() { return p->get(capture, "IsClipBoardImage").number() == 1; }, 3000));
    const std::string folder = page::tmpDir() + "/com.halvane.parlenplugins";
    const std::string key = p->call(capture, "SaveClipBoardBmpToFile").text();
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(key.compare(0, 2, "l_"), 0) << key;
    std::string saved;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::string(e->d_name).compare(0, 12, "lgParlen_ck.") == 0)
                saved = folder + "/" + e->d_name;
        }
        closedir(d);
    }
    ASSERT_FALSE(saved.empty());
    const std::string count = root + "/ae.txt";
    run({"/usr/bin/compare", "-metric", "AE", saved, expected, "null:"}, "/dev/null", "/dev/null", count);
    EXPECT_EQ(page::readFile(count), "0") << saved;
}

}  // namespace
