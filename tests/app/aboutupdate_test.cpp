// The about box's states, the busy indicator, the update prompt's body,
// the web addresses that may be opened and the fly-to-tray path.
#include "app/aboutdialog.h"
#include "app/dialogparts.h"
#include "app/giflabel.h"
#include "app/notesview.h"
#include "app/updatedialog.h"
#include "app/webaddress.h"
#include "shell/setting.h"
#include "tests/app/hostilenotes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Runs the event loop until done() holds or ms have passed, so timers and queued calls get their
// turn. The condition is asked once more at the end; one that is never true turns this into a
// plain delay.
bool waitFor(const std::function<bool()>& done, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Feeds the real parser without a network. Passed on with the default check 0, such a record is
// announced each time.
UpdateRecord answer(const char* body)
{
    return parseUpdateResponse(body);
}

bool shows(QWidget* parent, const QString& text)
{
    for (QLabel* l : parent->findChildren<QLabel*>()) {
        // isVisible() is also false while a parent is hidden, so the dialog must be shown before
        // this can succeed.
        if (l->text().contains(text) && l->isVisible())
            return true;
    }
    return false;
}

TEST(AboutBox, EachAnswerGivesItsStateAndTheLineShowsASecondLater)
{
    struct Case {
        const char* body;
        AboutDialog::State state;
        const char* line;
    };
    // Without "info" no version is known; "0.9.9" loses to the running "1.0" on its first field,
    // and "1.10" wins on its second, 10 against 0.
    const Case cases[] = {
        {"url=http://d/\n", AboutDialog::NoInformation, "Update server not available."},
        {"info=1.0\nurl=http://d/\n", AboutDialog::UpToDate, "Vorla is up to date (1.0)"},
        {"info=0.9.9\nurl=http://d/\n", AboutDialog::UpToDate, "Vorla is up to date (1.0)"},
        {"info=1.10\nurl=http://d/\n", AboutDialog::NewerVersion, "Latest version 1.10 of Vorla has been detected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Each Setting saves when destroyed, so the stored values are cleared before the next one
        // loads them.
        QSettings().clear();
        Setting setting;
        AboutDialog about(&setting);
        about.show();
        EXPECT_TRUE(shows(&about, "Checking for updates..."));
        QElapsedTimer t;
        t.start();
        setting.applyUpdateRecord(answer(c.body));
        // The state is expected right after the call, while the label keeps the checking text for
        // about a second more.
        EXPECT_EQ(about.state(), c.state);
        ASSERT_TRUE(waitFor([&] { return shows(&about, c.line); }));
        // The clock started before the answer was applied; 20 ms are allowed for a timer that
        // fires a little early.
        EXPECT_GE(t.elapsed(), 1000 - 20);
        EXPECT_FALSE(shows(&about, "Checking for updates..."));
        bool updateNowShown = false;
        for (QPushButton* b : about.findChildren<QPushButton*>())
            updateNowShown |= b->text() == "Update Now" && b->isVisible();
        EXPECT_EQ(updateNowShown, c.state == AboutDialog::NewerVersion);
    }
}

TEST(AboutBox, TheAnnouncedVersionIsShownAsPlainText)
{
    QSettings().clear();
    Setting setting;
    AboutDialog about(&setting);
    about.show();
    // The parser splits at the first "=" only, so the tag arrives whole in the version.
    setting.applyUpdateRecord(answer("info=2.0<img src=x>\nurl=http://d/\n"));
    ASSERT_TRUE(waitFor([&] { return shows(&about, "Latest version 2.0<img src=x> of Vorla"); }));
    for (QLabel* l : about.findChildren<QLabel*>()) {
        if (l->text().contains("Latest version")) {
            // text() returns the same string in either format, so only textFormat() shows that the
            // tag is not rendered.
            EXPECT_EQ(l->textFormat(), Qt::PlainText);
        }
    }
}

// Counts the busy indicator's steps: each one repaints it at once.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST(BusyIndicator, TurnsTenDegreesAStepWhileVisibleAndStopsWhenHidden)
{
    GifLabel label(QStringLiteral("     Checking for updates..."));
    EXPECT_EQ(label.sizeHint().height(), 18);
    EXPECT_FALSE(label.isRunning());
    label.show();
    EXPECT_TRUE(label.isRunning());
    EXPECT_EQ(label.angle(), 10) << "the first step comes at once";
    // Two more steps of ten degrees after the first. The loop looks far more often than the angle
    // changes, so 30 is not stepped over.
    ASSERT_TRUE(waitFor([&] { return label.angle() == 30; }));

    label.hide();
    EXPECT_FALSE(label.isRunning());
    // The first pause lets a step that was already pending run out; the second would show a chain
    // that still turns.
    waitFor([] { return false; }, 100);
    const int stopped = label.angle();
    waitFor([] { return false; }, 100);
    EXPECT_EQ(label.angle(), stopped);
}

TEST(BusyIndicator, HiddenAndShownAgainAtOnceItKeepsOneStepEvery25Ms)
{
    GifLabel label(QStringLiteral("     Checking for updates..."));
    label.show();
    PaintCounter counter;
    label.installEventFilter(&counter);
    QElapsedTimer t;
    t.start();
    // What the about box does on every opening and result.
    for (int i = 0; i < 4; ++i) {
        // Each round is shorter than the 25 ms step, so a step left over from before hide() would
        // still be pending when show() starts anew.
        label.hide();
        label.show();
        waitFor([] { return false; }, 10);
    }
    // After some 540 ms the limit is 540 / 25 + 6 = 27 paints; five chains running side by side
    // would make about a hundred.
    waitFor([] { return false; }, 500);
    // One chain makes at most one step per 25 ms (and a few paints for showing).
    EXPECT_LE(counter.paints, t.elapsed() / 25 + 6) << counter.paints << " paints in " << t.elapsed() << " ms";
}

TEST(UpdatePrompt, NamesTheVersionAddsTheNotesAndGivesUpdateTheFocus)
{
    QSettings().clear();
    Setting setting;
    // Markup sits in both fields: in the version it must come out escaped, in the notes it must
    // take effect.
    setting.applyUpdateRecord(answer("info=1.2<b>\nurl=http://d/\ncontent=Faster <i>saving</i>\n"));
    UpdateDialog prompt(&setting);
    EXPECT_EQ(prompt.width(), 470);
    EXPECT_GE(prompt.height(), 150) << "as tall as the notes need";
    QString message;
    for (QLabel* l : prompt.findChildren<QLabel*>())
        message += l->text();
    EXPECT_TRUE(message.contains("A new version of Vorla (1.2&lt;b&gt;) is available.")) << message.toStdString();
    // The notes below the message, with their own formatting.
    auto* notes = prompt.findChild<NotesView*>();
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->toPlainText(), "Faster saving");
    QTextCursor at(notes->document());
    // charFormat() describes the character before the cursor: position 8 in "Faster saving" asks
    // about the "s" of "saving", position 3 about the "s" of "Faster".
    at.setPosition(8);  // inside "saving"
    EXPECT_TRUE(at.charFormat().fontItalic());
    at.setPosition(3);  // inside "Faster"
    EXPECT_FALSE(at.charFormat().fontItalic());
    EXPECT_EQ(notes->document()->firstBlock().blockFormat().topMargin(), 8);
    auto* focused = qobject_cast<QPushButton*>(prompt.focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(), " Update ");

    // The same Setting takes a second answer without notes, which replaces the earlier ones with
    // empty text.
    setting.applyUpdateRecord(answer("info=1.3\nurl=http://d/\n"));
    UpdateDialog bare(&setting);
    QString bareMessage;
    for (QLabel* l : bare.findChildren<QLabel*>())
        bareMessage += l->text();
    EXPECT_TRUE(bareMessage.contains("(1.3)"));
    EXPECT_EQ(bare.findChild<NotesView*>(), nullptr) << "no notes, no notes line";
    EXPECT_EQ(bare.size(), QSize(470, 150));
}

TEST(UpdatePrompt, OutsidePicturesAreTakenOutOfTheNotesAndCompiledInOnesStay)
{
    NotesDocument notes;
    notes.setNotes("<b>Faster</b> <img src=\"/tmp/x.png\"> captures"
                   "<img src=\"data:image/png;base64,iVBORw0KGgo=\"><img src=\":/Resources/icon.png\">");
    const QString text = notes.toPlainText();
    // The two spaces stood on either side of the first removed picture; the picture that stays
    // counts as one replacement character.
    EXPECT_EQ(text, QString("Faster  captures") + QChar(QChar::ObjectReplacementCharacter));
    QTextCursor at(&notes);
    at.setPosition(2);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    // At the very end, the character before the cursor is the picture.
    at.setPosition(text.size());
    ASSERT_TRUE(at.charFormat().isImageFormat());
    EXPECT_EQ(at.charFormat().toImageFormat().name(), ":/Resources/icon.png");
    EXPECT_FALSE(notes.resource(QTextDocument::ImageResource, QUrl("qrc:/Resources/icon.png")).isNull());
    // Files outside the program are refused for pictures and style sheets alike, one given as a
    // file address, one as a bare path.
    EXPECT_TRUE(notes.resource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).isNull());
    EXPECT_TRUE(notes.resource(QTextDocument::StyleSheetResource, QUrl("/etc/hostname")).isNull());

    for (const char* name : {":/Resources/icon.png", "qrc:/Resources/icon.png", "qrc:///Resources/icon.png"})
        EXPECT_TRUE(NotesDocument::isCompiledIn(name)) << name;
    for (const char* name : {"/dev/zero", "file:///dev/zero", "qrc://host/x", "http://h/x.png", "data:,x", ""})
        EXPECT_FALSE(NotesDocument::isCompiledIn(name)) << name;
}

