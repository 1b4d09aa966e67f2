// The splash, the update prompt and the about box of the real tray service
// under Xvfb with a tray host, against a loopback update service. One
// program start per scenario (the update check starts with the program):
//   --scenario=Newer  a later start; the service announces 1.2 at an http address
//   --scenario=File   a later start; 1.2 at a file: address, prompt every 0 s
//   --scenario=About  automatic updates off; the about box checks by itself
//   --scenario=Notes  a later start; notes whose pictures name a device, a
//                     FIFO, a large file and a remote address
//   --scenario=Cancel a later start; 1.2 with no interval, the prompt cancelled
#include "servicetest.h"

#include "app/aboutdialog.h"
#include "app/giflabel.h"
#include "app/notesview.h"
#include "app/splashdialog.h"
#include "app/updatedialog.h"
#include "shell/setting.h"
#include "tests/app/hostilenotes.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <utility>

using namespace servicetest;

namespace {

const char* const kNewerHost = "127.0.0.151";
const char* const kFileHost = "127.0.0.152";
const char* const kClosedHost = "127.0.0.153";
const char* const kLateHost = "127.0.0.154";
const char* const kNotesHost = "127.0.0.155";
const char* const kCancelHost = "127.0.0.156";

// The interval is in seconds: 600 keeps a second prompt away for ten minutes, which the about box
// test of the Newer scenario relies on.
const char* const kNewerReply = "info=1.2\nurl=http://127.0.0.9/dl\ninterval=600\n";

std::unique_ptr<hostilenotes::Watch>& notesWatch()
{
    static std::unique_ptr<hostilenotes::Watch> w;
    return w;
}

std::unique_ptr<UpdateServer>& server()
{
    // Null until main or a test fills it through the returned reference, so tests check it before
    // use.
    static std::unique_ptr<UpdateServer> s;
    return s;
}

// Skips a test whose update service could not be started.
#define REQUIRE_SERVER()                                                                     \
    if (!server() || !server()->listening())                                                 \
    GTEST_SKIP() << "cannot bind the update service to port 80 here (needs the right to bind " \
                    "port 80; run the test in its own network namespace)"

QElapsedTimer& sinceStart()
{
    // main starts this clock before the service exists, so the times the Watcher stores are
    // milliseconds since program start.
    static QElapsedTimer c;
    return c;
}

// Matches a part of the text and returns the first hit among all descendants, hidden ones
// included, or null when there is none.
template <typename T>
T* childWithText(QWidget* parent, const QString& text)
{
    for (T* w : parent->findChildren<T*>()) {
        if (w->text().contains(text))
            return w;
    }
    return nullptr;
}

bool shows(QWidget* parent, const QString& text)
{
    // Only the first label containing the text is looked at. isVisible() also needs each parent up
    // to the window to be shown, so a label in a closed dialog counts as not shown.
    QLabel* label = childWithText<QLabel>(parent, text);
    return label && label->isVisible();
}

void showAboutBox()
{
    // The slot is found by name at run time, so renaming it would still compile here and show up
    // only as a dialog that never opens.
    QMetaObject::invokeMethod(service(), "ShowAboutDialog");
}

// Watches the windows every 10 ms, also while a modal prompt runs its own
// event loop, and presses the prompt's `button` once it has been open for
// `holdMs`. A prompt that opens after that is counted and dismissed at once,
// so that no test waits inside it.
class Watcher : public QObject {
public:
    explicit Watcher(int holdMs, QString button = QStringLiteral(" Update "))
        : m_holdMs(holdMs), m_button(std::move(button))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { sample(); });
        m_timer.start(10);
    }

    // The splash.
    qint64 splashShownAt = -1, splashGoneAt = -1;
    QRect splashGeometry;
    Qt::WindowFlags splashFlags;
    QPoint versionLabelPos;
    // The prompts.
    QSet<UpdateDialog*> prompts;
    int promptOpenings = 0;
    bool promptWithSplash = false;  // a prompt and the splash on the screen together
    int mostPromptsAtOnce = 0;
    qint64 promptShownAt = -1;
    QString promptMessage;
    QSize promptSize;
    int notesNeeded = -1, notesGiven = -1;  // the release notes' height, when there are notes
    bool updateHadFocus = false;
    bool updatePressed = false;
    // Something to do while the prompt is open (inside its event loop).
    std::function<void()> whilePromptOpen;

