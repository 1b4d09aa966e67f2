// The mail-page plug-in's clipboard calls against hostile clipboard owners,
// on the browser's main thread as a page makes them: "IsClipBoardImage" and
// "SaveClipBoardBmpToFile", each beside xclip asking the same owner for its
// target list (xclip -o -t TARGETS). Needs an X server ($DISPLAY) and xclip;
// bench/parlen/run_clipboard_bench.sh starts a private one.
//
// For each owner the calls run first and warm, alternating with xclip; the
// times and the median of the pairwise ratios are printed.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <vector>

#include "bench/parlen/bench_page.h"
#include "tests/platform/plugin/hostileowner.h"

extern char** environ;

namespace {

using cliptest::HostileOwner;
using parlenbench::Clock;
using parlenbench::median;
using parlenbench::seconds;
using parlenbench::timed;

// xclip asking for the owner's targets, output dropped; killed after 120 s.
double xclipTargets()
{
    const auto start = Clock::now();
    char* argv[] = {const_cast<char*>("xclip"), const_cast<char*>("-selection"), const_cast<char*>("clipboard"),
                    const_cast<char*>("-o"), const_cast<char*>("-t"), const_cast<char*>("TARGETS"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xclip", &actions, nullptr, argv, environ) != 0)
        return -1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (seconds(start) > 120) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(1000);
    }
    return seconds(start);
}

}  // namespace

int main()
{
    parlenbench::BenchPage page;
    nphost::BrowserHost& host = page.host;
    NPObject* main = page.main;
    NPVariant made;
    if (!main || !host.invoke(main, "CreateScreenCapture", {}, &made))
        return 1;
    NPObject* capture = made.value.objectValue;

    auto isImage = [&]() {
        NPVariant r;
        host.getProperty(capture, "IsClipBoardImage", &r);
        host.releaseVariant(&r);
    };
    auto save = [&]() {
        NPVariant r;
        host.invoke(capture, "SaveClipBoardBmpToFile", {}, &r);
        host.releaseVariant(&r);
    };

    const struct {
        const char* name;
        HostileOwner::Mode mode;
    } owners[] = {
        {"80000 targets", HostileOwner::Mode::ManyTargets},
        {"endless INCR pieces", HostileOwner::Mode::EndlessIncr},
        {"INCR piece every 0.9 s", HostileOwner::Mode::DripIncr},
    };
    for (const auto& o : owners) {
        HostileOwner owner(o.mode, 80000, 10);
        usleep(200000);
        std::vector<double> ratios;
        for (int run = 0; run < 3; ++run) {
            const double a = timed(isImage);
            const double s = timed(save);
            const double x = xclipTargets();
            ratios.push_back((a + s) / x);
            std::printf("%-24s %s run: IsClipBoardImage %.3f s, SaveClipBoardBmpToFile %.3f s, xclip TARGETS %.3f s\n",
                        o.name, run == 0 ? "first" : "warm ", a, s, x);
        }
        std::printf("%-24s median ratio (both calls / xclip): %.2f\n", o.name, median(ratios));
    }
    host.release(capture);
    host.release(main);
    return 0;
}
