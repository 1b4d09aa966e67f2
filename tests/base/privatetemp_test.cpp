// The plug-in's temporary folder is private, and made so; a folder that
// another user could tamper with is refused.
#include "base/privatetemp.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Checks two temp-folder functions against real folders, links and files on disk. The fixture
// notes the starting folder before each test and puts it back into TMPDIR afterwards, so a test
// may repoint or unset the variable. File types and permission bits are read with lstat, which
// describes a symbolic link itself and not its target.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

class PrivateTemp : public ::testing::Test {
protected:
    void SetUp() override { m_tmp = testsupport::tmpDir(); }
    void TearDown() override { setenv("TMPDIR", m_tmp.c_str(), 1); }
    std::string m_tmp;
};

}  // namespace

TEST_F(PrivateTemp, CreatesAPrivateFolderWithItsParents)
{
    const std::string base = m_tmp + "/not/there/yet";
    setenv("TMPDIR", base.c_str(), 1);
    const std::string dir = platform::privateTempDir("com.example.plugin");
    EXPECT_EQ(dir, base + "/com.example.plugin");
    EXPECT_TRUE(S_ISDIR(modeOf(dir)));
    EXPECT_EQ(modeOf(dir) & 0777, 0700u);
    // A second call accepts the folder it made.
    EXPECT_EQ(platform::privateTempDir("com.example.plugin"), dir);

    // The 4 is the length of ".png", the tail after the XXXXXX that has to survive in the new
    // name.
    const std::string file = platform::createTempFile(dir + "/lgParlen_ck.XXXXXX.png", 4);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.size(), (dir + "/lgParlen_ck.XXXXXX.png").size());
    EXPECT_EQ(file.substr(file.size() - 4), ".png");
    EXPECT_EQ(file.find("XXXXXX"), std::string::npos);
    EXPECT_TRUE(S_ISREG(modeOf(file)));
    EXPECT_EQ(modeOf(file) & 0777, 0600u);
    EXPECT_EQ(testsupport::readFile(file), "");
    EXPECT_NE(platform::createTempFile(dir + "/lgParlen_ck.XXXXXX.png", 4), file);
}

TEST_F(PrivateTemp, RefusesFoldersOthersControl)
{
    setenv("TMPDIR", m_tmp.c_str(), 1);
    const std::string elsewhere = m_tmp + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // The target is a private 0700 folder, so the link alone is the reason for the refusal.
    ASSERT_EQ(symlink(elsewhere.c_str(), (m_tmp + "/linked").c_str()), 0);
    EXPECT_EQ(platform::privateTempDir("linked"), "");

    ASSERT_EQ(mkdir((m_tmp + "/shared").c_str(), 0777), 0);
    // mkdir's mode is cut by the umask (0777 becomes 0755 under 022); chmod sets the bits exactly.
    ASSERT_EQ(chmod((m_tmp + "/shared").c_str(), 0777), 0);
    EXPECT_EQ(platform::privateTempDir("shared"), "");

    testsupport::writeFile(m_tmp + "/plainfile", "x");
    EXPECT_EQ(platform::privateTempDir("plainfile"), "");
    EXPECT_EQ(platform::createTempFile(m_tmp + "/missing/lgParlen_ck.XXXXXX.png", 4), "");
}

TEST_F(PrivateTemp, WithoutTmpdirUsesSlashTmp)
{
    unsetenv("TMPDIR");
    const std::string name = "vorla-privatetemp-test-" + std::to_string(getpid());
    const std::string dir = platform::privateTempDir(name);
    // The string is compared exactly, so the doubled slash is part of the expected result.
    EXPECT_EQ(dir, "/tmp//" + name);
    EXPECT_EQ(rmdir(dir.c_str()), 0);
}
