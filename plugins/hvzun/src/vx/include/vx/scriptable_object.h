// The bridge between an object of the upload plug-in and the browser's
// NPObject: the object starts with the NPObject header the browser holds,
// and a class record of static trampolines forwards each browser call to a
// virtual method. Main thread only.
#ifndef NPZUN_SCRIPTABLE_OBJECT_H
#define NPZUN_SCRIPTABLE_OBJECT_H

#include "plugins/npapi/npapi.h"

#include <cstdint>

#ifndef NP_CLASS_STRUCT_VERSION_CTOR
#define NP_CLASS_STRUCT_VERSION_CTOR 3
#endif

namespace vx {
namespace nspr {

class CScriptableObjectBase : public NPObject {
public:
    // Stores the instance and the class; the reference count starts at 1.
    CScriptableObjectBase(NPP npp, NPClass* npClass);
    virtual ~CScriptableObjectBase();
    CScriptableObjectBase(const CScriptableObjectBase&) = delete;
    CScriptableObjectBase& operator=(const CScriptableObjectBase&) = delete;

    virtual void Invalidate();
    virtual bool HasMethod(NPIdentifier name);
    virtual bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                        NPVariant* result);
    virtual bool InvokeDefault(const NPVariant* args, uint32_t argCount, NPVariant* result);
    virtual bool HasProperty(NPIdentifier name);
    virtual bool GetProperty(NPIdentifier name, NPVariant* result);
    virtual bool SetProperty(NPIdentifier name, const NPVariant* value);
    virtual bool RemoveProperty(NPIdentifier name);
    virtual bool Enumerate(NPIdentifier** names, uint32_t* count);
    virtual bool Construct(const NPVariant* args, uint32_t argCount, NPVariant* result);

    NPP GetNPP() const { return m_npp; }

    // The object behind an NPObject the browser hands back (null for null).
    static CScriptableObjectBase* FromNPObject(NPObject* object)
    {
        return static_cast<CScriptableObjectBase*>(object);
    }

    // Trampolines of the class record.
    static void _Deallocate(NPObject* object);
    static void _Invalidate(NPObject* object);
    static bool _HasMethod(NPObject* object, NPIdentifier name);
    static bool _Invoke(NPObject* object, NPIdentifier name, const NPVariant* args,
                        uint32_t argCount, NPVariant* result);
    static bool _InvokeDefault(NPObject* object, const NPVariant* args, uint32_t argCount,
                               NPVariant* result);
    static bool _HasProperty(NPObject* object, NPIdentifier name);
    static bool _GetProperty(NPObject* object, NPIdentifier name, NPVariant* result);
    static bool _SetProperty(NPObject* object, NPIdentifier name, const NPVariant* value);
    static bool _RemoveProperty(NPObject* object, NPIdentifier name);
    static bool _Enumerate(NPObject* object, NPIdentifier** names, uint32_t* count);
    static bool _Construct(NPObject* object, const NPVariant* args, uint32_t argCount,
                           NPVariant* result);

    // The class record of a concrete class: version 3, its own allocate
    // function and the trampolines above in the published order.
    static constexpr NPClass MakeNPClass(NPAllocateFunctionPtr allocate)
    {
        return NPClass{NP_CLASS_STRUCT_VERSION_CTOR,
                       allocate,
                       &_Deallocate,
                       &_Invalidate,
                       &_HasMethod,
                       &_Invoke,
                       &_InvokeDefault,
                       &_HasProperty,
                       &_GetProperty,
                       &_SetProperty,
                       &_RemoveProperty,
                       &_Enumerate,
                       &_Construct};
    }

protected:
    NPP m_npp;
};

} // namespace nspr
} // namespace vx

#endif
