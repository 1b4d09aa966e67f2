// The session manager's commit request at logout: the tray service saves
// the preferences then, also those whose setter does not save.
#include "app/screenservice.h"
#include "shell/setting.h"

#include <gtest/gtest.h>

#include <QSessionManager>
#include <QSettings>

namespace {

ScreenService* s_service = nullptr;

QVariant stored(const char* key)
{
    QSettings settings;
    settings.sync();
    return settings.value(key);
}

TEST(SessionCommit, TheCommitRequestSavesThePreferences)
{
    auto* manager = s_service->findChild<QSessionManager*>();
    ASSERT_NE(manager, nullptr) << "the application has no session manager";
    s_service->setting()->setSaveToClipboard(false);  // written with the next save only
    ASSERT_EQ(stored("autosavetoclipboard"), QVariant()) << "the setter saved by itself";

    emit s_service->commitDataRequest(*manager);

    EXPECT_EQ(stored("autosavetoclipboard").toString(), "false");
    EXPECT_EQ(stored("firstrunapp").toString(), "false") << "the tray run's end of the first run";
    EXPECT_EQ(stored("hotkey").toString(), "Meta+Ctrl+A");
}

}  // namespace

int main(int argc, char** argv)
{
    // A first run with nothing stored yet.
    ScreenService service(argc, argv);
    s_service = &service;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
