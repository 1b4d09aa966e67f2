// A test browser for NPAPI plug-ins. It fills a full browser table with
// working identifiers, objects and reference counts, variants and memory
// (with failures on request), page-callback objects that record what they
// are called with, a window object and a user agent, and recording stubs for
// the rest; it runs GLib's default main loop as a browser's main thread
// does, loads a plug-in library and drives its instances.
//
// Every browser call is checked: one made off the main thread, on an object
// that has gone, or freeing memory the browser never gave is recorded as a
// fault for the test to report.
#ifndef VORLA_TESTS_NPAPI_HOST_H
#define VORLA_TESTS_NPAPI_HOST_H

#include <pthread.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plugins/npapi/npapi.h"

namespace nphost {

// A variant as the browser saw it, copied out.
struct RecordedValue {
    NPVariantType type = NPVariantType_Void;
    bool boolValue = false;
    int32_t intValue = 0;
    double doubleValue = 0;
    std::string stringValue;
    bool stringInBrowserMemory = false;  // the characters came from NPN_MemAlloc
    bool stringTerminated = false;       // a NUL follows the characters
    NPObject* objectValue = nullptr;
};

// A page function handed to the plug-in as a callback: it records each call.
class PageCallback : public NPObject {
public:
    std::vector<std::vector<RecordedValue>> calls;
    bool succeed = true;                       // what NPN_InvokeDefault answers
    std::function<void()> onCall;              // runs inside each call, after recording

    static NPClass* npClass();
};

class BrowserHost {
public:
    // One host per process at a time; the constructing thread is the main
    // thread.
    BrowserHost();
    ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    static BrowserHost* current();

    // The full table (every slot set), version 0.27, size of the whole table.
    NPNetscapeFuncs& table() { return m_table; }

    // --- Identifiers ---
    NPIdentifier identifier(const std::string& name);
    // NPN_GetStringIdentifier answers null for this name from now on.
    void refuseIdentifier(const std::string& name);

    // --- Objects ---
    // A page callback with one reference, owned by the caller.
    PageCallback* createPageCallback(bool succeed = true);
    NPObject* windowObject() const { return m_window; }
    // The next `count` NPN_CreateObject calls answer null.
    void failObjectCreation(int count);
    bool isLive(const NPObject* object) const;
    size_t liveObjectCount() const;

    // At NPP_Destroy, free every object the instance made that is still
    // alive, whatever its reference count (invalidate all, then deallocate
    // all), as out-of-process browsers do. Off by default.
    void freeObjectsAtDestroy(bool on);
    // The same just before NPP_Destroy, as in-process browsers do when a
    // page goes. Off by default; setting one order clears the other.
    void freeObjectsBeforeDestroy(bool on);
    // Called by PluginInstance::destroy before NPP_Destroy and after it;
    // each answers how many objects it freed.
    size_t instanceDestroying(NPP npp);
    size_t instanceDestroyed(NPP npp);
    // Objects made for this instance that are alive.
    size_t liveObjectCount(NPP npp) const;

    // Browser-side calls into an object, as page script makes them.
    bool hasMethod(NPObject* object, const std::string& name);
    bool invoke(NPObject* object, const std::string& name, const std::vector<NPVariant>& args,
                NPVariant* result);
    bool hasProperty(NPObject* object, const std::string& name);
    bool getProperty(NPObject* object, const std::string& name, NPVariant* result);
    bool setProperty(NPObject* object, const std::string& name, const NPVariant& value);
    void release(NPObject* object);
    void releaseVariant(NPVariant* value);

    // --- Memory ---
    // The next `count` NPN_MemAlloc calls answer null.
    void failAllocations(int count);
    size_t outstandingAllocations() const;
    // The largest NPN_MemAlloc asked for since the last reset.
    uint32_t largestAllocation() const;
    void resetLargestAllocation();
    bool isBrowserMemory(const void* p) const;

    // --- Calls and faults ---
    // Names of browser functions that may be called on any thread (the
    // upload plug-in allocates on its workers). NPN_PluginThreadAsyncCall
    // always may.
    void allowOffMainThread(const std::string& function);
    // From now on exactly these functions may be called off the main
    // thread; NPN_PluginThreadAsyncCall only when listed too (the upload
    // plug-in hands off through GLib, never through the browser).
    void restrictOffMainThread(const std::set<std::string>& functions);
    std::vector<std::string> calls() const;
    size_t callCount(const std::string& function) const;
    void clearCalls();
    // Calls made off the main thread and misuse (dead objects, foreign
    // memory), one text each.
    std::vector<std::string> faults() const;
    void clearFaults();
    // Objects alive other than the page's window object.
    size_t liveObjectsBesidesWindow() const;

