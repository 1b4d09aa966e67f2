// The built libhvzun.so in the test browser, as hostile pages and servers
// drive it: the process's peak resident memory (VmHWM, which starts anew at
// exec) under two attacks, each in a fresh child process, against a child
// that loads the same plug-in, makes the same instance and server and runs
// the same loop but uploads nothing. Rounds alternate which child runs
// first; the figures are the median of the rounds' differences, with their
// minimum and maximum, and the load average.
//
//  progress: "BreakSize" 1, an 8 MiB file to a loopback block server that
//            answers every block, the browser's loop delivering every event
//            (a progress event per byte sent, each hand-off a full record).
//  stuck:    30 "UploadFile" calls with "BlockSize" 64 MiB to a loopback
//            server that accepts and never reads, held a few seconds, then
//            each released with "ReleaseLocal"; and the same ended instead
//            by NPP_Destroy with all 30 in flight, which is timed.
//
// The progress attack alone takes about 40 s (8 Mi one-byte sends), so one
// round of each is the default; the whole run stays under a minute.
//
//   hvzun_attack_bench [rounds (1)]
//   hvzun_attack_bench --child idle|progress|stuck-release|stuck-destroy
//       (one child: prints its peak RSS in KiB, a time of its own in ms and
//       the events its page received)
#include "tests/npapi/host.h"
#include "tests/support/process.h"

#include "bench_common.h"
#include "blockserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nphost::int32Variant;
using nphost::stringVariant;

constexpr int32_t kEventUploadEnd = 3;
constexpr uint64_t kProgressFileBytes = 8u << 20;
constexpr int kStuckUploads = 30;
constexpr int32_t kStuckBlock = 64 << 20;
// Two blocks, so that every upload that gets its turn fills both buffers
// (the one being sent and the one read ahead).
constexpr uint64_t kStuckFileBytes = 2ull * kStuckBlock;
constexpr int kHoldMs = 3000;
constexpr long kBudgetKiB = 256 * 1024;  // the plug-in's block budget
const char kKey[] = "0a1b2c3d4e5f";
const char kIndex[] = "/zun/files/7";

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string progressFile()
{
    return zunbench::benchDir() + "/hvzun_attack_bench_8mib.bin";
}

std::string stuckFile()
{
    return zunbench::benchDir() + "/hvzun_attack_bench_128mib.bin";
}

NPVariant text(const std::string& s)
{
    NPVariant v;
    STRINGN_TO_NPVARIANT(s.data(), static_cast<uint32_t>(s.size()), v);
    return v;
}

// The browser with the plug-in started and one instance whose "OnEvent"
// keeps only the last event's type and byte count. The host's own books
// (every browser call's name, every callback's arguments) are emptied as
// the loop runs, so that what grows is the plug-in's.
class AttackPage {
public:
    AttackPage() : m_library(nphost::bundledPlugin("hvzun.plugin", "libhvzun.so"))
    {
        m_host.restrictOffMainThread({"NPN_MemAlloc", "NPN_MemFree"});
        if (!m_library.loaded() || m_library.start(m_host) != NPERR_NO_ERROR) {
            std::fprintf(stderr, "cannot load the plug-in: %s\n", m_library.error().c_str());
            return;
        }
        m_instance = std::make_unique<nphost::PluginInstance>(m_library, "application/hvzun");
        m_object = m_instance->scriptableObject();
        m_onEvent = m_host.createPageCallback();
        m_onEvent->onCall = [this] { onEvent(); };
        if (m_object && !m_host.setProperty(m_object, "OnEvent", nphost::objectVariant(m_onEvent)))
            m_object = nullptr;
    }
    ~AttackPage()
    {
        if (m_object)
            m_host.release(m_object);
        if (m_instance)
            m_instance->destroy();
        m_host.release(m_onEvent);
    }
    AttackPage(const AttackPage&) = delete;
    AttackPage& operator=(const AttackPage&) = delete;

    bool ready() const { return m_object != nullptr; }
    nphost::BrowserHost& host() { return m_host; }

