// The default chooser, the real zenity, driven by xdotool under a window
// manager: a typed path comes back intact, Escape cancels.
#include "platform/filechooser.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

using platform::FileChoice;

namespace {

const char kTitle[] = "Vorla chooser test";

// Waits for the chooser's window, then sends it `keys` (typed text first
// when `text` is not empty).
void drive(const std::string& text, const std::string& key)
{
    const std::string window = cliptest::capture({"timeout", "10", "xdotool", "search", "--sync", "--name", kTitle});
    ASSERT_FALSE(window.empty()) << "the chooser window appears";
    const std::string id = window.substr(0, window.find('\n'));
    cliptest::capture({"xdotool", "windowactivate", "--sync", id});
    if (!text.empty()) {
        cliptest::capture({"xdotool", "key", "--window", id, "ctrl+l"});
        cliptest::capture({"xdotool", "type", "--delay", "20", text});
    }
    usleep(300 * 1000);
    cliptest::capture({"xdotool", "key", key});
}

}  // namespace

TEST(ZenityChooser, TypedPathIsChosen)
{
    unsetenv("VORLA_FILE_CHOOSER");
    const std::string dir = cliptest::tempDir() + "/pick";
    mkdir(dir.c_str(), 0700);
    const std::string file = dir + "/a b.txt";
    cliptest::writeFile(file, "x");

    auto choice = std::async(std::launch::async, [] { return platform::chooseFiles(kTitle); });
    drive(file, "Return");
    const FileChoice result = choice.get();
    EXPECT_EQ(result.outcome, FileChoice::Outcome::Chosen) << result.error;
    EXPECT_EQ(result.paths, std::vector<std::string>{file});
}

TEST(ZenityChooser, EscapeCancels)
{
    unsetenv("VORLA_FILE_CHOOSER");
    auto choice = std::async(std::launch::async, [] { return platform::chooseFiles(kTitle); });
    drive(std::string(), "Escape");
    const FileChoice result = choice.get();
    EXPECT_EQ(result.outcome, FileChoice::Outcome::Cancelled);
    EXPECT_TRUE(result.paths.empty());
}
