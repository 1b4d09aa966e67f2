// The window list over a fake source: order by level, our own windows left
// out, inclusive bounds, names, and pictures made once (retried on failure).
#include "platform/qt/windowlist_fake.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

namespace {

// Tests fill the shared state with fake windows, hand a source over it to a QuartzWrapper and
// check the list that results. The fixture keeps its own pointer to that state, so a test can add
// pictures and read the call count after the wrapper has taken the source. Windows are listed
// front first, and level 0 is the normal one.
WindowSource::Window window(const char* owner, double x, double y, double w, double h,
                            std::uint32_t id, std::uint32_t level = 0)
{
    return FakeWindowSource::window(owner, x, y, w, h, id, level);
}

class WindowListTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeWindowSource::Shared> shared = std::make_shared<FakeWindowSource::Shared>();
};

TEST_F(WindowListTest, OrderedByLevelKeepingTheSystemOrderWithinOne)
{
    shared->windows = {window("panel", 0, 0, 50, 50, 1, 3), window("front", 0, 0, 10, 10, 2),
                       window("middle", 0, 0, 10, 10, 3), window("tooltip", 0, 0, 5, 5, 4, 101),
                       window("back", 0, 0, 10, 10, 5)};
    QuartzWrapper windows(std::make_unique<FakeWindowSource>(shared));
    std::vector<std::uint32_t> ids;
    for (const WindowInfo& w : windows)
        ids.push_back(w.winID);
    // Levels 3, 0, 0, 101, 0 sort to the three normal windows in their given order, then the
    // panel, then the tooltip.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 3, 5, 1, 4}));
    // A floating panel is found only where no normal window lies.
    EXPECT_EQ(windows.GetWindowFromPos(5, 5, false)->winID, 2u);
    // This point is outside the 10 x 10 windows and inside the 50 x 50 panel.
    EXPECT_EQ(windows.GetWindowFromPos(30, 30, false)->winID, 1u);
}

TEST_F(WindowListTest, OwnWindowsAreLeftOutInAnyLetterCase)
{
    // The whole name must match: vorlax stays although it begins with our name, and a missing
    // owner is kept under a substitute.
    shared->windows = {window("Vorla", 0, 0, 100, 100, 1), window("vORLA", 0, 0, 100, 100, 2),
                       window("vorlax", 0, 0, 100, 100, 3), window(nullptr, 0, 0, 100, 100, 4)};
    QuartzWrapper windows(std::make_unique<FakeWindowSource>(shared));
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows.front().name, "vorlax (1003)");
    EXPECT_EQ(windows.back().name, "((unknown)) (1004)");
}

TEST_F(WindowListTest, BoundsAreInclusiveAndTruncated)
{
    shared->windows = {window("app", 10.7, 20.2, 100.6, 50.9, 1)};
    QuartzWrapper windows(std::make_unique<FakeWindowSource>(shared));
    const WindowInfo& w = windows.front();
    EXPECT_EQ(w.x1, 10);
    // The sum is truncated, not its parts: 10.7 + 100.6 = 111.3 gives 111, where 10 + 100 would
    // give 110.
    EXPECT_EQ(w.x2, 111);
    EXPECT_EQ(w.y1, 20);
    EXPECT_EQ(w.y2, 71);
    struct Case {
        int x, y;
        bool hit;
    } cases[] = {{10, 20, true}, {111, 71, true}, {112, 71, false}, {9, 30, false}, {50, 72, false}};
    for (const Case& c : cases)
        EXPECT_EQ(windows.GetWindowFromPos(c.x, c.y, false) != nullptr, c.hit) << c.x << "," << c.y;
}

TEST_F(WindowListTest, APictureIsMadeOnceAndRetriedAfterAFailure)
{
    shared->windows = {window("app", 0, 0, 20, 20, 1)};
    QuartzWrapper windows(std::make_unique<FakeWindowSource>(shared));
    // Without a picture the window is still returned, only its image is null.
    EXPECT_EQ(windows.GetWindowFromPos(5, 5, true)->image, nullptr);
    EXPECT_EQ(shared->imageCalls, 1);
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    shared->images[1] = picture;
    WindowInfo* w = windows.GetWindowFromPos(5, 5, true);
    ASSERT_NE(w->image, nullptr);
    EXPECT_EQ(w->image->pixel(3, 3), qRgb(0, 255, 0));
    windows.GetWindowFromPos(6, 6, true);
    // Three lookups asked for a picture but only two reached the source: the failed one and its
    // retry. The third used the stored picture.
    EXPECT_EQ(shared->imageCalls, 2);
    EXPECT_EQ(windows.GetWindowFromPos(5, 5, false), w);
}

TEST_F(WindowListTest, AnOwnerNameFullOfFormatSignsIsOnlyText)
{
    // Used as a printf format, this name would make the call read arguments that were never
    // passed.
    shared->windows = {window("%s%s%n%x", 0, 0, 20, 20, 1)};
    QuartzWrapper windows(std::make_unique<FakeWindowSource>(shared));
    EXPECT_EQ(windows.front().name, "%s%s%n%x (1001)");
}

TEST(WindowListX11, WithoutADisplayTheListIsEmpty)
{
    // Headless: no DISPLAY, so the X11 source answers nothing.
    QuartzWrapper windows(makeX11WindowSource());
    EXPECT_TRUE(windows.empty());
    EXPECT_EQ(windows.GetWindowFromPos(0, 0, true), nullptr);
}

}  // namespace
