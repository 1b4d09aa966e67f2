// What outlives what in a plug-in: the one registry both plug-ins ask
// whether an instance still lives, the hooks that end an instance's work
// while it still lives, the hand-off to the main thread that drops a call
// whose instance has gone, the token through which other threads reach an
// object that the browser may free, and the check that a browser call runs
// on the main thread.
//
// A browser frees an instance's objects at NPP_Destroy whatever their
// reference counts, and may give a new instance the address of an old one.
// So an instance is known by its address and a generation number that is
// never given twice; everything posted for it carries both.
#ifndef VORLA_NPAPI_INSTANCES_H
#define VORLA_NPAPI_INSTANCES_H

#include "plugins/npapi/npapi.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace npapi {

// --- The main thread ---

// NP_Initialize (saveBrowserFuncs): the calling thread is the browser's
// main thread from now on.
void setMainThread();
// True on the main thread, and while none is known yet.
bool onMainThread();
// At every browser call but the few a browser allows anywhere: off the
// main thread a debug build stops here; a release build logs the function
// through the plug-in's log (setThreadFaultLog) and goes on.
void requireMainThread(const char* function);
// Where a plug-in wants to hear of a browser call off the main thread
// (its own log); standard error until it says.
void setThreadFaultLog(void (*log)(const char* function));

// --- Instances ---

using Generation = uint64_t;  // 0: none

// An instance as it was when something was posted for it.
struct InstanceRef {
    NPP npp = nullptr;
    Generation generation = 0;

    // Main thread: the instance as it is now (generation 0 when not live).
    static InstanceRef of(NPP npp);
    // Any thread: still that instance, not a later one at its address.
    bool live() const;
};

// NPP_New: `npp` lives from now on, with a new generation.
Generation beginInstance(NPP npp);
// NPP_Destroy: runs the instance's hooks, stage by stage and, within a
// stage, in the order they were added, while the instance still lives;
// then the instance is gone and what is still posted for it is dropped.
void endInstance(NPP npp);
// NP_Shutdown of a plug-in that ends what browsers forgot to destroy:
// every instance ends as above, and from now on nothing posted runs.
void endAllInstances();
// The generation of a live instance; 0 when `npp` does not live.
Generation generationOf(NPP npp);
bool isLive(NPP npp, Generation generation);

// --- Shutdown hooks ---

// The order in which an ending instance lets go: first the work that could
// still reach the page (uploads, transfers, captures, pools), then what the
// page sees (an open chooser), last the page's values the plug-in holds.
enum class Stage { StopWork = 0, CloseDialogs = 1, ReleasePageValues = 2 };

using HookId = uint64_t;  // 0: none

// Main thread: `hook` runs once when the live instance `npp` ends. Nothing
// is added (0) when `npp` does not live. A hook may end objects whose
// hooks have not run yet: those are removed and never run.
HookId addShutdownHook(NPP npp, Stage stage, std::function<void()> hook);
// Main thread: a hook that has not run never will. Nothing for 0 or a
// hook that has run.
void removeShutdownHook(HookId id);

// A hook owned by the object whose work it ends: removed with it.
class ShutdownHook {
public:
    ShutdownHook() = default;
    ShutdownHook(NPP npp, Stage stage, std::function<void()> hook)
        : m_id(addShutdownHook(npp, stage, std::move(hook))) {}
    ~ShutdownHook() { removeShutdownHook(m_id); }
    ShutdownHook(const ShutdownHook&) = delete;
    ShutdownHook& operator=(const ShutdownHook&) = delete;

private:
    HookId m_id = 0;
};

// --- The hand-off for an instance ---

// Any thread: `call` runs on the main thread, after what was posted before
// it, while `instance` still lives; when it has gone by then, `dropped`
// runs instead (when given). After endAllInstances neither runs. Both are
// destroyed on the main thread, with what they hold. Never waits.
void post(InstanceRef instance, std::function<void()> call, std::function<void()> dropped = {});

// --- Objects ---

// The way other threads reach an object that the main thread may free:
// with() runs its function only while the object exists and keeps the
// object from being freed until it returns; the object's end clears the
// token (waiting for a with() under way). Where the object, not its
// instance, is the unit (an event sink, a chooser, a scriptable object).
template <class T>
class LiveToken {
public:
    explicit LiveToken(T* object) : m_object(object) {}
    LiveToken(const LiveToken&) = delete;
    LiveToken& operator=(const LiveToken&) = delete;

    // Any thread. False, without calling f, when the object has gone. Off
    // the main thread f must not call the browser nor wait for the main
    // thread.
    template <class F>
    bool with(F&& f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_object)
            return false;
        f(*m_object);
        return true;
    }
    // Main thread: the object, null once it has gone.
    T* get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_object;
    }
    // Main thread, when the object ends (or stops answering).
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_object = nullptr;
    }

private:
    mutable std::mutex m_mutex;
    T* m_object;
};

}  // namespace npapi

#endif
