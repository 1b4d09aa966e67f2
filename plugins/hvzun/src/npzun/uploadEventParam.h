// The upload event record that every upload object fills and every event
// carries to the page, and the holder of the page's user data inside it.
#ifndef NPZUN_UPLOADEVENTPARAM_H
#define NPZUN_UPLOADEVENTPARAM_H

#include "plugins/npapi/npapi.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The page's user data of an upload object: a deep copy of a page value
// (a string in browser memory, an object with one reference) kept in a
// shared, reference-counted holder. The holder is made on the browser's
// main thread; copies of a CUserData, on any thread, share it without a
// browser call; the value is released, on the main thread, when the last
// copy lets go. A last copy that goes on a worker thread hands the release
// to the main thread.
//
// Each CUserData guards its own pointer with a small lock, so the main
// thread may replace one while a worker copies it.
class CUserData {
public:
    CUserData() = default;  // Null
    CUserData(const CUserData& other);
    CUserData& operator=(const CUserData& other);
    ~CUserData();

    // Main thread: holds a deep copy of `value` for instance `npp` from
    // now on. False, and nothing changed, when the copy cannot be made
    // (no browser memory for a string, an unknown type).
    bool Set(NPP npp, const NPVariant& value);
    // Any thread: back to Null; the old value goes as above.
    void Reset();

    // Main thread: the held value as a plain (not owned) variant, Null when
    // there is none. Valid while this CUserData keeps its value.
    NPVariant Peek() const;
    // Main thread: a deep copy of the held value into `out` (whose old
    // value is released first). False when the copy cannot be made; `out`
    // is Void then.
    bool CopyTo(NPVariant& out) const;
    bool IsNull() const;

    struct Value;

private:
    std::shared_ptr<Value> Load() const;
    void Store(std::shared_ptr<Value> value);

    mutable std::mutex m_lock;
    std::shared_ptr<Value> m_value;  // null: Null
};

// Main thread, from NPP_Destroy before the instance's objects go: releases
// now the user data of every holder made for `npp`; the holders stay valid
// and read Null afterwards. A browser may free an instance's objects after
// NPP_Destroy whatever their counts, so no later release may reach them.
void ReleaseInstanceUserData(NPP npp);

// Main thread, from the destructor of one of the plug-in's own objects: a
// value that still holds `object` is being freed by the browser whatever
// its count (before NPP_Destroy, or at it); that value is forgotten, never
// released. Nothing when no value holds it.
void ForgetUserDataObject(const NPObject* object);

// Main thread: releases the values whose last holder went on a worker
// thread. Runs by itself through the main-thread hand-off; NP_Shutdown and
// tests call it to finish what is still queued.
void DrainUserDataReleases();

// Values alive in holders right now (for tests and leak checks).
size_t LiveUserDataValues();

// The event record. Numbers first, then the texts, then the user data; the
// page reads each field as a property of an event object.
struct uploadEventParam_t {
    uint32_t EventType;   // event type, 1 to 7
    uint32_t LocalID;     // local id of the upload object
    int32_t ErrorCode;    // 0, an NSPR (negative) or system error, or a plug-in code
    uint32_t Step;        // step code of a failure
    uint32_t uProcessed;  // "Processed": bytes processed so far
    uint32_t uFileSize;   // "FileSize": size of the file
    uint32_t OCPort;      // port of the upload server
    std::string Path;     // local path (UTF-8)
    std::string FileIndex;
    std::string Md5;
    std::string SHA;
    std::string SHA3;
    std::string OCServer;
    std::string SvrKey;
    std::string testx;    // filled by no step; the page's own
    CUserData UserData;

    uploadEventParam_t();  // init()
    // Copies share the user data's holder; no browser call, any thread.
    uploadEventParam_t(const uploadEventParam_t& other);
    uploadEventParam_t& operator=(const uploadEventParam_t& other);
    // Lets go of the user data (released when this was its last holder).
    ~uploadEventParam_t();

    // Numbers 0, texts empty, user data Null.
    void init();
    void reset();
};

#endif
