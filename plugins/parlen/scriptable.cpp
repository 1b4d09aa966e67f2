#include "plugins/parlen/scriptable.h"

#include "base/logger.h"

#include <vector>

namespace {

// Nothing is checked at run time, so this holds only for objects whose NPClass came from
// scriptableClass.
ScriptablePluginObjectBase* fromNPObject(NPObject* npobj)
{
    return static_cast<ScriptablePluginObjectBase*>(npobj);
}

}  // namespace

// ---------------------------------------------------------------------------
// EventValue

EventValue EventValue::object(ScriptablePluginObjectBase* o)
{
    return EventValue(Value(o ? o->liveToken() : std::shared_ptr<LiveToken>()));
}

NPVariantType EventValue::type() const
{
    // Must follow the order of the alternatives in EventValue::Value, whose index picks the entry:
    // an int32_t is alternative 3 and gives NPVariantType_Int32.
    static constexpr NPVariantType kTypes[] = {
        NPVariantType_Void, NPVariantType_Null,   NPVariantType_Bool,  NPVariantType_Int32,
        NPVariantType_Double, NPVariantType_String, NPVariantType_Object,
    };
    return kTypes[m_value.index()];
}

NPVariant EventValue::toVariant() const
{
    NPVariant v;
    VOID_TO_NPVARIANT(v);
    switch (type()) {
    case NPVariantType_Void:
        break;
    case NPVariantType_Null:
        NULL_TO_NPVARIANT(v);
        break;
    case NPVariantType_Bool:
        BOOLEAN_TO_NPVARIANT(std::get<bool>(m_value), v);
        break;
    case NPVariantType_Int32:
        INT32_TO_NPVARIANT(std::get<int32_t>(m_value), v);
        break;
    case NPVariantType_Double:
        DOUBLE_TO_NPVARIANT(std::get<double>(m_value), v);
        break;
    case NPVariantType_String: {
        const std::string& s = std::get<std::string>(m_value);
        NPVariant view;
        STRINGN_TO_NPVARIANT(s.data(), static_cast<uint32_t>(s.size()), view);
        NPVariantCopy(&v, &view);
        break;
    }
    case NPVariantType_Object: {
        const std::shared_ptr<LiveToken>& token = std::get<std::shared_ptr<LiveToken>>(m_value);
        ScriptablePluginObjectBase* object = token ? token->get() : nullptr;
        if (object)
            OBJECT_TO_NPVARIANT(NPN_RetainObject(object), v);
        else
            NULL_TO_NPVARIANT(v);
        break;
    }
    }
    return v;
}

// ---------------------------------------------------------------------------
// ScriptablePluginObjectBase

// The NPObject part is zeroed here and filled by the browser after
// allocation; zeroing keeps a log line in a constructor from reading
// indeterminate memory.
// The object's work ends with its instance (when that lives now), before
// the browser may free it.
ScriptablePluginObjectBase::ScriptablePluginObjectBase(NPP npp)
    : NPObject(), m_npp(npp), m_instance(npapi::InstanceRef::of(npp)),
      m_liveToken(std::make_shared<LiveToken>(this)),
      m_endWorkHook(npp, npapi::Stage::StopWork, [this]() { endWork(); })
{
}

ScriptablePluginObjectBase::~ScriptablePluginObjectBase()
{
    m_liveToken->clear();
    m_methods.clear();
    m_properties.clear();
}

bool ScriptablePluginObjectBase::HasMethod(NPIdentifier name)
{
    return m_methods.count(name) != 0;
}

bool ScriptablePluginObjectBase::Invoke(NPIdentifier name, const NPVariant* args, uint32_t argc,
                                        NPVariant* result)
{
    // An unknown name answers false, as does a method whose target has been cleared; otherwise the
    // member's own answer is passed on.
    auto it = m_methods.find(name);
    if (it == m_methods.end() || !it->second)
        return false;
    return it->second->emit(args, argc, result);
}

