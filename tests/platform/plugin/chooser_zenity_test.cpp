// The default chooser, the real zenity, driven by xdotool under a window
// manager: a typed path comes back intact, Escape cancels.
#include "platform/plugin/filechooser.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>

using platform::FileChoice;

namespace {

const char kTitle[] = "Vorla chooser test";

// Waits for the chooser's window and gives the toolkit a moment to get it
// ready. Answers the window's id, or "" when none appears.
std::string waitForChooser()
{
    const std::string window = testsupport::capture({"timeout", "10", "xdotool", "search", "--sync", "--name", kTitle});
    const std::string id = window.substr(0, window.find('\n'));
    if (!id.empty()) {
        usleep(1000 * 1000);
        testsupport::capture({"xdotool", "windowactivate", "--sync", id});
    }
    return id;
}

// Types `path` into the chooser's location field and presses Return.
void typePath(const std::string& window, const std::string& path)
{
    testsupport::capture({"xdotool", "windowactivate", "--sync", window});
    testsupport::capture({"xdotool", "key", "ctrl+l", "ctrl+a"});
    testsupport::capture({"xdotool", "type", "--delay", "20", path});
    usleep(300 * 1000);
    testsupport::capture({"xdotool", "key", "Return"});
}

// The chooser's answer. The toolkit may drop keys while it is still busy
// with the folder, so `again` is given a few chances; a chooser that still
// does not react is closed by force, so the test fails instead of hanging.
FileChoice result(std::future<FileChoice>& choice, const std::string& window, const std::function<void()>& again)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (choice.wait_for(std::chrono::seconds(4)) == std::future_status::ready)
            return choice.get();
        again();
    }
    if (choice.wait_for(std::chrono::seconds(4)) != std::future_status::ready)
        testsupport::capture({"xdotool", "windowkill", window});
    return choice.get();
}

}  // namespace

TEST(ZenityChooser, TypedPathIsChosen)
{
    unsetenv("VORLA_FILE_CHOOSER");
    const std::string dir = testsupport::tmpDir() + "/pick";
    mkdir(dir.c_str(), 0700);
    const std::string file = dir + "/a b.txt";
    testsupport::writeFile(file, "x");

    auto choice = std::async(std::launch::async, [] { return platform::chooseFiles(kTitle); });
    const std::string window = waitForChooser();
    ASSERT_FALSE(window.empty()) << "the chooser window appears";
    typePath(window, file);
    const FileChoice chosen = result(choice, window, [&] { typePath(window, file); });
    EXPECT_EQ(chosen.outcome, FileChoice::Outcome::Chosen) << chosen.error;
    EXPECT_EQ(chosen.paths, std::vector<std::string>{file});
}

TEST(ZenityChooser, EscapeCancels)
{
    unsetenv("VORLA_FILE_CHOOSER");
    auto choice = std::async(std::launch::async, [] { return platform::chooseFiles(kTitle); });
    const std::string window = waitForChooser();
    ASSERT_FALSE(window.empty()) << "the chooser window appears";
    const auto escape = [&] {
        testsupport::capture({"xdotool", "windowactivate", "--sync", window});
        testsupport::capture({"xdotool", "key", "Escape"});
    };
    escape();
    const FileChoice cancelled = result(choice, window, escape);
    EXPECT_EQ(cancelled.outcome, FileChoice::Outcome::Cancelled);
    EXPECT_TRUE(cancelled.paths.empty());
}
