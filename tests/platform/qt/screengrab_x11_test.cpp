// The screen grab against a private Xvfb: the same pixels as Qt's own grab,
// whole screens and areas of several strips or part of one, a kept frame
// reused only once no image uses it, and images that stay whole after the
// grabber lets go.
#include "platform/qt/screengrab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

QImage pattern(QSize size, int shift)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x + shift) % 256, y % 256, (x / 256) * 16 + y / 256));
    }
    return image;
}

class ScreenGrabTest : public ::testing::Test {
protected:
    void show(int shift)
    {
        desktop.setPixmap(QPixmap::fromImage(pattern(screen.size(), shift)));
        desktop.setGeometry(screen);
        desktop.show();
        QApplication::processEvents();
        QTest::qWait(100);
    }
    QImage qtGrab() const
    {
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
            QImage::Format_RGB32);
    }

    QRect screen = QGuiApplication::primaryScreen()->geometry();
    QLabel desktop{nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint};
    platform::ScreenGrabber grabber;
};

TEST_F(ScreenGrabTest, GivesThePixelsOfQtsGrab)
{
    show(0);
    for (const QRect area : {screen, QRect(37, 11, 301, 203), QRect(5, 700, 1200, 1), QRect(0, 3, 1, 999)}) {
        const QImage image = grabber.grab(area);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        EXPECT_EQ(image, qtGrab().copy(area)) << area.x() << "," << area.y();
    }
    EXPECT_TRUE(grabber.grab(QRect()).isNull());
    EXPECT_TRUE(grabber.grab(screen.adjusted(0, 0, 1, 0)).isNull());  // off the root
}

TEST_F(ScreenGrabTest, AnImageInUseIsNeverOverwritten)
{
    show(0);
    const QImage first = grabber.grab(screen);
    const QImage firstCopy = first.copy();
    show(100);
    QImage second = grabber.grab(screen);
    EXPECT_NE(second.constBits(), first.constBits());
    EXPECT_EQ(first, firstCopy);
    EXPECT_EQ(second, qtGrab());
    // A free frame of the right size is used again.
    const uchar* bits = second.constBits();
    second = QImage();
    EXPECT_EQ(grabber.grab(screen).constBits(), bits);
}

TEST_F(ScreenGrabTest, ReleaseLetsGoButImagesStayWhole)
{
    show(0);
    const QImage image = grabber.grab(screen);
    const QImage copy = image.copy();
    EXPECT_TRUE(grabber.holdsSegment());
    grabber.release();
    EXPECT_FALSE(grabber.holdsSegment());
    show(50);
    EXPECT_EQ(image, copy);
    EXPECT_EQ(grabber.grab(screen), qtGrab());
}

// Fresh memory faulted in ahead: every page is resident afterwards, in
// either order and with more threads than chunks, and what was written
// before stays as it was.
TEST(PageFaulter, FaultsEveryPageInAndKeepsWhatIsThere)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    for (const auto order : {platform::PageFaulter::Order::FromStart, platform::PageFaulter::Order::FromEnd}) {
        for (const std::size_t size : {page, 3 * 1024 * 1024 + 5 * page}) {
            void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(memory, MAP_FAILED);
            auto* bytes = static_cast<uchar*>(memory);
            std::memset(bytes + size / 2, 0x5a, 100);  // some pages already written
            {
                const platform::PageFaulter faulter(nullptr, bytes, size, 4, order);
            }
            std::vector<unsigned char> resident((size + page - 1) / page);
            ASSERT_EQ(mincore(memory, size, resident.data()), 0);
            std::size_t missing = 0;
            for (unsigned char r : resident)
                missing += (r & 1) ? 0 : 1;
            EXPECT_EQ(missing, 0u) << size;
            EXPECT_EQ(bytes[size / 2], 0x5a);
            EXPECT_EQ(bytes[size / 2 + 99], 0x5a);
            EXPECT_EQ(bytes[0], 0);
            munmap(memory, size);
        }
    }
    const platform::PageFaulter nothing(nullptr, nullptr, 0, 4, platform::PageFaulter::Order::FromStart);
}

}  // namespace