// What the prompt gives the message and the notes, against what they need
// at the width they get.
TEST(UpdatePrompt, GrowsToShowTheWholeNotesAndScrollsBeyondASensibleHeight)
{
    constexpr int kSensibleHeight = 480;
    const QString sentence = "Captures of a window keep its shadow, and saving is faster. ";
    struct Case {
        const char* name;
        QString notes;
        bool scrolls;
    };
    // The sentence has 60 characters, so two are cut to 100, four make 240 and sixty make 3600,
    // enough to pass the height limit.
    const Case cases[] = {
        {"one line", "<b>Faster</b> captures.", false},
        {"100 characters", QString(sentence + sentence).left(100), false},
        {"a few paragraphs", "<p>" + sentence.repeated(4) + "</p><ul><li>Arrows</li><li>Text</li></ul>", false},
        {"a long text", "<p>" + sentence.repeated(60) + "</p>", true},
    };
    QSettings().clear();
    Setting setting;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // getUpdateContent() picks the key by the system's language, so both carry the same notes.
        // They must not contain LF, which would end the value in the parser.
        const std::string body = "info=1.2\nurl=http://d/\ncontent=" + c.notes.toStdString() +
                                 "\ncontent_zh_CN=" + c.notes.toStdString() + "\n";
        setting.applyUpdateRecord(answer(body.c_str()));
        UpdateDialog prompt(&setting);
        prompt.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(prompt.width(), 470);
        EXPECT_GE(prompt.height(), 150);
        EXPECT_LE(prompt.height(), kSensibleHeight);

        QLabel* message = nullptr;
        for (QLabel* l : prompt.findChildren<QLabel*>()) {
            if (l->text().contains("A new version"))
                message = l;
        }
        ASSERT_NE(message, nullptr);
        EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "the message is cut";
        auto* notes = prompt.findChild<NotesView*>();
        ASSERT_NE(notes, nullptr);
        const QRect notesRect(notes->mapTo(&prompt, QPoint(0, 0)), notes->size());
        EXPECT_TRUE(prompt.rect().contains(notesRect));
        EXPECT_GE(notesRect.top(), message->geometry().bottom()) << "the notes lie over the message";
        for (QPushButton* b : prompt.findChildren<QPushButton*>())
            EXPECT_LT(notesRect.bottom(), b->mapTo(&prompt, QPoint(0, 0)).y()) << "the notes run under the buttons";

        // The document's height can be a fraction: 61.2 needs 62 whole pixels. The viewport leaves
        // out the view's frame, so it is the space the text really gets.
        const int needed = int(std::ceil(notes->document()->size().height()));
        const int given = notes->viewport()->height();
        if (!c.scrolls) {
            EXPECT_GE(given, needed) << "the notes need " << needed << " px and get " << given;
            EXPECT_FALSE(notes->verticalScrollBar()->isVisible());
        } else {
            EXPECT_EQ(prompt.height(), kSensibleHeight);
            EXPECT_TRUE(notes->verticalScrollBar()->isVisible());
            // The scroll range is exactly the hidden part: 1000 needed and 300 given make 700,
            // which brings the last line into view.
            EXPECT_EQ(notes->verticalScrollBar()->maximum(), needed - given);
            EXPECT_GE(given, 200) << "most of the prompt goes to the notes";
        }
    }
}