    // --- Main loop ---
    // Runs everything that is ready on GLib's default main context.
    void runPending();
    // Runs the loop until `done` answers true or `timeoutMs` passes.
    bool runUntil(const std::function<bool()>& done, int timeoutMs);

    // The hooks behind the table (public for the table's static functions).
    void enter(const char* function);
    void fault(const std::string& text);
    NPObject* createObject(NPP npp, NPClass* aClass);
    NPObject* retainObject(NPObject* object, const char* function);
    void releaseObject(NPObject* object, const char* function);
    // Takes the object out of the books and deallocates it.
    void freeObject(NPObject* object);
    bool checkLive(NPObject* object, const char* function);
    void* memAlloc(uint32_t size);
    void memFree(void* p);
    NPIdentifier stringIdentifier(const NPUTF8* name);
    NPIdentifier intIdentifier(int32_t value);
    bool isStringIdentifier(NPIdentifier id) const;
    NPUTF8* utf8FromIdentifier(NPIdentifier id);
    int32_t intFromIdentifier(NPIdentifier id) const;
    RecordedValue record(const NPVariant& v) const;

private:
    struct Identifier {
        bool isString;
        std::string name;
        int32_t value;
    };

    pthread_t m_mainThread;
    NPNetscapeFuncs m_table;
    NPObject* m_window = nullptr;

    mutable std::mutex m_mutex;  // guards everything below
    std::vector<std::string> m_calls;
    std::vector<std::string> m_faults;
    std::set<std::string> m_offThreadAllowed;
    bool m_strictThreads = false;  // restrictOffMainThread() was called
    std::map<std::string, std::unique_ptr<Identifier>> m_stringIds;
    std::set<std::string> m_refusedIds;
    std::map<int32_t, std::unique_ptr<Identifier>> m_intIds;
    std::set<const NPObject*> m_liveObjects;
    std::set<const NPObject*> m_plainObjects;  // made without an allocate function
    std::map<const void*, uint32_t> m_allocations;
    int m_failAllocations = 0;
    uint32_t m_largestAllocation = 0;
    int m_failObjectCreation = 0;
    std::map<const NPObject*, NPP> m_objectInstance;  // the NPP each object was made for
    bool m_freeObjectsAtDestroy = false;
    bool m_freeObjectsBeforeDestroy = false;

    // Invalidates, then frees, every live object made for `npp`.
    size_t freeInstanceObjects(NPP npp);
};

// A plug-in library loaded as a browser loads it.
class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }
    const std::string& path() const { return m_path; }

    // Looks up an exported symbol (null when absent).
    void* symbol(const char* name) const;

    // The entry points (null when the library lacks one).
    NP_InitializeFunc NP_Initialize = nullptr;
    NP_GetEntryPointsFunc NP_GetEntryPoints = nullptr;
    NP_GetValueFunc NP_GetValue = nullptr;
    NP_GetMIMEDescriptionFunc NP_GetMIMEDescription = nullptr;
    NP_ShutdownFunc NP_Shutdown = nullptr;

    // The usual start: NP_Initialize with the host's table, then
    // NP_GetEntryPoints into pluginFuncs. Answers the first error.
    NPError start(BrowserHost& host);
    NPError shutdown();

    NPPluginFuncs pluginFuncs;

private:
    std::string m_path;
    std::string m_error;
    void* m_handle = nullptr;
    bool m_started = false;
};

// One instance of a started plug-in, made with embed attributes.
class PluginInstance {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    PluginInstance(PluginLibrary& library, const std::string& mimeType,
                   const Attributes& attributes = {});
    ~PluginInstance();  // destroys the instance when still alive
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    NPError newResult() const { return m_newResult; }
    NPP npp() { return &m_npp; }
    NPError setWindow(void* nativeWindow);
    NPError getValue(NPPVariable variable, void* value);
    // NPP_GetValue 15: the scriptable object with one reference for us.
    NPObject* scriptableObject();
    NPError destroy();

private:
    PluginLibrary& m_library;
    NPP_t m_npp{};
    NPWindow m_window{};
    NPError m_newResult = NPERR_GENERIC_ERROR;
    bool m_alive = false;
};

// Path of a plug-in library inside the application bundle of the build:
// <bundle>/Contents/PlugIns/<bundleName>/Contents/MacOS/<libraryName>.
std::string bundledPlugin(const std::string& bundleName, const std::string& libraryName);

// Variant makers for tests.
NPVariant stringVariant(const char* s);  // points at `s`, not copied
NPVariant int32Variant(int32_t i);
NPVariant doubleVariant(double d);
NPVariant objectVariant(NPObject* o);
NPVariant nullVariant();
NPVariant voidVariant();
// A variant of that type with a plain value of it; `o` for an Object.
NPVariant variantOfType(NPVariantType type, NPObject* o);

}  // namespace nphost

#endif
