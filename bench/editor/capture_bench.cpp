// The capture benchmark, measured from outside the programs as a user sees
// them: XTest keys and clicks in, the X server's pixels and the save
// folder's inotify events out. On the display in DISPLAY
// (run_capture_bench.sh starts private 3840x2160 and 1280x1024 Xvfbs):
//  - hot key -> darkened overlay on screen, warm and first capture after
//    start, Vorla against overlay_reference (grab, one fillRect, show);
//  - the same after both have been idle for longer than any keep-alive
//    (65 s), the case people meet most: a capture minutes after the last;
//    the order of the two alternates from pair to pair;
//  - plug-in mode, exec -> overlay, against the reference started the same way;
//  - whole-screen save, double-click -> PNG closed, on three desktop
//    pictures, time and size against Qt's default QImage::save of the
//    same pixels;
//  - Vorla's resident memory before and after a capture, each taken once
//    the tray has settled (it keeps a capture's memory for a few seconds,
//    for the next one, then lets it go): its size while idle; and just
//    before each capture after the idle gap.
// Runs alternate between the programs; each line prints the medians, the
// median of the pairwise ratios with their least and greatest, and the
// load average. With --baseline an older Vorla runs side by side too. It
// prints; it never fails on a figure.
//   capture_bench --vorla PATH --reference PATH [--baseline PATH] [--runs N]
//                 [--idle-pairs N] [--only first,warm,idle,save,plugin]
//                 (some parts only; all by default)
#include "desktoppictures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The tray's memory is read once it is idle again after a capture.
constexpr unsigned long kSettleMs = 4000;
// Longer than anything either program keeps for a next capture.
constexpr unsigned long kIdleGapMs = 65000;
double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void printLoad(const char* when)
{
    double load[3] = {-1, -1, -1};
    getloadavg(load, 3);
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
    std::fflush(stdout);
}

// The X side: keys, clicks and pixels over the toolkit's xcb connection.
class XDisplay {
public:
    XDisplay()
    {
        m_conn = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        m_symbols = xcb_key_symbols_alloc(m_conn);
    }
    ~XDisplay() { xcb_key_symbols_free(m_symbols); }

    xcb_keycode_t code(xcb_keysym_t sym)
    {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, sym);
        const xcb_keycode_t c = codes ? codes[0] : 0;
        free(codes);
        return c;
    }
    void fake(std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0)
    {
        xcb_test_fake_input(m_conn, type, detail, XCB_CURRENT_TIME, m_root, std::int16_t(x),
                            std::int16_t(y), 0);
    }
    void sync() { free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)); }
    // Super+Ctrl+<key>
    void hotKey(xcb_keysym_t key)
    {
        const xcb_keycode_t ctrl = code(XK_Control_L), super = code(XK_Super_L), k = code(key);
        fake(XCB_KEY_PRESS, ctrl);
        fake(XCB_KEY_PRESS, super);
        fake(XCB_KEY_PRESS, k);
        fake(XCB_KEY_RELEASE, k);
        fake(XCB_KEY_RELEASE, super);
        fake(XCB_KEY_RELEASE, ctrl);
        sync();
    }
    void key(xcb_keysym_t sym)
    {
        fake(XCB_KEY_PRESS, code(sym));
        fake(XCB_KEY_RELEASE, code(sym));
        sync();
    }
    void moveTo(int x, int y)
    {
        fake(XCB_MOTION_NOTIFY, 0, x, y);
        sync();
    }
    void button(bool down)
    {
        fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1);
        sync();
    }
    QRgb pixel(int x, int y)
    {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            m_conn, xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, std::int16_t(x),
                                  std::int16_t(y), 1, 1, ~0u),
            nullptr);
        QRgb p = 0;
        if (reply && xcb_get_image_data_length(reply) >= 4) {
            const std::uint8_t* d = xcb_get_image_data(reply);
            p = qRgb(d[2], d[1], d[0]);
        }
        free(reply);
        return p;
    }
private:
    xcb_connection_t* m_conn;
    xcb_window_t m_root;
    xcb_key_symbols_t* m_symbols;
};

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(300);
    }
    return true;
}

