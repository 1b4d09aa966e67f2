// The tool bar's buttons, signals, states and growth, and the size label.
#include "editor/toolbar.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

namespace {

class ToolbarTest : public ::testing::Test {
protected:
    ToolbarTest()
    {
        // QSignalSpy stores signal arguments as QVariants, so the type has to be registered before
        // a test spies on changeMode.
        qRegisterMetaType<Mode>("Mode");
        view.show();
        toolbar.move(100, 300);
        toolbar.show();
    }
    // The order matters: view and tool bar take pointers to the members before them, and
    // destruction runs in reverse.
    Setting setting;
    TestView view{&setting};
    Toolbar toolbar{&setting, &view};
};

TEST_F(ToolbarTest, StartsWithNoToolRedWidthFourAndSizeTwenty)
{
    EXPECT_EQ(toolbar.currentMode(), MODE_NONE);
    EXPECT_EQ(toolbar.currentColor(), QColor(255, 0, 0));
    EXPECT_EQ(toolbar.currentLineWidth(), 4);
    EXPECT_EQ(toolbar.currentTextSize(), 20);
    EXPECT_EQ(toolbar.size(), QSize(246, 48));
    // Index 0 belongs to MODE_NONE and has no button, so loops over the tools start at 1.
    EXPECT_EQ(toolbar.toolButton(0), nullptr);
    EXPECT_TRUE(toolbar.lineWidthButton(1)->isDown());
    EXPECT_TRUE(toolbar.colorButton(0)->isDown());
    EXPECT_EQ(toolbar.textSizeCombo()->currentText(), "20");
}

TEST_F(ToolbarTest, EachToolButtonEmitsItsModeOnce)
{
    QSignalSpy modes(&toolbar, &Toolbar::changeMode);
    // Indexed by button number; the first entry only fills the place of the missing button 0.
    const Mode expected[] = {MODE_NONE, MODE_RECT, MODE_ELLIPSE, MODE_ARROW, MODE_CURVE, MODE_TEXT};
    for (int i = 1; i < Toolbar::kToolCount; ++i) {
        toolbar.toolButton(i)->click();
        // One click adds one signal, so the count equals the button number. It is an ASSERT
        // because last() below needs a non-empty list.
        ASSERT_EQ(modes.count(), i);
        EXPECT_EQ(modes.last().at(0).value<Mode>(), expected[i]);
        EXPECT_EQ(toolbar.currentMode(), expected[i]);
        EXPECT_TRUE(toolbar.toolButton(i)->isDown());
        // Looks at one other button: number 2 while 1 is chosen, else number 1. For i = 2 this
        // shows that the previous tool was released.
        EXPECT_FALSE(toolbar.toolButton(i == 1 ? 2 : 1)->isDown());
    }
    toolbar.toolButton(5)->click();  // the current tool again: no signal
    EXPECT_EQ(modes.count(), 5);
}

TEST_F(ToolbarTest, ColoursAndWidthsEmitOnlyForAChange)
{
    QSignalSpy colours(&toolbar, &Toolbar::changeColor);
    QSignalSpy widths(&toolbar, &Toolbar::changeLineWidth);
    // Colour 0 is the one selected at the start, so this click changes nothing.
    toolbar.colorButton(0)->click();
    EXPECT_EQ(colours.count(), 0);
    toolbar.colorButton(3)->click();
    ASSERT_EQ(colours.count(), 1);
    EXPECT_EQ(colours.last().at(0).value<QColor>(), QColor(0, 162, 255));
    EXPECT_FALSE(toolbar.colorButton(0)->isDown());
    EXPECT_TRUE(toolbar.colorButton(3)->isDown());

    const int expectedWidths[] = {2, 4, 8};
    // Index 1, width 4, is left out because it is already selected; going to 8 and then to 2 makes
    // both clicks real changes.
    for (int i : {2, 0}) {
        toolbar.lineWidthButton(i)->click();
        EXPECT_EQ(widths.last().at(0).toInt(), expectedWidths[i]);
        EXPECT_EQ(toolbar.currentLineWidth(), expectedWidths[i]);
    }
    EXPECT_EQ(widths.count(), 2);
}

TEST_F(ToolbarTest, TextSizeBoxEmitsForANewSizeOnly)
{
    QSignalSpy sizes(&toolbar, &Toolbar::changeTextSize);
    toolbar.toolButton(5)->click();  // text
    // isHidden() reports the widget's own state. isVisible() would also be false while the second
    // row around it is still waiting to appear.
    EXPECT_FALSE(toolbar.textSizeCombo()->isHidden());
    EXPECT_FALSE(toolbar.sizeCaption()->isHidden());
    EXPECT_TRUE(toolbar.lineWidthButton(0)->isHidden());
    // The argument is an index into the box, not a size: entry 6 is 26.
    toolbar.comboboxChange(6);
    ASSERT_EQ(sizes.count(), 1);
    EXPECT_EQ(sizes.last().at(0).toInt(), 26);
    toolbar.comboboxChange(6);
    EXPECT_EQ(sizes.count(), 1);

    toolbar.toolButton(1)->click();  // back to a line tool: the widths, 4 still down
    EXPECT_TRUE(toolbar.textSizeCombo()->isHidden());
    EXPECT_FALSE(toolbar.lineWidthButton(1)->isHidden());
    EXPECT_TRUE(toolbar.lineWidthButton(1)->isDown());
}

// The text-size box is as wide as its longest entry needs, and stops
// before the separator of the second row.
TEST_F(ToolbarTest, TheTextSizeBoxFitsItsLongestEntry)
{
    toolbar.toolButton(5)->click();  // text
    // The row appears only after a delay, and until then nothing inside it counts as visible.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toolbar.secondRow()->isHidden(); }, 3000));
    QComboBox* box = toolbar.textSizeCombo();
    ASSERT_TRUE(box->isVisible());
    // The option is filled by hand because QComboBox keeps its own initStyleOption() protected.
    // The style then gives the text field alone, without frame and arrow.
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.currentText = box->currentText();
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    // Measured with the box's own font over all entries, not just the current one.
    int longest = 0;
    for (int i = 0; i < box->count(); ++i)
        longest = std::max(longest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    EXPECT_GE(field.width(), longest) << "box " << box->width() << " px";
    // QRect::right() is the last column inside the box, left + width - 1, so column 97 itself may
    // still be covered.
    EXPECT_LE(box->geometry().right(), 97) << "clear of the separator";
}

TEST_F(ToolbarTest, AnItemsStatusSelectsWithoutSignals)
{
    QSignalSpy modes(&toolbar, &Toolbar::changeMode);
    QSignalSpy colours(&toolbar, &Toolbar::changeColor);
    QSignalSpy widths(&toolbar, &Toolbar::changeLineWidth);
    toolbar.setLineStatus(MODE_ELLIPSE, QColor(84, 84, 84), 8);
    EXPECT_EQ(toolbar.currentMode(), MODE_ELLIPSE);
    EXPECT_EQ(toolbar.currentColor(), QColor(84, 84, 84));
    EXPECT_EQ(toolbar.currentLineWidth(), 8);
    // Values the tool bar does not offer change nothing.
    toolbar.setLineStatus(MODE_NONE, QColor(1, 2, 3), 5);
    // Each value is turned down by itself: no tool, a colour without a button, and a width other
    // than 2, 4 or 8.
    EXPECT_EQ(toolbar.currentMode(), MODE_ELLIPSE);
    EXPECT_EQ(toolbar.currentColor(), QColor(84, 84, 84));
    EXPECT_EQ(toolbar.currentLineWidth(), 8);
    toolbar.setTextStatus(MODE_TEXT, QColor(255, 255, 255), 14);
    EXPECT_EQ(toolbar.currentTextSize(), 14);
    // A sum of zero means that none of the three spies saw a signal from any of the calls above.
    EXPECT_EQ(modes.count() + colours.count() + widths.count(), 0);
}

TEST_F(ToolbarTest, TheFirstToolGrowsTheBarThenShowsTheSecondRow)
{
    for (bool down : {true, false}) {
        // A new bar for each direction, since a bar grows only for its first tool.
        Toolbar bar(&setting, &view);
        bar.move(100, 300);
        bar.show();
        // Set before the click, because the first tool starts the growth.
        bar.setExpandDown(down);
        QElapsedTimer clock;
        clock.start();
        bar.toolButton(1)->click();
        EXPECT_TRUE(bar.secondRow()->isHidden());
        QTest::qWait(100);
        // qWait() can overrun on a busy machine. The row is expected to be hidden only if the
        // clock still shows less than 140 ms, 10 ms short of its delay.
        if (clock.elapsed() < 140) {  // the row waits its 150 ms
            EXPECT_TRUE(bar.secondRow()->isHidden());
        }
        // Later, however loaded the machine: the row, then the full height.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.secondRow()->isHidden(); }, 3000));
        // The bar gains 40 pixels, from 48 to 88. Growing down keeps the top at 300; growing up
        // moves it to 260, so the bottom edge stays where it was.
        const QRect grown(100, down ? 300 : 260, 246, 88);
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar.geometry() == grown; }, 3000));
        bar.toolButton(2)->click();  // later tools do not grow it again
        // Longer than the 150 ms delay, so a second growth would have had time to show.
        QTest::qWait(250);
        EXPECT_EQ(bar.geometry(), grown);
    }
}

