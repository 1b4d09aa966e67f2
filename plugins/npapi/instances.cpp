#include "plugins/npapi/instances.h"

#include "plugins/npapi/npn.h"

#include <pthread.h>

#include <cassert>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace npapi {

namespace {

struct Hook {
    HookId id;
    Stage stage;
    std::function<void()> run;
};

struct Instance {
    Generation generation;
    std::vector<Hook> hooks;  // in the order added
};

// Locked because posts ask it from any thread; hooks always run outside
// the lock, since they call the browser and may add or remove hooks.
struct Registry {
    std::mutex lock;
    std::map<NPP, Instance> live;
    Generation nextGeneration = 1;
    HookId nextHook = 1;
    bool shutDown = false;
};

Registry& registry()
{
    static Registry* const r = new Registry;  // outlives every static user
    return *r;
}

pthread_t s_mainThread;
bool s_mainThreadKnown = false;
void (*s_threadFaultLog)(const char*) = nullptr;

// Takes out the next hook of `npp` to run (lowest stage, then oldest), or
// none; false when `npp` has none left or lives no more as `generation`.
bool takeNextHook(NPP npp, Generation generation, Hook& out)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.live.find(npp);
    if (it == r.live.end() || it->second.generation != generation || it->second.hooks.empty())
        return false;
    std::vector<Hook>& hooks = it->second.hooks;
    auto next = hooks.begin();
    for (auto h = hooks.begin(); h != hooks.end(); ++h) {
        if (h->stage < next->stage)
            next = h;
    }
    out = std::move(*next);
    hooks.erase(next);
    return true;
}

// One post on its way to the main thread.
struct Posted {
    InstanceRef instance;
    std::function<void()> call;
    std::function<void()> dropped;
};

void runPosted(void* data)
{
    std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        if (r.shutDown)
            return;
    }
    if (posted->instance.live())
        posted->call();
    else if (posted->dropped)
        posted->dropped();
}

}  // namespace

void setMainThread()
{
    s_mainThread = pthread_self();
    s_mainThreadKnown = true;
}

bool onMainThread()
{
    return !s_mainThreadKnown || pthread_equal(pthread_self(), s_mainThread);
}

void requireMainThread(const char* function)
{
    if (onMainThread())
        return;
    if (s_threadFaultLog)
        s_threadFaultLog(function);
    else
        std::fprintf(stderr, "%s called off the browser's main thread\n", function);
    assert(!"a browser function called off the main thread");
}

void setThreadFaultLog(void (*log)(const char*))
{
    s_threadFaultLog = log;
}

InstanceRef InstanceRef::of(NPP npp)
{
    return InstanceRef{npp, generationOf(npp)};
}

bool InstanceRef::live() const
{
    return isLive(npp, generation);
}

Generation beginInstance(NPP npp)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.shutDown = false;
    const Generation generation = r.nextGeneration++;
    // A plain insert: the piecewise form would leave a symbol of the
    // standard library in the plug-in's dynamic table.
    r.live.erase(npp);
    r.live.insert(std::make_pair(npp, Instance{generation, {}}));
    return generation;
}

void endInstance(NPP npp)
{
    const Generation generation = generationOf(npp);
    if (generation == 0)
        return;
    Hook hook;
    while (takeNextHook(npp, generation, hook)) {
        // Called from NPP_Destroy: nothing may reach the browser's frames,
        // and the later hooks still run.
        try {
            hook.run();
        } catch (...) {
            std::fputs("plug-in: an instance's shutdown hook failed\n", stderr);
        }
        hook.run = nullptr;  // what it holds goes now, not with the next one
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.live.find(npp);
    if (it != r.live.end() && it->second.generation == generation)
        r.live.erase(it);
}

void endAllInstances()
{
    std::vector<NPP> instances;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        for (const auto& entry : r.live)
            instances.push_back(entry.first);
    }
    for (NPP npp : instances)
        endInstance(npp);
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.live.clear();
    r.shutDown = true;
}

Generation generationOf(NPP npp)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.live.find(npp);
    return it == r.live.end() ? 0 : it->second.generation;
}

bool isLive(NPP npp, Generation generation)
{
    return generation != 0 && generationOf(npp) == generation;
}

HookId addShutdownHook(NPP npp, Stage stage, std::function<void()> hook)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.live.find(npp);
    if (it == r.live.end())
        return 0;
    const HookId id = r.nextHook++;
    it->second.hooks.push_back(Hook{id, stage, std::move(hook)});
    return id;
}

void removeShutdownHook(HookId id)
{
    if (id == 0)
        return;
    std::function<void()> removed;  // destroyed outside the lock
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (auto& entry : r.live) {
        std::vector<Hook>& hooks = entry.second.hooks;
        for (auto h = hooks.begin(); h != hooks.end(); ++h) {
            if (h->id == id) {
                removed = std::move(h->run);
                hooks.erase(h);
                return;
            }
        }
    }
}

void post(InstanceRef instance, std::function<void()> call, std::function<void()> dropped)
{
    auto posted = std::make_unique<Posted>(Posted{instance, std::move(call), std::move(dropped)});
    NPN_PluginThreadAsyncCall_mac(runPosted, posted.release());
}

}  // namespace npapi