bool ScriptablePluginObjectBase::InvokeDefault(const NPVariant*, uint32_t, NPVariant*)
{
    return false;
}

bool ScriptablePluginObjectBase::HasProperty(NPIdentifier name)
{
    return m_properties.count(name) != 0;
}

bool ScriptablePluginObjectBase::GetProperty(NPIdentifier name, NPVariant* result)
{
    // Being registered is not enough: a write-only property such as "OnCaptureFinished" has a null
    // getter and answers false here, although HasProperty says true.
    auto it = m_properties.find(name);
    if (it == m_properties.end() || !it->second)
        return false;
    return it->second->getProperty(result);
}

bool ScriptablePluginObjectBase::SetProperty(NPIdentifier name, const NPVariant* value)
{
    auto it = m_properties.find(name);
    if (it == m_properties.end() || !it->second)
        return false;
    return it->second->setProperty(value);
}

bool ScriptablePluginObjectBase::RemoveProperty(NPIdentifier name)
{
    if (!name)
        return false;
    auto it = m_properties.find(name);
    if (it == m_properties.end())
        return false;
    // Destroys this object's registration, so HasProperty answers false for the name from now on.
    m_properties.erase(it);
    return true;
}

void ScriptablePluginObjectBase::Invalidate()
{
}

bool ScriptablePluginObjectBase::Enumerate(NPIdentifier**, uint32_t*)
{
    return false;
}

bool ScriptablePluginObjectBase::Construct(const NPVariant*, uint32_t, NPVariant*)
{
    return false;
}

void ScriptablePluginObjectBase::_Deallocate(NPObject* npobj)
{
    if (!npobj)
        return;
    ScriptablePluginObjectBase* object = fromNPObject(npobj);
    // Before any destructor runs: a worker inside with() finishes first,
    // and none starts afterwards.
    object->m_liveToken->clear();
    // Matches the new in AllocateScriptablePluginObject. The virtual destructor lets the derived
    // part release its callbacks before the base part leaves the register.
    delete object;
}

void ScriptablePluginObjectBase::_Invalidate(NPObject* npobj)
{
    fromNPObject(npobj)->Invalidate();
}

bool ScriptablePluginObjectBase::_HasMethod(NPObject* npobj, NPIdentifier name)
{
    return fromNPObject(npobj)->HasMethod(name);
}

bool ScriptablePluginObjectBase::_Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                         uint32_t argc, NPVariant* result)
{
    return fromNPObject(npobj)->Invoke(name, args, argc, result);
}

bool ScriptablePluginObjectBase::_InvokeDefault(NPObject* npobj, const NPVariant* args,
                                                uint32_t argc, NPVariant* result)
{
    return fromNPObject(npobj)->InvokeDefault(args, argc, result);
}

bool ScriptablePluginObjectBase::_HasProperty(NPObject* npobj, NPIdentifier name)
{
    return fromNPObject(npobj)->HasProperty(name);
}

bool ScriptablePluginObjectBase::_GetProperty(NPObject* npobj, NPIdentifier name,
                                              NPVariant* result)
{
    return fromNPObject(npobj)->GetProperty(name, result);
}

bool ScriptablePluginObjectBase::_SetProperty(NPObject* npobj, NPIdentifier name,
                                              const NPVariant* value)
{
    return fromNPObject(npobj)->SetProperty(name, value);
}

bool ScriptablePluginObjectBase::_RemoveProperty(NPObject* npobj, NPIdentifier name)
{
    return fromNPObject(npobj)->RemoveProperty(name);
}

bool ScriptablePluginObjectBase::_Enumerate(NPObject* npobj, NPIdentifier** identifiers,
                                            uint32_t* count)
{
    return fromNPObject(npobj)->Enumerate(identifiers, count);
}

bool ScriptablePluginObjectBase::_Construct(NPObject* npobj, const NPVariant* args, uint32_t argc,
                                            NPVariant* result)
{
    return fromNPObject(npobj)->Construct(args, argc, result);
}