private:
    void sample()
    {
        sampleSplash();
        samplePrompts();
        if (m_splash && m_splash->isVisible() && visibleWindowCount<UpdateDialog>() > 0)
            promptWithSplash = true;
    }

    void sampleSplash()
    {
        // splashShownAt doubles as the latch: once it is no longer -1, this block is not entered
        // again.
        if (SplashDialog* splash = visibleWindow<SplashDialog>(); splash && splashShownAt < 0) {
            m_splash = splash;
            splashShownAt = sinceStart().elapsed();
            splashGeometry = splash->geometry();
            splashFlags = splash->windowFlags();
            if (auto* label = splash->findChild<QLabel*>())
                versionLabelPos = label->pos();
        }
        // m_splash is a QPointer and turns null when the dialog is deleted, so a hidden splash and
        // a destroyed one both count as gone.
        if (splashShownAt >= 0 && splashGoneAt < 0 && (!m_splash || !m_splash->isVisible()))
            splashGoneAt = sinceStart().elapsed();
    }

    void samplePrompts()
    {
        UpdateDialog* open = nullptr;
        int visible = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* p = qobject_cast<UpdateDialog*>(w); p && p->isVisible()) {
                open = p;
                ++visible;
                prompts.insert(p);
            }
        }
        mostPromptsAtOnce = std::max(mostPromptsAtOnce, visible);
        if (open && !m_promptWasOpen)
            ++promptOpenings;
        m_promptWasOpen = open != nullptr;
        if (open && updatePressed && promptOpenings > 1)
            open->reject();
        if (!open || updatePressed)
            return;
        if (promptShownAt < 0) {
            promptShownAt = sinceStart().elapsed();
            promptSize = open->size();
            if (auto* label = childWithText<QLabel>(open, "A new version"))
                promptMessage = label->text();
            if (auto* notes = open->findChild<NotesView*>()) {
                notesNeeded = int(std::ceil(notes->document()->size().height()));
                notesGiven = notes->viewport()->height();
            }
            QPushButton* update = childWithText<QPushButton>(open, " Update ");
            updateHadFocus = update && open->focusWidget() == update;
            if (whilePromptOpen)
                QTimer::singleShot(1500, this, [this] { whilePromptOpen(); });
        }
        if (sinceStart().elapsed() - promptShownAt >= m_holdMs) {
            updatePressed = true;
            clickOn(childWithText<QPushButton>(open, m_button));
        }
    }

    int m_holdMs;
    QString m_button;
    bool m_promptWasOpen = false;
    QTimer m_timer;
    QPointer<SplashDialog> m_splash;
};

// One for the whole start: the splash and the prompt come on their own.
std::unique_ptr<Watcher>& watcher()
{
    // Filled by the start callback in the Newer and File scenarios and left null in About, whose
    // tests must not use it.
    static std::unique_ptr<Watcher> w;
    return w;
}

}  // namespace

// ---- a later start; a newer version at an http address ----------------------

TEST(Newer, TheSplashShowsCentredOnTopAndGoesAfterAboutASecond)
{
    Watcher& w = *watcher();
    ASSERT_TRUE(waitFor([&] { return w.splashGoneAt >= 0; }, 8000)) << "the splash did not go";
    const QRect desktop = QApplication::primaryScreen()->virtualGeometry();
    // On a 1280 x 1024 desktop this expects x = (1280 - 480) / 2 = 400 and y = (1024 - 270) / 2 =
    // 377.
    EXPECT_EQ(w.splashGeometry, QRect((desktop.width() - 480) / 2, (desktop.height() - 270) / 2, 480, 270));
    EXPECT_TRUE(w.splashFlags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.splashFlags & Qt::FramelessWindowHint);
    EXPECT_EQ(w.versionLabelPos, QPoint(230, 150));
    const qint64 shownFor = w.splashGoneAt - w.splashShownAt;
    // Sampling may see the splash a little after it appeared, which makes the measured time
    // shorter than the real one; the 50 ms allow for that.
    EXPECT_GE(shownFor, 1000 - 50) << "closed after " << shownFor << " ms";
    EXPECT_LE(shownFor, 3000) << "closed after " << shownFor << " ms";
}