    bool set(const char* property, int32_t value)
    {
        return m_host.setProperty(m_object, property, int32Variant(value));
    }
    int32_t callInt(const char* method, const std::vector<NPVariant>& args)
    {
        NPVariant r;
        if (!m_host.invoke(m_object, method, args, &r))
            return -12345;
        const int32_t value = r.type == NPVariantType_Int32 ? r.value.intValue : -12345;
        m_host.releaseVariant(&r);
        return value;
    }
    int32_t upload(const fakeservice::BlockServer& server, const std::string& path)
    {
        return callInt("UploadFile", {text(server.host()), int32Variant(server.port()),
                                      stringVariant(kKey), stringVariant("00ff"),
                                      stringVariant(kIndex), text(path), nphost::nullVariant()});
    }
    // Runs the browser's loop until `done` or the time-out.
    bool runUntil(const std::function<bool()>& done, int timeoutMs)
    {
        return m_host.runUntil(
            [&] {
                m_host.clearCalls();
                return done();
            },
            timeoutMs);
    }
    void runFor(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        runUntil([&] { return Clock::now() >= end; }, ms + 1000);
    }
    // NPP_Destroy with the page's reference still held, as a browser that
    // frees it itself; answers the milliseconds it took.
    double destroyHolding()
    {
        const Clock::time_point start = Clock::now();
        m_instance->destroy();
        const double took = millisecondsSince(start);
        m_host.release(m_object);
        m_object = nullptr;
        m_instance.reset();
        return took;
    }

    long events = 0, finals = 0;
    int32_t lastType = 0, lastError = 0, lastProcessed = 0;

private:
    int32_t intProperty(NPObject* o, const char* name)
    {
        NPVariant v;
        if (!m_host.getProperty(o, name, &v) || v.type != NPVariantType_Int32)
            return -1;
        return v.value.intValue;
    }
    void onEvent()
    {
        const auto& args = m_onEvent->calls.back();
        if (args.size() == 1 && args[0].type == NPVariantType_Object) {
            NPObject* event = args[0].objectValue;
            lastType = intProperty(event, "EventType");
            lastProcessed = intProperty(event, "Processed");
            if (lastType == kEventUploadEnd) {
                lastError = intProperty(event, "ErrorCode");
                ++finals;
            }
        }
        ++events;
        m_onEvent->calls.clear();
    }

    nphost::BrowserHost m_host;
    nphost::PluginLibrary m_library;
    std::unique_ptr<nphost::PluginInstance> m_instance;
    NPObject* m_object = nullptr;
    nphost::PageCallback* m_onEvent = nullptr;
};

// Each child prints "<peak KiB> <figure>" on standard output, the figure
// its own (milliseconds), and answers its exit status.
int idleChild()
{
    AttackPage page;
    fakeservice::BlockServer server(fakeservice::BlockServer::Options{false, false});
    if (!page.ready())
        return 1;
    page.runFor(200);
    std::printf("%ld 0 0\n", zunbench::peakResidentKiB());
    return 0;
}

int progressChild()
{
    AttackPage page;
    fakeservice::BlockServer server(fakeservice::BlockServer::Options{false, false});
    if (!page.ready() || !page.set("BreakSize", 1))
        return 1;
    const Clock::time_point start = Clock::now();
    const int32_t id = page.upload(server, progressFile());
    if (id <= 0)
        return 1;
    if (!page.runUntil([&] { return page.finals > 0; }, 50000)) {
        std::fprintf(stderr,
                     "progress: no final event in 50 s (%ld events, at %d bytes, peak %ld KiB)\n",
                     page.events, page.lastProcessed, zunbench::peakResidentKiB());
        page.callInt("ReleaseLocal", {int32Variant(id)});
        return 1;
    }
    const double took = millisecondsSince(start);
    if (page.lastError != 0 || page.lastProcessed != int32_t(kProgressFileBytes)) {
        std::fprintf(stderr, "progress: upload ended with %d at %d bytes\n", page.lastError,
                     page.lastProcessed);
        return 1;
    }
    std::printf("%ld %.1f %ld\n", zunbench::peakResidentKiB(), took, page.events);
    return 0;
}

// Starts the 30 uploads and holds them; answers false when one was refused.
bool startStuck(AttackPage& page, const fakeservice::BlockServer& server, std::vector<int32_t>& ids)
{
    if (!page.set("BlockSize", kStuckBlock))
        return false;
    for (int i = 0; i < kStuckUploads; ++i) {
        ids.push_back(page.upload(server, stuckFile()));
        if (ids.back() <= 0)
            return false;
    }
    page.runFor(kHoldMs);
    if (page.finals > 0) {
        std::fprintf(stderr, "stuck: an upload ended while held (error %d)\n", page.lastError);
        return false;
    }
    return true;
}

// After the release or the end: the workers end once the server goes.
void endStuck(AttackPage& page, fakeservice::BlockServer& server)
{
    server.stop();
    page.runUntil([&] { return page.host().outstandingAllocations() == 0; }, 5000);
}

