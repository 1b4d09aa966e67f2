#include "vx/scriptable_object.h"

namespace vx {
namespace nspr {

CScriptableObjectBase::CScriptableObjectBase(NPP npp, NPClass* npClass) : m_npp(npp)
{
    _class = npClass;
    referenceCount = 1;
}

CScriptableObjectBase::~CScriptableObjectBase() = default;

void CScriptableObjectBase::Invalidate() {}

bool CScriptableObjectBase::HasMethod(NPIdentifier)
{
    return false;
}

bool CScriptableObjectBase::Invoke(NPIdentifier, const NPVariant*, uint32_t, NPVariant*)
{
    return false;
}

bool CScriptableObjectBase::InvokeDefault(const NPVariant*, uint32_t, NPVariant*)
{
    return false;
}

bool CScriptableObjectBase::HasProperty(NPIdentifier)
{
    return false;
}

bool CScriptableObjectBase::GetProperty(NPIdentifier, NPVariant*)
{
    return false;
}

bool CScriptableObjectBase::SetProperty(NPIdentifier, const NPVariant*)
{
    return false;
}

bool CScriptableObjectBase::RemoveProperty(NPIdentifier)
{
    return false;
}

bool CScriptableObjectBase::Enumerate(NPIdentifier**, uint32_t*)
{
    return false;
}

bool CScriptableObjectBase::Construct(const NPVariant*, uint32_t, NPVariant*)
{
    return false;
}

void CScriptableObjectBase::_Deallocate(NPObject* object)
{
    delete FromNPObject(object);
}

void CScriptableObjectBase::_Invalidate(NPObject* object)
{
    FromNPObject(object)->Invalidate();
}

bool CScriptableObjectBase::_HasMethod(NPObject* object, NPIdentifier name)
{
    return FromNPObject(object)->HasMethod(name);
}

bool CScriptableObjectBase::_Invoke(NPObject* object, NPIdentifier name, const NPVariant* args,
                                    uint32_t argCount, NPVariant* result)
{
    return FromNPObject(object)->Invoke(name, args, argCount, result);
}

bool CScriptableObjectBase::_InvokeDefault(NPObject* object, const NPVariant* args,
                                           uint32_t argCount, NPVariant* result)
{
    return FromNPObject(object)->InvokeDefault(args, argCount, result);
}

bool CScriptableObjectBase::_HasProperty(NPObject* object, NPIdentifier name)
{
    return FromNPObject(object)->HasProperty(name);
}

bool CScriptableObjectBase::_GetProperty(NPObject* object, NPIdentifier name, NPVariant* result)
{
    return FromNPObject(object)->GetProperty(name, result);
}

bool CScriptableObjectBase::_SetProperty(NPObject* object, NPIdentifier name,
                                         const NPVariant* value)
{
    return FromNPObject(object)->SetProperty(name, value);
}

bool CScriptableObjectBase::_RemoveProperty(NPObject* object, NPIdentifier name)
{
    return FromNPObject(object)->RemoveProperty(name);
}

bool CScriptableObjectBase::_Enumerate(NPObject* object, NPIdentifier** names, uint32_t* count)
{
    return FromNPObject(object)->Enumerate(names, count);
}

bool CScriptableObjectBase::_Construct(NPObject* object, const NPVariant* args,
                                       uint32_t argCount, NPVariant* result)
{
    return FromNPObject(object)->Construct(args, argCount, result);
}

} // namespace nspr
} // namespace vx