// Notes whose pictures or style sheets name a device, a FIFO, a large
// file or a remote address: the prompt shows at once, opens none of them
// and connects nowhere, and the process stays small.
TEST(UpdatePrompt, NotesThatNameOutsideResourcesLoadNothing)
{
    hostilenotes::Watch watch;
    // Without a listener, a count of no connections at the end would prove nothing.
    ASSERT_TRUE(watch.listening());
    QSettings().clear();
    Setting setting;
    for (const auto& source : watch.sources()) {
        for (const std::string& notes : hostilenotes::Watch::notesFor(source.url)) {
            SCOPED_TRACE(source.name + ": " + notes);
            const std::string body = "info=1.2\nurl=http://d/\ncontent=" + notes + "\ncontent_zh_CN=" + notes + "\n";
            setting.applyUpdateRecord(answer(body.c_str()));
            QElapsedTimer shown;
            shown.start();
            UpdateDialog prompt(&setting);
            prompt.show();
            QCoreApplication::processEvents();
            prompt.grab();  // lays the notes out and paints them, pictures included
            EXPECT_TRUE(prompt.isVisible());
            EXPECT_LT(shown.elapsed(), hostilenotes::kShownWithinMs);
        }
    }
    // Checked once after the loop, so the totals cover each source with each form of notes.
    EXPECT_EQ(watch.fifoOpens(), 0) << "the FIFO was opened for reading";
    EXPECT_EQ(watch.connections(), 0) << "the remote address was asked";
    EXPECT_LT(watch.peakResidentMiB(), hostilenotes::kResidentLimitMiB);
}