TEST_F(ToolbarTest, SaveIconFollowsTheRunMode)
{
    EXPECT_TRUE(toolbar.saveButton()->styleSheet().contains("ico_save.png"));
    setting.isService = false;
    // A second bar is built after the change, so its icon is chosen under the new mode.
    Toolbar plugin(&setting, &view);
    EXPECT_TRUE(plugin.saveButton()->styleSheet().contains("ico_done.png"));
    // Checked separately, since "ico_done.png" is not a part of "ico_done_active.png".
    EXPECT_TRUE(plugin.saveButton()->styleSheet().contains("ico_done_active.png"));
}

TEST_F(ToolbarTest, CancelAndSaveReachTheWindow)
{
    toolbar.cancelButton()->click();
    // Still works after the cancel, because the test view only counts the request to close.
    toolbar.saveButton()->click();
    EXPECT_EQ(view.closeCalls, 1);
    EXPECT_EQ(view.saveCalls, 1);
}

TEST(InfoBarTest, ShowsTheSize)
{
    Setting setting;
    TestView view(&setting);
    InfoBar bar(&view);
    EXPECT_EQ(bar.text(), "0 X 0");
    EXPECT_EQ(bar.size(), QSize(104, 29));
    bar.setSize(300, 200);
    EXPECT_EQ(bar.text(), "300 X 200");
}