TEST(Newer, ThePromptComesOnceTheSplashHasGone)
{
    REQUIRE_SERVER();
    Watcher& w = *watcher();
    ASSERT_TRUE(waitFor([&] { return w.promptShownAt >= 0; }, 15000)) << "no update prompt";
    ASSERT_GE(w.splashGoneAt, 0) << "the prompt came while the splash was up";
    EXPECT_GE(w.promptShownAt, w.splashGoneAt);
    EXPECT_FALSE(w.promptWithSplash);
    EXPECT_GE(server()->requests(), 1);
}

TEST(Newer, ThePromptAppearsOnceAndItsUpdateButtonOpensTheAddress)
{
    REQUIRE_SERVER();
    Watcher& w = *watcher();
    // Waits for the press and for the closed prompt. The limit has to cover the start of the
    // program plus the 6.5 s hold.
    ASSERT_TRUE(waitFor([&] { return w.updatePressed && visibleWindowCount<UpdateDialog>() == 0; }, 15000))
        << "no update prompt";
    ASSERT_TRUE(waitFor([] { return !openedAddresses().isEmpty(); }, 3000));
    EXPECT_EQ(openedAddresses(), "http://127.0.0.9/dl\n");
    EXPECT_EQ(w.prompts.size(), 1);
    EXPECT_EQ(w.mostPromptsAtOnce, 1);
    EXPECT_EQ(w.promptSize, QSize(470, 150));
    EXPECT_TRUE(w.promptMessage.contains("A new version of Vorla (1.2) is available.")) << w.promptMessage.toStdString();
    EXPECT_TRUE(w.updateHadFocus);
    EXPECT_GT(QSettings().value("showupdatetime").toLongLong(), 0) << "the prompt's time is stored";
}

TEST(Newer, TheAboutBoxShowsTheNewerVersionAtOnceAndUpdateNowOpensTheAddress)
{
    // Builds on the test before it: the prompt's time is already stored and one address has been
    // opened.
    REQUIRE_SERVER();
    showAboutBox();
    AboutDialog* about = nullptr;
    ASSERT_TRUE(waitFor([&] { return (about = visibleWindow<AboutDialog>()) != nullptr; }));
    EXPECT_EQ(about->size(), QSize(540, 310));
    // Checked as soon as the box is visible, without waiting: the answer received at program start
    // has to be used, not a new check.
    EXPECT_EQ(about->state(), AboutDialog::NewerVersion);
    EXPECT_TRUE(shows(about, "Latest version 1.2 of Vorla has been detected"));
    EXPECT_FALSE(shows(about, "Checking for updates..."));
    EXPECT_FALSE(shows(about, "is up to date"));
    EXPECT_TRUE(shows(about, "Version 1.0(1003)"));
    QPushButton* updateNow = childWithText<QPushButton>(about, "Update Now");
    ASSERT_TRUE(updateNow && updateNow->isVisible());
    spin(200);  // no prompt comes with it: the last one is too recent
    EXPECT_EQ(visibleWindowCount<UpdateDialog>(), 0);

    clickOn(updateNow);
    // One line per opened address: the first came from the prompt's button, so the second line
    // break marks this click.
    EXPECT_TRUE(waitFor([] { return openedAddresses().count('\n') == 2; }, 3000)) << openedAddresses().toStdString();
    EXPECT_EQ(openedAddresses(), "http://127.0.0.9/dl\nhttp://127.0.0.9/dl\n");
}

// ---- a later start; a file: address, a prompt at every announcement ----------

TEST(File, APromptIsNeverStackedAndAFileAddressIsNeverOpened)
{
    REQUIRE_SERVER();
    Watcher& w = *watcher();
    ASSERT_TRUE(waitFor([&] { return w.updatePressed && visibleWindowCount<UpdateDialog>() == 0; }, 15000))
        << "no update prompt, or it did not close";
    EXPECT_GE(logCount("AboutDialog::showWithUpdateCheck"), 1);
    // The about box announced the held answer while the prompt was open; the
    // answered check's time-out announced nothing.
    EXPECT_EQ(logCount("ScreenService::openUpdateDialog: a prompt is open already"), 1);
    EXPECT_EQ(w.prompts.size(), 1);
    EXPECT_EQ(w.mostPromptsAtOnce, 1);

    AboutDialog* about = visibleWindow<AboutDialog>();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(waitFor([&] { return shows(about, "Latest version 1.2"); }));
    clickOn(childWithText<QPushButton>(about, "Update Now"));
    spin(1000);
    EXPECT_EQ(openedAddresses(), "");
    EXPECT_EQ(logCount("openWebAddress [file:///etc/passwd]: not an http or https address, not opened"), 2);
}