// The desktop: a picture in a window of the desktop type, which the window
// list leaves out, so a click on it chooses the whole screen.
class Desktop : public QWidget {
public:
    Desktop()
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_X11NetWmWindowTypeDesktop);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void showPicture(const QImage& image, XDisplay& display)
    {
        m_image = image;
        setGeometry(QRect(QPoint(0, 0), image.size()));
        show();
        lower();
        update();
        pickProbes();
        waitFor([&] { return onScreen(display); }, 5000);
    }
    bool onScreen(XDisplay& display)
    {
        for (const QPoint& p : m_probes) {
            if (display.pixel(p.x(), p.y()) != (m_image.pixel(p) | 0xff000000))
                return false;
        }
        return true;
    }
    // Darkened (or the half-dimmed whole-screen preview) at every probe.
    bool darkened(XDisplay& display)
    {
        for (const QPoint& p : m_probes) {
            const QRgb shown = display.pixel(p.x(), p.y()), was = m_image.pixel(p);
            if (qRed(shown) > qRed(was) * 0.85 || qGreen(shown) > qGreen(was) * 0.85 ||
                qBlue(shown) > qBlue(was) * 0.85)
                return false;
        }
        return true;
    }
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter(this).drawImage(event->rect(), m_image, event->rect());
    }

private:
    // Bright points spread over the screen, where darkening shows.
    void pickProbes()
    {
        m_probes.clear();
        const int w = m_image.width(), h = m_image.height();
        for (QPoint guess : {QPoint(w / 3, h / 3), QPoint(2 * w / 3, 2 * h / 3), QPoint(w / 2, h / 5)}) {
            for (int step = 0; step < 4000; ++step) {
                const QPoint p((guess.x() + step * 37) % w, (guess.y() + step * 17) % h);
                const QRgb c = m_image.pixel(p);
                if (std::min({qRed(c), qGreen(c), qBlue(c)}) >= 90) {
                    m_probes.push_back(p);
                    break;
                }
            }
        }
    }
    QImage m_image;
    std::vector<QPoint> m_probes;
};

struct Program {
    std::string name;
    QString path;
    QStringList args;
    xcb_keysym_t key;     // its hot key Super+Ctrl+<key>
    bool vorla;
    QString home;         // a home, config and runtime folder of its own
    QString saves;
    std::unique_ptr<QProcess> process;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("QT_QPA_PLATFORM", "xcb");
        return env;
    }
    void prepare(const QString& folder, const QString& hotkey)
    {
        home = folder;
        saves = folder + "/saves";
        QDir().mkpath(saves);
        QDir().mkpath(home + "/run");
        QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(home + "/.config/halvane");
        QFile conf(home + "/.config/halvane/Halvane Screen Capture.conf");
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("[General]\nfirstrunapp=false\nautoupdate=false\nautostart=false\n"
                                  "autosavepath=%1\nautosavetoclipboard=true\nplaysound=false\nhotkey=%2\n")
                       .arg(saves, hotkey)
                       .toUtf8());
    }
    QString logPath() const { return home + "/.local/share/Vorla/log/Vorla.log"; }
    // Started and holding its hot key. Vorla says so in its log, the
    // reference on its standard output. (Probing the key with a grab of our
    // own would race the program's grab: a key held by someone else at that
    // moment is refused to it for good, and every later run is lost.)
    bool start(const QStringList& extra = {})
    {
        const qint64 logStart = QFileInfo(logPath()).size();
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(path, args + extra);
        if (!process->waitForStarted(5000)) {
            std::fprintf(stderr, "%s: does not start\n", name.c_str());
            return false;
        }
        if (!extra.isEmpty())
            return true;
        QByteArray word;
        const bool answered = waitFor(
            [&] {
                word = vorla ? hotKeyWord(logStart) : process->readAllStandardOutput();
                return !word.isEmpty() || process->state() != QProcess::Running;
            },
            10000);
        if (!answered || !word.startsWith("ready")) {
            std::fprintf(stderr, "%s: not ready: %s\n", name.c_str(),
                         answered ? word.trimmed().constData() : "no word in 10 s");
            return false;
        }
        QThread::msleep(300);  // past the start-up timers
        return true;
    }
    // "ready" once the log of this start says the hot key is grabbed, the
    // log line itself when it was refused, empty while neither.
    QByteArray hotKeyWord(qint64 from) const
    {
        QFile log(logPath());
        if (!log.open(QIODevice::ReadOnly) || !log.seek(from))
            return {};
        for (const QByteArray& line : log.readAll().split('\n')) {
            if (line.contains("X11HotkeyPort::registerHotkey"))
                return line.endsWith(" grabbed") ? "ready" : line;
        }
        return {};
    }
    void stop()
    {
        if (!process)
            return;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
        process.reset();
    }
    long rssKb() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process ? process->processId() : 0));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').front().toLong();
        }
        return -1;
    }
};

