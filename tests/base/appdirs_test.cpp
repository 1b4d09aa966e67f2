// The application's data folder and its log folder are private folders of
// the user: made with mode 0700, and refused when another account could
// plant files in them (writable by others, owned by someone else, a link).
#include "base/appdirs.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

class AppDirs : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_DATA_HOME");
        m_oldData = old ? old : "";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_data = testsupport::tmpDir() + "/" + info->name() + "/share";
        ASSERT_TRUE(testsupport::makeFolders(m_data));
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);
    }
    void TearDown() override { setenv("XDG_DATA_HOME", m_oldData.c_str(), 1); }

    std::string m_data, m_oldData;
};

TEST_F(AppDirs, AFreshLogFolderIsMadePrivate)
{
    const std::string log = platform::appSupportSubDir("log");
    EXPECT_EQ(log, m_data + "/Vorla/log/");
    EXPECT_EQ(modeOf(m_data + "/Vorla") & 0777, 0700u);
    EXPECT_EQ(modeOf(m_data + "/Vorla/log") & 0777, 0700u);
    // An existing folder readable by others (but writable only by us) is kept.
    ::chmod((m_data + "/Vorla/log").c_str(), 0755);
    EXPECT_EQ(platform::appSupportSubDir("log"), log);
}

TEST_F(AppDirs, ALogFolderOthersCanWriteIsRefused)
{
    ASSERT_TRUE(testsupport::makeFolders(m_data + "/Vorla/log"));
    ::chmod((m_data + "/Vorla/log").c_str(), 0777);
    EXPECT_EQ(platform::appSupportSubDir("log"), "");

    ::chmod((m_data + "/Vorla/log").c_str(), 0700);
    ::chmod((m_data + "/Vorla").c_str(), 0777);
    const std::string log = platform::appSupportSubDir("log");
    EXPECT_NE(log, m_data + "/Vorla/log/") << "a data folder others can write is not used";
}

TEST_F(AppDirs, ALinkedLogFolderIsRefused)
{
    const std::string elsewhere = m_data + "/elsewhere";
    ASSERT_TRUE(testsupport::makeFolders(elsewhere));
    ASSERT_TRUE(testsupport::makeFolders(m_data + "/Vorla"));
    ASSERT_EQ(symlink(elsewhere.c_str(), (m_data + "/Vorla/log").c_str()), 0);
    EXPECT_EQ(platform::appSupportSubDir("log"), "");
}

TEST_F(AppDirs, ALogFolderOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the right to give a folder to another user";
    ASSERT_TRUE(testsupport::makeFolders(m_data + "/Vorla/log"));
    ASSERT_EQ(chown((m_data + "/Vorla/log").c_str(), 65534, 65534), 0);
    EXPECT_EQ(platform::appSupportSubDir("log"), "");
}

}  // namespace