// ---- a later start; notes that name outside resources ------------------------

TEST(Notes, ThePromptShowsAtOnceLoadsNothingAndTheProcessStaysSmall)
{
    REQUIRE_SERVER();
    const hostilenotes::Watch& watch = *notesWatch();
    Watcher& w = *watcher();
    ASSERT_TRUE(waitFor([&] { return w.promptShownAt >= 0; }, hostilenotes::kShownWithinMs))
        << "no update prompt within " << hostilenotes::kShownWithinMs << " ms of the start";
    EXPECT_TRUE(w.promptMessage.contains("A new version of Vorla (1.2) is available."));
    EXPECT_GT(w.notesNeeded, 0);
    EXPECT_GE(w.notesGiven, w.notesNeeded) << "the whole notes are shown";
    ASSERT_TRUE(waitFor([&] { return w.updatePressed && visibleWindowCount<UpdateDialog>() == 0; }));
    EXPECT_EQ(watch.fifoOpens(), 0) << "the FIFO was opened for reading";
    EXPECT_EQ(watch.connections(), 0) << "the remote address was asked";
    EXPECT_LT(watch.peakResidentMiB(), hostilenotes::kResidentLimitMiB);
    EXPECT_TRUE(waitFor([] { return !openedAddresses().isEmpty(); }, 3000));
    EXPECT_EQ(openedAddresses(), "http://127.0.0.9/dl\n");
}

// ---- a later start; the prompt cancelled ---------------------------------------

TEST(Cancel, ACancelledVersionIsNotPromptedAgainInTheSameRun)
{
    REQUIRE_SERVER();
    Watcher& w = *watcher();
    ASSERT_TRUE(waitFor([&] { return w.updatePressed && visibleWindowCount<UpdateDialog>() == 0; }, 15000))
        << "no update prompt, or Cancel did not close it";
    // The check's time-out, 5 s after the start: it announces nothing more.
    ASSERT_TRUE(waitFor([] { return logCount("stopIOService") >= 1; }, 8000));
    spin(1000);
    EXPECT_EQ(w.promptOpenings, 1) << "prompted again after the time-out";

    // The about box's check announces the held answer at once: still no prompt.
    showAboutBox();
    AboutDialog* about = nullptr;
    ASSERT_TRUE(waitFor([&] { return (about = visibleWindow<AboutDialog>()) != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return shows(about, "Latest version 1.2 of Vorla has been detected"); }));
    spin(500);
    EXPECT_EQ(w.promptOpenings, 1) << "prompted again for the cancelled version";
    EXPECT_EQ(openedAddresses(), "");
}

// ---- the about box's own check --------------------------------------------

TEST(About, WithTheServerPortClosedTheAboutBoxSaysTheServerIsNotAvailable)
{
    showAboutBox();
    AboutDialog* about = nullptr;
    ASSERT_TRUE(waitFor([&] { return (about = visibleWindow<AboutDialog>()) != nullptr; }));
    auto* busy = about->findChild<GifLabel*>();
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(about->state(), AboutDialog::Checking);
    EXPECT_TRUE(busy->isVisible());
    EXPECT_TRUE(shows(about, "Checking for updates..."));
    const int angle = busy->angle();
    spin(120);
    EXPECT_NE(busy->angle(), angle) << "the busy picture does not turn";

    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(waitFor([&] { return shows(about, "Update server not available."); }, 9000));
    // The clock starts after the box has appeared and after the 120 ms spin, so it measures less
    // than the full wait; the lower bound of 4000 ms must stay under the time-out by that much.
    EXPECT_GE(t.elapsed(), 4000) << "shown before the request was given up";
    EXPECT_EQ(about->state(), AboutDialog::NoInformation);
    EXPECT_FALSE(busy->isVisible());
    EXPECT_FALSE(busy->isRunning());
}