// Hot key to the first darkened frame; the overlay is closed with Esc.
double overlayOnce(Program& p, XDisplay& display, Desktop& desktop)
{
    const auto t0 = Clock::now();
    display.hotKey(p.key);
    const bool shown = waitFor([&] { return desktop.darkened(display); }, 10000);
    const double ms = msSince(t0);
    QThread::msleep(150);
    display.key(XK_Escape);
    waitFor([&] { return desktop.onScreen(display); }, 5000);
    QThread::msleep(100);
    return shown ? ms : -1;
}

// A failed run is -1: it counts in no median and no pair, and each line
// says how many runs of either side failed.
std::vector<double> valid(const std::vector<double>& v)
{
    std::vector<double> out;
    std::copy_if(v.begin(), v.end(), std::back_inserter(out), [](double x) { return x > 0; });
    return out;
}

struct Table {
    std::map<std::string, std::vector<double>> times;
    void print(const char* what, const std::string& ref, const std::vector<std::string>& names) const
    {
        for (const std::string& n : names) {
            if (n == ref || !times.count(n))
                continue;
            const std::vector<double>& a = times.at(n);
            const std::vector<double>& b = times.at(ref);
            std::vector<double> ratios;
            for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
                if (a[i] > 0 && b[i] > 0)
                    ratios.push_back(a[i] / b[i]);
            }
            const std::size_t failed = (a.size() - valid(a).size()) + (b.size() - valid(b).size());
            const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
            std::printf("%-44s %-9s %8.1f ms  %-9s %8.1f ms  ratio %.2f [%.2f-%.2f]  (%zu pairs", what,
                        n.c_str(), median(valid(a)), ref.c_str(), median(valid(b)), median(ratios),
                        ratios.empty() ? 0 : *least, ratios.empty() ? 0 : *most, ratios.size());
            std::printf(failed ? ", %zu runs FAILED)\n" : ")\n", failed);
        }
        std::fflush(stdout);
    }
};

class SaveWatch {
public:
    explicit SaveWatch(const QString& folder)
    {
        m_fd = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(m_fd, folder.toLocal8Bit().constData(), IN_CLOSE_WRITE);
    }
    ~SaveWatch() { close(m_fd); }
    bool waitClosed(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        while (read(m_fd, buffer, sizeof buffer) > 0) {
        }
        return true;
    }

private:
    int m_fd;
};

// One whole-screen save: overlay, a click on the desktop (the whole
// screen), a double-click; from its second press to the file closed.
double saveOnce(Program& p, XDisplay& display, Desktop& desktop, qint64* size)
{
    display.hotKey(p.key);
    if (!waitFor([&] { return desktop.darkened(display); }, 10000))
        return -1;
    QThread::msleep(200);
    const QPoint at(desktop.width() / 2, desktop.height() / 2);
    display.moveTo(at.x(), at.y());
    display.button(true);
    display.button(false);
    QThread::msleep(600);  // no double-click with the choosing click
    QCoreApplication::processEvents();
    const QStringList before = QDir(p.saves).entryList(QDir::Files);
    SaveWatch watch(p.saves);
    display.button(true);
    display.button(false);
    const auto t0 = Clock::now();
    display.button(true);
    display.button(false);
    const bool saved = watch.waitClosed(20000);
    const double ms = msSince(t0);
    waitFor([&] { return desktop.onScreen(display); }, 5000);
    QThread::msleep(200);
    for (const QString& f : QDir(p.saves).entryList(QDir::Files)) {
        if (!before.contains(f)) {
            *size = QFileInfo(p.saves + "/" + f).size();
            QFile::remove(p.saves + "/" + f);
        }
    }
    return saved ? ms : -1;
}

