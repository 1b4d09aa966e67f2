#include "npzun/zunReaper.h"

#include "npzun/zunlog.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

namespace {

std::atomic<size_t> s_running{0};

}  // namespace

void ZunReapOffMainThread(std::function<void()> job)
{
    if (!job)
        return;
    // Shared, so the work is still here when no thread can be made for it.
    auto work = std::make_shared<std::function<void()>>(std::move(job));
    ++s_running;
    try {
        std::thread([work]() {
            (*work)();
            *work = nullptr;  // what it held goes before it counts as ended
            --s_running;
        }).detach();
        return;
    } catch (const std::system_error&) {
        PR_LOG(s_pluginlogm, PR_LOG_ERROR, ("ZunReapOffMainThread(), no thread: reaped here\n"));
    }
    (*work)();
    *work = nullptr;
    --s_running;
}

size_t ZunReapersRunning()
{
    return s_running.load();
}