int stuckChild(bool destroy)
{
    AttackPage page;
    fakeservice::BlockServer server(fakeservice::BlockServer::Options{false, true});
    std::vector<int32_t> ids;
    if (!page.ready() || !startStuck(page, server, ids))
        return 1;
    double took = 0;
    if (destroy) {
        took = page.destroyHolding();
    } else {
        const Clock::time_point start = Clock::now();
        for (int32_t id : ids) {
            if (page.callInt("ReleaseLocal", {int32Variant(id)}) != 0)
                return 1;
        }
        took = millisecondsSince(start);
        page.runFor(300);
    }
    std::printf("%ld %.1f %ld\n", zunbench::peakResidentKiB(), took, page.events);
    std::fflush(stdout);
    endStuck(page, server);
    return 0;
}

int child(const std::string& mode)
{
    if (mode == "idle")
        return idleChild();
    if (mode == "progress")
        return progressChild();
    if (mode == "stuck-release")
        return stuckChild(false);
    if (mode == "stuck-destroy")
        return stuckChild(true);
    return 2;
}

struct ChildResult {
    bool ok = false;
    long peakKiB = 0;
    double ms = 0;
    long events = 0;
};

// Runs this program afresh as one child; its peak and figure.
ChildResult runChild(const char* mode)
{
    ChildResult result;
    int status = -1;
    const std::string out = testsupport::capture({"/proc/self/exe", "--child", mode}, &status);
    result.ok = status == 0 &&
                std::sscanf(out.c_str(), "%ld %lf %ld", &result.peakKiB, &result.ms, &result.events) == 3;
    if (!result.ok)
        std::fprintf(stderr, "child %s failed (status %d)\n", mode, status);
    return result;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
    const char* name;
    const char* mode;
    const char* figure;  // what the child's own figure is
    long goalKiB;
    std::vector<double> peaks, idles, diffs, figures;
};

void printSeries(const Series& s)
{
    const auto [lo, hi] = std::minmax_element(s.diffs.begin(), s.diffs.end());
    std::printf("%s: peak %.0f KiB, no upload %.0f KiB, difference median %.0f KiB (%.1f MiB), "
                "min %.0f, max %.0f over %zu rounds (goal <= %ld KiB); %s median %.1f ms\n",
                s.name, median(s.peaks), median(s.idles), median(s.diffs), median(s.diffs) / 1024,
                *lo, *hi, s.diffs.size(), s.goalKiB, s.figure, median(s.figures));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--child")
        return child(argv[2]);
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 1);
    zunbench::makeFile(progressFile(), kProgressFileBytes);  // exits when it cannot
    zunbench::makeFile(stuckFile(), kStuckFileBytes);

    // Default blocks are 1 MiB: two of them, plus room for the loop and
    // the server's reads.
    Series series[] = {
        {"progress (BreakSize 1, 8 MiB, events delivered)", "progress", "upload",
         2 * 1024 + 8 * 1024, {}, {}, {}, {}},
        {"stuck, released (30 x BlockSize 64 MiB, server never reads)", "stuck-release",
         "30 ReleaseLocal", kBudgetKiB + 32 * 1024, {}, {}, {}, {}},
        {"stuck, NPP_Destroy (30 x BlockSize 64 MiB, server never reads)", "stuck-destroy",
         "NPP_Destroy", kBudgetKiB + 32 * 1024, {}, {}, {}, {}},
    };
    std::printf("peak resident memory of the built plug-in under attack, each child fresh; load "
                "average before: %s\n",
                zunbench::loadAverage().c_str());
    const Clock::time_point start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (Series& s : series) {
            const bool idleFirst = round % 2 == 0;
            ChildResult idle, attack;
            if (idleFirst)
                idle = runChild("idle");
            attack = runChild(s.mode);
            if (!idleFirst)
                idle = runChild("idle");
            if (!idle.ok || !attack.ok)
                return 1;
            s.peaks.push_back(double(attack.peakKiB));
            s.idles.push_back(double(idle.peakKiB));
            s.diffs.push_back(double(attack.peakKiB - idle.peakKiB));
            s.figures.push_back(attack.ms);
            std::printf("  round %d (%s first) %s: peak %ld KiB, no upload %ld KiB, difference "
                        "%ld KiB; %s %.1f ms; %ld events delivered\n",
                        round + 1, idleFirst ? "idle" : "attack", s.mode, attack.peakKiB,
                        idle.peakKiB, attack.peakKiB - idle.peakKiB, s.figure, attack.ms,
                        attack.events);
            std::fflush(stdout);
        }
    }
    for (const Series& s : series)
        printSeries(s);
    std::printf("%d rounds in %.1f s; load average after: %s\n", rounds,
                millisecondsSince(start) / 1000, zunbench::loadAverage().c_str());
    return 0;
}
