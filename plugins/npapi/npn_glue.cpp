#include "plugins/npapi/npn.h"

#include "plugins/npapi/instances.h"

#include <cstring>

NPNetscapeFuncs NPNFuncs;

namespace {

// The smallest browser table we accept: every slot up to
// getauthenticationinfo.
constexpr uint16_t kMinBrowserTableSize = 392;

}  // namespace

NPError saveBrowserFuncs(const NPNetscapeFuncs* browser)
{
    if (!browser)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    if ((browser->version >> 8) != NP_VERSION_MAJOR)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    if (browser->size < kMinBrowserTableSize)
        return NPERR_INVALID_FUNCTABLE_ERROR;

    NPNetscapeFuncs saved;
    std::memset(&saved, 0, sizeof saved);
    saved.size = browser->size;
    saved.version = browser->version;
    // GetURL through SetException are one contiguous run of slots.
    const size_t first = offsetof(NPNetscapeFuncs, geturl);
    const size_t end = offsetof(NPNetscapeFuncs, setexception) + sizeof(void*);
    std::memcpy(reinterpret_cast<char*>(&saved) + first,
                reinterpret_cast<const char*>(browser) + first, end - first);
    // The pop-up-state slots are skipped; no code of ours calls them.
    saved.enumerate = browser->enumerate;
    saved.pluginthreadasynccall = browser->pluginthreadasynccall;
    saved.construct = browser->construct;
    NPNFuncs = saved;
    // NPAPI calls NP_Initialize on the main thread.
    npapi::setMainThread();
    return NPERR_NO_ERROR;
}

NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value)
{
    npapi::requireMainThread("NPN_GetValue");
    return NPNFuncs.getvalue(instance, variable, value);
}

NPError NPN_SetValue(NPP instance, NPPVariable variable, void* value)
{
    npapi::requireMainThread("NPN_SetValue");
    return NPNFuncs.setvalue(instance, variable, value);
}

void NPN_InvalidateRect(NPP instance, NPRect* invalidRect)
{
    npapi::requireMainThread("NPN_InvalidateRect");
    NPNFuncs.invalidaterect(instance, invalidRect);
}

void NPN_InvalidateRegion(NPP instance, NPRegion invalidRegion)
{
    npapi::requireMainThread("NPN_InvalidateRegion");
    NPNFuncs.invalidateregion(instance, invalidRegion);
}

void NPN_ForceRedraw(NPP instance)
{
    npapi::requireMainThread("NPN_ForceRedraw");
    NPNFuncs.forceredraw(instance);
}

NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name)
{
    npapi::requireMainThread("NPN_GetStringIdentifier");
    return NPNFuncs.getstringidentifier(name);
}

NPIdentifier NPN_GetStringIdentifier(int32_t intid)
{
    npapi::requireMainThread("NPN_GetStringIdentifier");
    return NPNFuncs.getintidentifier(intid);
}

void NPN_GetStringIdentifiers(const NPUTF8** names, int32_t nameCount, NPIdentifier* identifiers)
{
    npapi::requireMainThread("NPN_GetStringIdentifiers");
    NPNFuncs.getstringidentifiers(names, nameCount, identifiers);
}

bool NPN_IdentifierIsString(NPIdentifier identifier)
{
    npapi::requireMainThread("NPN_IdentifierIsString");
    return NPNFuncs.identifierisstring(identifier);
}

NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier)
{
    npapi::requireMainThread("NPN_UTF8FromIdentifier");
    return NPNFuncs.utf8fromidentifier(identifier);
}

int32_t NPN_IntFromIdentifier(NPIdentifier identifier)
{
    npapi::requireMainThread("NPN_IntFromIdentifier");
    return NPNFuncs.intfromidentifier(identifier);
}

NPObject* NPN_CreateObject(NPP npp, NPClass* aClass)
{
    npapi::requireMainThread("NPN_CreateObject");
    return NPNFuncs.createobject(npp, aClass);
}

NPObject* NPN_RetainObject(NPObject* obj)
{
    npapi::requireMainThread("NPN_RetainObject");
    return NPNFuncs.retainobject(obj);
}

void NPN_ReleaseObject(NPObject* obj)
{
    npapi::requireMainThread("NPN_ReleaseObject");
    NPNFuncs.releaseobject(obj);
}

bool NPN_Invoke(NPP npp, NPObject* obj, NPIdentifier methodName, const NPVariant* args,
                uint32_t argCount, NPVariant* result)
{
    npapi::requireMainThread("NPN_Invoke");
    return NPNFuncs.invoke(npp, obj, methodName, args, argCount, result);
}

bool NPN_InvokeDefault(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
                       NPVariant* result)
{
    npapi::requireMainThread("NPN_InvokeDefault");
    return NPNFuncs.invokeDefault(npp, obj, args, argCount, result);
}

