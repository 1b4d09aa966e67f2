// The file chooser runs a real child program given by VORLA_FILE_CHOOSER:
// its output contract, cancelling, arguments passed untouched, stdin on
// /dev/null, no descriptor leaked and no zombie left.
#include "platform/plugin/filechooser.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

using platform::FileChoice;

namespace {

const std::string kScripts = VORLA_SOURCE_DIR "/tests/platform/plugin/";

class Chooser : public ::testing::Test {
protected:
    void use(const std::string& program) { setenv("VORLA_FILE_CHOOSER", program.c_str(), 1); }
    void TearDown() override
    {
        unsetenv("VORLA_FILE_CHOOSER");
        // No child of ours may be left behind, not even as a zombie.
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
};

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

}  // namespace

TEST_F(Chooser, ChosenPathsComeBackInOrder)
{
    use(kScripts + "chooser_two_paths.sh");
    const FileChoice choice = platform::chooseFiles();
    EXPECT_EQ(choice.outcome, FileChoice::Outcome::Chosen);
    EXPECT_EQ(choice.paths, (std::vector<std::string>{"/tmp/first file.txt", "/tmp/second.txt"}));
}

TEST_F(Chooser, NonZeroExitOrNoOutputIsCancelled)
{
    use(kScripts + "chooser_cancel.sh");
    FileChoice choice = platform::chooseFiles();
    EXPECT_EQ(choice.outcome, FileChoice::Outcome::Cancelled);
    EXPECT_TRUE(choice.paths.empty());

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
    EXPECT_NE(choice.error.find("no-such-chooser"), std::string::npos) << choice.error;
}

TEST_F(Chooser, ArgumentsReachTheProgramAsTheyAre)
{
    const std::string record = testsupport::tmpDir() + "/record";
    setenv("CHOOSER_RECORD", record.c_str(), 1);
    setenv("CHOOSER_OUTPUT", "/tmp/$(touch pwned)/a;b'c\"d", 1);
    // A descriptor the caller forgot to mark close-on-exec.
    const int leaky = dup(1);
    ASSERT_GE(leaky, 3);
    setenv("LEAK_FD", std::to_string(leaky).c_str(), 1);
    use(kScripts + "chooser_record.sh");

    const std::string title = "Pick $(touch pwned); `id` | 'quoted' \"double\" * ~ \\ &";
    const FileChoice choice = platform::chooseFiles(title);
    close(leaky);

    EXPECT_EQ(choice.outcome, FileChoice::Outcome::Chosen);
    EXPECT_EQ(choice.paths, (std::vector<std::string>{"/tmp/$(touch pwned)/a;b'c\"d"}));
    EXPECT_EQ(splitNul(testsupport::readFile(record + ".args")),
              (std::vector<std::string>{"--file-selection", "--multiple", "--separator=\n", "--title", title}));
    EXPECT_EQ(testsupport::readFile(record + ".stdin"), "stdin empty\n");
    EXPECT_EQ(testsupport::readFile(record + ".fd"), "closed\n");
    EXPECT_NE(access("pwned", F_OK), 0);
}