double qtSaveOnce(const QImage& image, const QString& folder, qint64* size)
{
    const QString path = folder + "/qt.png";
    const auto t0 = Clock::now();
    image.save(path, "png");
    const double ms = msSince(t0);
    *size = QFileInfo(path).size();
    QFile::remove(path);
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString vorla, baseline, reference;
    int runs = 7;
    // Even, so that each side goes first after the gap as often.
    int idlePairs = 6;
    QStringList parts{"first", "warm", "idle", "save", "plugin"};
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option = argv[i];
        if (option == "--vorla")
            vorla = argv[i + 1];
        else if (option == "--baseline")
            baseline = argv[i + 1];
        else if (option == "--reference")
            reference = argv[i + 1];
        else if (option == "--runs")
            runs = std::max(1, atoi(argv[i + 1]));
        else if (option == "--idle-pairs")
            idlePairs = std::max(1, atoi(argv[i + 1]));
        else if (option == "--only")
            parts = QString::fromLocal8Bit(argv[i + 1]).split(',');
    }
    if (vorla.isEmpty() || reference.isEmpty()) {
        std::fprintf(stderr, "capture_bench --vorla PATH --reference PATH [--baseline PATH] [--runs N] "
                             "[--idle-pairs N] [--only first,warm,idle,save,plugin]\n");
        return 2;
    }
    QTemporaryDir work;
    XDisplay display;
    Desktop desktop;
    const QSize size = QGuiApplication::primaryScreen()->geometry().size();
    std::printf("screen %dx%d, %d runs each, alternating\n", size.width(), size.height(), runs);
    printLoad("at the start");
    const std::vector<DesktopPicture> pictures = desktopPictures(size);
    desktop.showPicture(pictures[1].image, display);  // flat with text: bright windows to probe

    std::vector<Program> programs;
    programs.push_back({"vorla", vorla, {}, XK_a, true, {}, {}, {}});
    if (!baseline.isEmpty())
        programs.push_back({"baseline", baseline, {}, XK_c, true, {}, {}, {}});
    programs.push_back({"reference", reference, {}, XK_b, false, {}, {}, {}});
    std::vector<std::string> names;
    for (Program& p : programs) {
        p.prepare(work.filePath(QString::fromStdString(p.name)),
                  p.key == XK_a ? "Meta+Ctrl+A" : "Meta+Ctrl+C");
        names.push_back(p.name);
    }

    // First capture after start: a fresh process each run.
    Table first;
    for (int run = 0; run < runs && parts.contains("first"); ++run) {
        for (Program& p : programs) {
            first.times[p.name].push_back(p.start() ? overlayOnce(p, display, desktop) : -1);
            p.stop();
        }
    }
    if (parts.contains("first"))
        first.print("hot key -> overlay, first capture", "reference", names);

    // Warm: each Vorla in turn stays up beside the reference (two Vorlas at
    // once would be one instance), one capture each before the runs.
    Program& ref = programs.back();
    const bool warmRuns = parts.contains("warm"), saveRuns = parts.contains("save"),
               idleRuns = parts.contains("idle");
    const bool beside = warmRuns || saveRuns || idleRuns;
    if (beside && !ref.start()) {
        std::printf("the reference does not start: no warm or idle runs, no saves\n");
        return 1;
    }
    if (beside)
        overlayOnce(ref, display, desktop);
    Table warm, idle;
    std::map<std::string, Table> saveTimes;
    std::map<std::string, std::map<std::string, std::vector<double>>> saveSizes;
    struct Resident {
        long idle = -1, afterCapture = -1, afterSaves = -1;
        std::vector<double> beforeIdleCapture;
    };
    std::map<std::string, Resident> memory;
    for (Program& p : programs) {
        if (!p.vorla || !beside)
            continue;
        desktop.showPicture(pictures[1].image, display);
        if (!p.start()) {
            std::printf("%s does not start: no warm runs, no saves\n", p.name.c_str());
            p.stop();
            continue;
        }
        memory[p.name].idle = p.rssKb();
        overlayOnce(p, display, desktop);
        QThread::msleep(kSettleMs);
        memory[p.name].afterCapture = p.rssKb();
        for (int run = 0; run < runs && warmRuns; ++run) {
            warm.times[p.name].push_back(overlayOnce(p, display, desktop));
            warm.times["reference-" + p.name].push_back(overlayOnce(ref, display, desktop));
        }
        // After the idle gap: both have been idle as long, one captures
        // right after the other, the first alternating.
        for (int pair = 0; pair < idlePairs && idleRuns; ++pair) {
            QThread::msleep(kIdleGapMs);
            QCoreApplication::processEvents();
            memory[p.name].beforeIdleCapture.push_back(double(p.rssKb()));
            const bool vorlaFirst = pair % 2 == 0;
            const double a = overlayOnce(vorlaFirst ? p : ref, display, desktop);
            const double b = overlayOnce(vorlaFirst ? ref : p, display, desktop);
            idle.times[p.name].push_back(vorlaFirst ? a : b);
            idle.times["reference-" + p.name].push_back(vorlaFirst ? b : a);
            std::printf("idle pair %d: %s %.1f ms, reference %.1f ms\n", pair + 1, p.name.c_str(),
                        vorlaFirst ? a : b, vorlaFirst ? b : a);
            std::fflush(stdout);
        }
        // Saves of the whole screen, against Qt's default save of the same pixels.
        for (const DesktopPicture& picture : pictures) {
            if (!saveRuns)
                break;
            desktop.showPicture(picture.image, display);
            const QImage grabbed = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            Table& times = saveTimes[picture.name.toStdString()];
            auto& sizes = saveSizes[picture.name.toStdString()];
            for (int run = 0; run < std::max(3, runs / 2); ++run) {
                qint64 bytes = 0;
                times.times[p.name].push_back(saveOnce(p, display, desktop, &bytes));
                sizes[p.name].push_back(double(bytes));
                times.times["qt-save-" + p.name].push_back(qtSaveOnce(grabbed, work.path(), &bytes));
                sizes["qt-save"].push_back(double(bytes));
            }
        }
        if (saveRuns) {
            QThread::msleep(kSettleMs);
            QCoreApplication::processEvents();
            memory[p.name].afterSaves = p.rssKb();
        }
        p.stop();
    }
    ref.stop();
    for (const std::string& n : names) {
        if (warm.times.count(n)) {
            Table pair;
            pair.times[n] = warm.times[n];
            pair.times["reference"] = warm.times["reference-" + n];
            pair.print("hot key -> overlay, warm", "reference", {n});
        }
        if (idle.times.count(n)) {
            Table pair;
            pair.times[n] = idle.times[n];
            pair.times["reference"] = idle.times["reference-" + n];
            pair.print("hot key -> overlay, after 65 s idle", "reference", {n});
        }
    }
    for (const DesktopPicture& picture : pictures) {
        const std::string key = picture.name.toStdString();
        for (const std::string& n : names) {
            if (!saveTimes[key].times.count(n))
                continue;
            Table pair;
            pair.times[n] = saveTimes[key].times[n];
            pair.times["qt-save"] = saveTimes[key].times["qt-save-" + n];
            pair.print(("save, " + key).c_str(), "qt-save", {n});
            auto& sizes = saveSizes[key];
            std::printf("%-44s %-9s %8.2f MB  qt-save   %8.2f MB  size ratio %.2f\n", "", n.c_str(),
                        median(valid(sizes[n])) / 1e6, median(valid(sizes["qt-save"])) / 1e6,
                        median(valid(sizes[n])) / median(valid(sizes["qt-save"])));
        }
    }
    if (!memory.empty())
        std::printf("(memory after a capture read %.0f s after it, once the tray is idle again)\n",
                    kSettleMs / 1000.0);
    for (auto& [name, rss] : memory) {
        std::printf("resident memory %-9s idle %6.1f MB, after one capture %6.1f MB (+%.1f)", name.c_str(),
                    rss.idle / 1024.0, rss.afterCapture / 1024.0, (rss.afterCapture - rss.idle) / 1024.0);
        if (rss.afterSaves >= 0)
            std::printf(", after the saves %6.1f MB (+%.1f)", rss.afterSaves / 1024.0,
                        (rss.afterSaves - rss.idle) / 1024.0);
        if (!rss.beforeIdleCapture.empty()) {
            const double most =
                *std::max_element(rss.beforeIdleCapture.begin(), rss.beforeIdleCapture.end());
            std::printf(", before the captures after 65 s idle: median %6.1f MB (+%.1f), most +%.1f",
                        median(rss.beforeIdleCapture) / 1024.0,
                        (median(rss.beforeIdleCapture) - rss.idle) / 1024.0, (most - rss.idle) / 1024.0);
        }
        std::printf("\n");
    }
    std::fflush(stdout);

    // Plug-in mode: exec to overlay, against the reference started so.
    desktop.showPicture(pictures[1].image, display);
    Table plugin;
    for (int run = 0; run < runs && parts.contains("plugin"); ++run) {
        for (Program& p : programs) {
            const QStringList extra = p.vorla ? QStringList{"-pluginmode", "capture", "-promptcapture", "0"}
                                              : QStringList{"--now"};
            const auto t0 = Clock::now();
            p.start(extra);
            const bool shown = waitFor([&] { return desktop.darkened(display); }, 10000);
            plugin.times[p.name].push_back(shown ? msSince(t0) : -1);
            QThread::msleep(200);
            display.key(XK_Escape);
            p.process->waitForFinished(5000);
            p.stop();
            waitFor([&] { return desktop.onScreen(display); }, 5000);
        }
    }
    if (parts.contains("plugin"))
        plugin.print("plug-in mode, exec -> overlay", "reference", names);
    printLoad("at the end");
    return 0;
}