bool NPN_Evaluate(NPP npp, NPObject* obj, NPString* script, NPVariant* result)
{
    npapi::requireMainThread("NPN_Evaluate");
    return NPNFuncs.evaluate(npp, obj, script, result);
}

bool NPN_GetProperty(NPP npp, NPObject* obj, NPIdentifier propertyName, NPVariant* result)
{
    npapi::requireMainThread("NPN_GetProperty");
    return NPNFuncs.getproperty(npp, obj, propertyName, result);
}

bool NPN_SetProperty(NPP npp, NPObject* obj, NPIdentifier propertyName, const NPVariant* value)
{
    npapi::requireMainThread("NPN_SetProperty");
    return NPNFuncs.setproperty(npp, obj, propertyName, value);
}

bool NPN_RemoveProperty(NPP npp, NPObject* obj, NPIdentifier propertyName)
{
    npapi::requireMainThread("NPN_RemoveProperty");
    return NPNFuncs.removeproperty(npp, obj, propertyName);
}

bool NPN_HasProperty(NPP npp, NPObject* obj, NPIdentifier propertyName)
{
    npapi::requireMainThread("NPN_HasProperty");
    return NPNFuncs.hasproperty(npp, obj, propertyName);
}

bool NPN_HasMethod(NPP npp, NPObject* obj, NPIdentifier methodName)
{
    npapi::requireMainThread("NPN_HasMethod");
    return NPNFuncs.hasmethod(npp, obj, methodName);
}

void NPN_ReleaseVariantValue(NPVariant* variant)
{
    npapi::requireMainThread("NPN_ReleaseVariantValue");
    NPNFuncs.releasevariantvalue(variant);
}

void NPN_SetException(NPObject* obj, const NPUTF8* message)
{
    npapi::requireMainThread("NPN_SetException");
    NPNFuncs.setexception(obj, message);
}

bool NPN_Enumerate(NPP npp, NPObject* obj, NPIdentifier** identifiers, uint32_t* count)
{
    npapi::requireMainThread("NPN_Enumerate");
    return NPNFuncs.enumerate(npp, obj, identifiers, count);
}

// Uses the browser's own queue and passes the instance along, while NPN_PluginThreadAsyncCall_mac
// goes to GLib directly and knows no instance.
void NPN_PluginThreadAsyncCall(NPP instance, NPN_AsyncCallFunction func, void* userData)
{
    NPNFuncs.pluginthreadasynccall(instance, func, userData);
}

bool NPN_Construct(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
                   NPVariant* result)
{
    npapi::requireMainThread("NPN_Construct");
    return NPNFuncs.construct(npp, obj, args, argCount, result);
}

// The variant helpers go straight to the saved memory slots: each plug-in
// defines its own NPN_MemAlloc/NPN_MemFree, and this library must not depend
// on which.
void NPVariantCopy(NPVariant* dst, const NPVariant* src)
{
    if (!dst || !src)
        return;
    switch (src->type) {
    case NPVariantType_Void:
    case NPVariantType_Null:
        dst->type = src->type;
        // Clears the whole union, so no stale pointer stays behind the new tag.
        std::memset(&dst->value, 0, sizeof dst->value);
        return;
    case NPVariantType_Bool:
    case NPVariantType_Int32:
    case NPVariantType_Double:
        dst->type = src->type;
        // Copies the union as a whole, which serves all three types without asking which member is
        // in use.
        dst->value = src->value;
        return;
    case NPVariantType_String: {
        const uint32_t length = src->value.stringValue.UTF8Length;
        // For "abc" this asks for 4 bytes: three characters and the NUL at index 3.
        char* chars = static_cast<char*>(NPNFuncs.memalloc(length + 1));
        if (!chars) {
            VOID_TO_NPVARIANT(*dst);
            return;
        }
        // An empty string may come with a null pointer, which memcpy must not be given even for 0
        // bytes.
        if (length)
            std::memcpy(chars, src->value.stringValue.UTF8Characters, length);
        chars[length] = '\0';
        STRINGN_TO_NPVARIANT(chars, length, *dst);
        return;
    }
    case NPVariantType_Object:
        // The copy shares the object and holds a reference of its own, so source and copy each
        // need a release.
        OBJECT_TO_NPVARIANT(NPNFuncs.retainobject(src->value.objectValue), *dst);
        return;
    }
}

void NPVariantRelease(NPVariant* v)
{
    if (!v)
        return;
    if (v->type == NPVariantType_Object) {
        if (v->value.objectValue)
            NPNFuncs.releaseobject(v->value.objectValue);
        v->value.objectValue = nullptr;
    } else if (v->type == NPVariantType_String) {
        // The characters must have come from browser memory, as NPVariantCopy provides; a literal
        // or a malloc block must not get here.
        NPNFuncs.memfree(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
        v->value.stringValue.UTF8Characters = nullptr;
        v->value.stringValue.UTF8Length = 0;
    }
    // With the tag at Void, a second release finds nothing to free.
    v->type = NPVariantType_Void;
}
