// The base of every object the plug-in shows to page script: at once a
// plug-in object and the browser's NPObject. Methods and properties are
// registered by name in the derived constructor and found by identifier.
//
// Page callbacks fired from worker threads never touch the browser there:
// the worker posts plug-in-owned values (EventValue) and the address of the
// callback field; the main thread reads the callback at delivery, turns the
// values into variants and invokes it. A delivery whose object or instance
// has gone is dropped.
//
// The browser may free an object at its last release, and every remaining
// object of an instance at NPP_Destroy whatever its count. Worker and network
// threads therefore never hold a plain pointer to an object: they hold its
// LiveToken, which deallocation clears. Work in progress (an upload, a
// capture) keeps its object with one reference of its own, given back on the
// main thread once the work's final result has been delivered or dropped.
#ifndef VORLA_PARLEN_SCRIPTABLE_H
#define VORLA_PARLEN_SCRIPTABLE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "plugins/npapi/instances.h"
#include "plugins/npapi/npn.h"

class ScriptablePluginObjectBase;

// A worker's way to its object (see npapi::LiveToken): deallocation clears
// it, so a token held by a thread never leads to freed memory.
using LiveToken = npapi::LiveToken<ScriptablePluginObjectBase>;

// The low 32 bits of an address, as the log lines' "[%x]" show objects.
inline unsigned addressForLog(const void* p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// What a method and a property have alike: the name the page uses and the
// browser's identifier for it.
class CScriptMember {
public:
    CScriptMember(std::string name, NPIdentifier identifier)
        : m_name(std::move(name)), m_identifier(identifier) {}
    virtual ~CScriptMember() = default;
    CScriptMember(const CScriptMember&) = delete;
    CScriptMember& operator=(const CScriptMember&) = delete;

    const std::string& name() const { return m_name; }
    NPIdentifier identifier() const { return m_identifier; }

    // Drops the target object and its member functions.
    virtual void clear() = 0;

private:
    std::string m_name;
    NPIdentifier m_identifier;
};

class CMethodBase : public CScriptMember {
public:
    using CScriptMember::CScriptMember;

    virtual bool emit(const NPVariant* args, uint32_t argc, NPVariant* result) = 0;
};

template <class T>
class CMethodConcrete : public CMethodBase {
public:
    using Member = bool (T::*)(const NPVariant* args, uint32_t argc, NPVariant* result);

    CMethodConcrete(T* target, Member member, std::string name, NPIdentifier identifier)
        : CMethodBase(std::move(name), identifier), m_target(target), m_member(member) {}
    ~CMethodConcrete() override { CMethodConcrete::clear(); }

    bool emit(const NPVariant* args, uint32_t argc, NPVariant* result) override
    {
        if (!m_target || !m_member)
            return false;
        return (m_target->*m_member)(args, argc, result);
    }
    void clear() override
    {
        m_target = nullptr;
        m_member = nullptr;
    }

private:
    T* m_target;
    Member m_member;
};

class CPropertyBase : public CScriptMember {
public:
    using CScriptMember::CScriptMember;

    virtual bool getProperty(NPVariant* result) = 0;
    virtual bool setProperty(const NPVariant* value) = 0;
};

// A null getter makes the property write-only, a null setter read-only.
template <class T>
class CPropertyConcrete : public CPropertyBase {
public:
    using Setter = bool (T::*)(const NPVariant* value);
    using Getter = bool (T::*)(NPVariant* result);

    CPropertyConcrete(T* target, Setter setter, Getter getter, std::string name,
                      NPIdentifier identifier)
        : CPropertyBase(std::move(name), identifier), m_target(target), m_setter(setter),
          m_getter(getter) {}
    ~CPropertyConcrete() override { CPropertyConcrete::clear(); }

    bool getProperty(NPVariant* result) override
    {
        if (!m_target || !m_getter)
            return false;
        return (m_target->*m_getter)(result);
    }
    bool setProperty(const NPVariant* value) override
    {
        if (!m_target || !m_setter)
            return false;
        return (m_target->*m_setter)(value);
    }
    void clear() override
    {
        m_target = nullptr;
        m_setter = nullptr;
        m_getter = nullptr;
    }

private:
    T* m_target;
    Setter m_setter;
    Getter m_getter;
};

// A value for a page callback, owned by the plug-in until the main thread
// turns it into a variant. Safe to build and move on any thread.
class EventValue {
public:
    static EventValue voidValue() { return EventValue(Value()); }
    static EventValue nullValue() { return EventValue(Value(nullptr)); }
    static EventValue boolean(bool b) { return EventValue(Value(b)); }
    static EventValue int32(int32_t i) { return EventValue(Value(i)); }
    static EventValue number(double d) { return EventValue(Value(d)); }
    static EventValue string(std::string s) { return EventValue(Value(std::move(s))); }
    // One of our own scriptable objects, by its token; retained only on
    // the main thread. Any thread that may reach the object.
    static EventValue object(ScriptablePluginObjectBase* o);

    NPVariantType type() const;

    // Main thread only: a variant the caller releases with NPVariantRelease.
    // A string the browser has no memory for becomes Void; an object that
    // has gone in the meantime becomes Null.
    NPVariant toVariant() const;

private:
    using Value = std::variant<std::monostate, std::nullptr_t, bool, int32_t, double, std::string,
                               std::shared_ptr<LiveToken>>;
    explicit EventValue(Value v) : m_value(std::move(v)) {}
    Value m_value;
};

class ScriptablePluginObjectBase : public NPObject {
public:
    // Called when a posted callback has been invoked, with its result.
    struct asyncFireEventData;
    using Completion = void (*)(asyncFireEventData* record, const NPVariant* result);

    // One posted callback. The record holds no browser value: the callback
    // is read from `callbackSlot` (a field of the firing object) and the
    // arguments become variants only on the main thread.
    struct asyncFireEventData {
        ScriptablePluginObjectBase* firingObject;
        std::shared_ptr<LiveToken> firing;  // cleared when the object goes
        NPObject* const* callbackSlot;  // null: nothing to call
        std::vector<EventValue> args;
        Completion completion;
        // The last result of a piece of work: the reference its holdWhileBusy
        // took is given back after delivery.
        bool endsWork;
    };

    explicit ScriptablePluginObjectBase(NPP npp);
    virtual ~ScriptablePluginObjectBase();
    ScriptablePluginObjectBase(const ScriptablePluginObjectBase&) = delete;
    ScriptablePluginObjectBase& operator=(const ScriptablePluginObjectBase&) = delete;

    virtual bool HasMethod(NPIdentifier name);
    virtual bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argc, NPVariant* result);
    virtual bool InvokeDefault(const NPVariant* args, uint32_t argc, NPVariant* result);
    virtual bool HasProperty(NPIdentifier name);
    virtual bool GetProperty(NPIdentifier name, NPVariant* result);
    virtual bool SetProperty(NPIdentifier name, const NPVariant* value);
    virtual bool RemoveProperty(NPIdentifier name);
    virtual void Invalidate();
    virtual bool Enumerate(NPIdentifier** identifiers, uint32_t* count);
    virtual bool Construct(const NPVariant* args, uint32_t argc, NPVariant* result);

    // The browser's entries into the object, for the NPClass tables.
    static void _Deallocate(NPObject* npobj);
    static void _Invalidate(NPObject* npobj);
    static bool _HasMethod(NPObject* npobj, NPIdentifier name);
    static bool _Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args, uint32_t argc,
                        NPVariant* result);
    static bool _InvokeDefault(NPObject* npobj, const NPVariant* args, uint32_t argc,
                               NPVariant* result);
    static bool _HasProperty(NPObject* npobj, NPIdentifier name);
    static bool _GetProperty(NPObject* npobj, NPIdentifier name, NPVariant* result);
    static bool _SetProperty(NPObject* npobj, NPIdentifier name, const NPVariant* value);
    static bool _RemoveProperty(NPObject* npobj, NPIdentifier name);
    static bool _Enumerate(NPObject* npobj, NPIdentifier** identifiers, uint32_t* count);
    static bool _Construct(NPObject* npobj, const NPVariant* args, uint32_t argc,
                           NPVariant* result);

    // Any thread: posts a call of the callback held in `*callbackSlot` (a
    // field of this object) with `args` to the main thread and returns at
    // once. The callback is read at delivery, so a replacement made by the
    // page in between is the one called; a null callback then calls nothing.
    void asyncFireEvent(NPObject* const* callbackSlot, std::vector<EventValue> args,
                        Completion completion = nullptr);
    // The same for the last result of a piece of work started with
    // holdWhileBusy(): after delivery (or when it is dropped) the main
    // thread gives back that reference. A null slot only gives it back.
    void asyncFireFinalEvent(NPObject* const* callbackSlot, std::vector<EventValue> args);

    // Main thread: one more reference on this object while a piece of work
    // runs for it, so the page may drop it meanwhile; given back by the
    // work's asyncFireFinalEvent.
    void holdWhileBusy();

    // The token workers reach this object through.
    const std::shared_ptr<LiveToken>& liveToken() const { return m_liveToken; }

    // Main thread: delivers one record posted by asyncFireEvent while the
    // firing object's instance lives.
    static void asyncFireEventProc(asyncFireEventData& record);

    // NPP_New starts an instance in the registry, NPP_Destroy ends it,
    // NP_Shutdown ends them all. Deliveries for objects of an ended instance
    // are dropped, and its objects' work is stopped (endWork, each object's
    // shutdown hook) before the browser may free them.
    static void instanceStarted(NPP npp);
    static void instanceEnded(NPP npp);
    static void allInstancesEnded();

    NPP npp() const { return m_npp; }