TEST(ToolbarStyle, ColourButtonsShowAWhiteBorderWhenDown)
{
    const QString style = Toolbar::colorStyleSheet(QColor(255, 234, 0));
    EXPECT_TRUE(style.startsWith("QPushButton { background-color:#ffea00;"));
    // The four spaces after the brace belong to the match, so a change in the style text's
    // trailing blanks fails here too.
    EXPECT_TRUE(style.endsWith("border-color:white;}    "));
    // The count covers the whole sheet: 255, 234, 0 is written as ffea00 five times, the opening
    // rule included.
    EXPECT_EQ(style.count("#ffea00"), 5);
}

TEST(Icons, EveryImageIsCompiledInAtItsSize)
{
    struct Icon {
        const char* name;
        QSize size;
    } icons[] = {{"bg_toolbar", {52, 88}}, {"bg_info", {25, 27}}, {"ico_split", {10, 32}},
                 {"ico_region", {15, 15}}, {"ico_cursor", {56, 56}}};
    // An image that is not compiled in loads as a null QImage of size 0 x 0, so comparing sizes
    // also finds a missing one.
    for (const Icon& icon : icons)
        EXPECT_EQ(QImage(QString(":/Resources/%1.png").arg(icon.name)).size(), icon.size) << icon.name;
    for (const char* name : {"rectangle", "ellipse", "arrow", "brush", "text", "cancel", "save",
                             "done", "stroke_s", "stroke_m", "stroke_l"}) {
        // Each of the eleven names is tried in both forms, 22 images in all; "arrow" with
        // "_active" becomes ico_arrow_active.png.
        for (const char* suffix : {"", "_active"}) {
            const QString path = QString(":/Resources/ico_%1%2.png").arg(name, suffix);
            EXPECT_EQ(QImage(path).size(), QSize(32, 32)) << qPrintable(path);
        }
    }
}

}  // namespace