// ---------------------------------------------------------------------------
// Page callbacks

void ScriptablePluginObjectBase::asyncFireEvent(NPObject* const* callbackSlot,
                                                std::vector<EventValue> args,
                                                Completion completion)
{
    // Without a slot there is nothing to do here, whereas asyncFireFinalEvent posts even then,
    // because its record must still give back the work's reference.
    if (!callbackSlot)
        return;
    post(callbackSlot, std::move(args), completion, false);
}

void ScriptablePluginObjectBase::asyncFireFinalEvent(NPObject* const* callbackSlot,
                                                     std::vector<EventValue> args)
{
    post(callbackSlot, std::move(args), nullptr, true);
}

void ScriptablePluginObjectBase::post(NPObject* const* callbackSlot, std::vector<EventValue> args,
                                      Completion completion, bool endsWork)
{
    auto record = std::make_shared<asyncFireEventData>(asyncFireEventData{
        this, m_liveToken, callbackSlot, std::move(args), completion, endsWork});
    npapi::post(
        m_instance, [record]() { asyncFireEventProc(*record); },
        [record]() { dropDelivery(*record); });
}

void ScriptablePluginObjectBase::holdWhileBusy()
{
    // If the work then fails to start, no final event will return this reference and the caller
    // must release it, as DoCapture does when it gets no thread.
    NPN_RetainObject(this);
}

void ScriptablePluginObjectBase::asyncFireEventProc(asyncFireEventData& record)
{
    ScriptablePluginObjectBase* firing = record.firing->get();
    if (!firing) {
        // Freed by the browser: nothing to deliver, no reference to give back.
        logger.Debug("asyncFireEventProc: [%p] has gone, event dropped\n",
                     static_cast<void*>(record.firingObject));
        return;
    }
    NPObject* callback = record.callbackSlot ? *record.callbackSlot : nullptr;
    if (callback)
        invoke(record, callback);
    // Last: this may free the object.
    if (record.endsWork)
        NPN_ReleaseObject(firing);
}

void ScriptablePluginObjectBase::dropDelivery(asyncFireEventData& record)
{
    ScriptablePluginObjectBase* firing = record.firing->get();
    if (!firing)
        return;
    logger.Debug("asyncFireEventProc: the instance of [%p] has gone, event dropped\n",
                 static_cast<void*>(firing));
    if (record.endsWork)
        NPN_ReleaseObject(firing);
}

void ScriptablePluginObjectBase::invoke(asyncFireEventData& record, NPObject* callback)
{
    // Our own reference for the call: the page may replace the callback from
    // inside it, and the setter releases the one it replaces.
    NPN_RetainObject(callback);
    std::vector<NPVariant> args;
    args.reserve(record.args.size());
    for (const EventValue& value : record.args)
        args.push_back(value.toVariant());

    NPVariant result;
    // Gives the release below a valid variant even if the call writes no result.
    VOID_TO_NPVARIANT(result);
    NPN_InvokeDefault(record.firingObject->m_npp, callback, args.empty() ? nullptr : args.data(),
                      static_cast<uint32_t>(args.size()), &result);
    // Runs whether or not the call succeeded. The result is released right afterwards, so a
    // completion must copy or retain what it wants to keep.
    if (record.completion)
        record.completion(&record, &result);
    NPN_ReleaseVariantValue(&result);
    // Gives back the strings copied and the objects retained by toVariant.
    for (NPVariant& arg : args)
        NPVariantRelease(&arg);
    NPN_ReleaseObject(callback);
}

void ScriptablePluginObjectBase::instanceStarted(NPP npp)
{
    npapi::beginInstance(npp);
}

void ScriptablePluginObjectBase::instanceEnded(NPP npp)
{
    npapi::endInstance(npp);
}

void ScriptablePluginObjectBase::allInstancesEnded()
{
    npapi::endAllInstances();
}