protected:
    // Still the instance this object was made for (not a later one at its
    // address).
    bool instanceLives() const { return m_instance.live(); }

    // Main thread: the instance is ending; stop whatever runs for the page
    // (the final results are dropped). Nothing by default.
    virtual void endWork() {}

    template <class T>
    bool addMethod(const std::string& name, T* target, typename CMethodConcrete<T>::Member member)
    {
        NPIdentifier id = NPN_GetStringIdentifier(name.c_str());
        if (!id)
            return false;
        m_methods[id] = std::make_unique<CMethodConcrete<T>>(target, member, name, id);
        return true;
    }

    template <class T>
    bool addProperty(const std::string& name, T* target, typename CPropertyConcrete<T>::Setter setter,
                     typename CPropertyConcrete<T>::Getter getter)
    {
        NPIdentifier id = NPN_GetStringIdentifier(name.c_str());
        if (!id)
            return false;
        m_properties[id] = std::make_unique<CPropertyConcrete<T>>(target, setter, getter, name, id);
        return true;
    }

    NPP m_npp;
    std::map<NPIdentifier, std::unique_ptr<CMethodBase>> m_methods;
    std::map<NPIdentifier, std::unique_ptr<CPropertyBase>> m_properties;

private:
    // Main thread: a record whose instance has gone.
    static void dropDelivery(asyncFireEventData& record);
    static void invoke(asyncFireEventData& record, NPObject* callback);
    void post(NPObject* const* callbackSlot, std::vector<EventValue> args, Completion completion,
              bool endsWork);

    // Set once in the constructor (main thread); read-only afterwards.
    const npapi::InstanceRef m_instance;
    const std::shared_ptr<LiveToken> m_liveToken;
    npapi::ShutdownHook m_endWorkHook;
};

// The NPClass table of a scriptable class T: T's own allocate function, the
// base's trampolines for the rest.
template <class T>
NPClass* scriptableClass()
{
    static NPClass table = {
        NP_CLASS_STRUCT_VERSION,
        &T::AllocateScriptablePluginObject,
        &ScriptablePluginObjectBase::_Deallocate,
        &ScriptablePluginObjectBase::_Invalidate,
        &ScriptablePluginObjectBase::_HasMethod,
        &ScriptablePluginObjectBase::_Invoke,
        &ScriptablePluginObjectBase::_InvokeDefault,
        &ScriptablePluginObjectBase::_HasProperty,
        &ScriptablePluginObjectBase::_GetProperty,
        &ScriptablePluginObjectBase::_SetProperty,
        &ScriptablePluginObjectBase::_RemoveProperty,
        &ScriptablePluginObjectBase::_Enumerate,
        &ScriptablePluginObjectBase::_Construct,
    };
    return &table;
}

#endif