TEST(WebAddress, OnlyHttpAndHttpsAddressesWithAHostAreOpened)
{
    struct Case {
        const char* address;
        bool web;
    };
    // The scheme is compared without regard to case, and a web scheme alone is not enough: an
    // empty host or one with a space fails.
    const Case cases[] = {
        {"http://127.0.0.9/dl", true},
        {"https://capture.halvane.com/download?v=1.2", true},
        {"HTTP://Example.COM/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/x", false},
        {"smb://server/share", false},
        {"/usr/bin/xterm", false},
        {"http:///nohost", false},
        {"http://exa mple.com/", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isWebAddress(QString::fromUtf8(c.address)), c.web) << c.address;
    EXPECT_FALSE(openWebAddress(QStringLiteral("file:///etc/passwd")));
}

TEST(FlyToTray, SixteenStepsLandExactlyOnTheTrayIconWithQuotientsTruncatedTowardZero)
{
    const QRect dialog(370, 279, 540, 465);
    const QRect icon(1256, 0, 24, 24);
    EXPECT_EQ(flyStepGeometry(dialog, icon, 0), dialog);
    // Step 7 of 15: x = 370 + 886 * 7 / 15 = 370 + 413 = 783, and y = 279 - 1953 / 15 = 279 - 130
    // = 149. Rounding -130.2 down instead would give 148.
    EXPECT_EQ(flyStepGeometry(dialog, icon, 7), QRect(783, 149, 300, 260));
    EXPECT_EQ(flyStepGeometry(dialog, icon, kFlySteps - 1), icon);
    // Without a tray icon the path ends in the top-left corner.
    EXPECT_EQ(flyStepGeometry(dialog, QRect(), kFlySteps - 1), QRect(0, 0, 0, 0));

    EXPECT_DOUBLE_EQ(flyStepOpacity(0), 1.0);
    // The fade follows the square of the step: 5 of 15 gives 1 - 25/225, about 0.89, so most of it
    // falls late in the flight.
    EXPECT_DOUBLE_EQ(flyStepOpacity(5), 1.0 - 25.0 / 225.0);
    EXPECT_DOUBLE_EQ(flyStepOpacity(kFlySteps - 1), 0.0);
}

}  // namespace