TEST(About, ReopenedItChecksAgainAndShowsTheNewerVersionASecondAfterTheAnswer)
{
    // The service and the changed host have to be in place before the box is reopened, since
    // reopening is what starts the new check. The box itself is the one left open by the previous
    // test.
    server() = std::make_unique<UpdateServer>(kLateHost, httpReply(kNewerReply));
    REQUIRE_SERVER();
    qputenv("VORLA_UPDATE_HOST", kLateHost);
    AboutDialog* about = visibleWindow<AboutDialog>();
    ASSERT_NE(about, nullptr);
    about->close();
    ASSERT_TRUE(waitFor([&] { return !about->isVisible(); }));

    showAboutBox();
    ASSERT_TRUE(waitFor([&] { return about->isVisible(); }));
    EXPECT_EQ(visibleWindow<AboutDialog>(), about) << "the about box is kept";
    EXPECT_TRUE(shows(about, "Checking for updates..."));
    // The server is new, so exactly one request shows that the reopened box checked once and at
    // the new address.
    ASSERT_TRUE(waitFor([&] { return server()->requests() == 1; }));
    ASSERT_TRUE(waitFor([&] { return shows(about, "Latest version 1.2 of Vorla has been detected"); }));
    EXPECT_FALSE(shows(about, "Checking for updates..."));
    EXPECT_EQ(visibleWindowCount<UpdateDialog>(), 0) << "automatic updates are off: no prompt";
}

int main(int argc, char** argv)
{
    sinceStart().start();
    std::string scenario;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--scenario=", 11) == 0)
            scenario = argv[i] + 11;
    }
    QMap<QString, QVariant> stored{{"firstrunapp", false}};
    const char* host = kClosedHost;
    // The prompt is held open past the check's time-out, which announces again.
    std::function<void()> started = [] { watcher() = std::make_unique<Watcher>(6500); };
    if (scenario == "Newer") {
        host = kNewerHost;
        server() = std::make_unique<UpdateServer>(host, httpReply(kNewerReply));
    } else if (scenario == "File") {
        host = kFileHost;
        server() = std::make_unique<UpdateServer>(
            host, httpReply("info=1.2\nurl=file:///etc/passwd\ninterval=0\n"));
        // An about box opened meanwhile announces the held answer once more.
        started = [] {
            watcher() = std::make_unique<Watcher>(6500);
            watcher()->whilePromptOpen = [] { showAboutBox(); };
        };
    } else if (scenario == "Notes") {
        host = kNotesHost;
        notesWatch() = std::make_unique<hostilenotes::Watch>();
        std::string notes = "<b>Faster</b> captures.";
        for (const auto& source : notesWatch()->sources())
            notes += "<img src=\"" + source.url + "\"><span style=\"background-image:url(" + source.url +
                     ")\">" + source.name + "</span>";
        server() = std::make_unique<UpdateServer>(
            host, httpReply("info=1.2\nurl=http://127.0.0.9/dl\ninterval=600\ncontent=" + notes +
                            "\ncontent_zh_CN=" + notes + "\n"));
        started = [] { watcher() = std::make_unique<Watcher>(2500); };
    } else if (scenario == "Cancel") {
        host = kCancelHost;
        server() = std::make_unique<UpdateServer>(host, httpReply("info=1.2\nurl=http://127.0.0.9/dl\n"));
        // Cancelled once the splash has surely gone, before the time-out.
        started = [] { watcher() = std::make_unique<Watcher>(2000, QStringLiteral("Cancel")); };
    } else if (scenario == "About") {
        stored["autoupdate"] = false;
        started = {};
    } else {
        std::fprintf(stderr, "usage: %s --scenario=Newer|File|About|Notes|Cancel [gtest options]\n", argv[0]);
        return 2;
    }
    qputenv("VORLA_UPDATE_HOST", host);
    ::testing::GTEST_FLAG(filter) = scenario + ".*";
    const int rc = runWithScreenService(argc, argv, stored, started);
    watcher().reset();
    server().reset();
    notesWatch().reset();
    return rc;
}
