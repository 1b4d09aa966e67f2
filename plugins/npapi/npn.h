// The plug-in side of the browser interface: the saved copy of the browser's
// function table, the forwarders through which plug-in code calls the
// browser, variant copy and release, and the hand-off that runs a callback on
// the browser's main thread.
//
// Every forwarder except NPN_PluginThreadAsyncCall_mac belongs to the main
// thread: browsers allow their functions nowhere else.
#ifndef VORLA_NPAPI_NPN_H
#define VORLA_NPAPI_NPN_H

#include "plugins/npapi/npapi.h"

// The browser's table as NP_Initialize saved it; all slots null before.
extern NPNetscapeFuncs NPNFuncs;

// Checks the browser's table and saves it into NPNFuncs: 3 for a null table,
// 8 for a major version other than 0, 3 for a size below 392 (nothing saved
// in those cases), else 0. Kept: size, version and the slots GetURL through
// SetException, Enumerate, PluginThreadAsyncCall and Construct.
NPError saveBrowserFuncs(const NPNetscapeFuncs* browser);

// Minor version of the saved table (its low byte).
inline unsigned browserMinorVersion() { return NPNFuncs.version & 0xFF; }

// --- Forwarders shared by both plug-ins (npapi_glue) ---
NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value);
NPError NPN_SetValue(NPP instance, NPPVariable variable, void* value);
void NPN_InvalidateRect(NPP instance, NPRect* invalidRect);
void NPN_InvalidateRegion(NPP instance, NPRegion invalidRegion);
void NPN_ForceRedraw(NPP instance);
NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name);
NPIdentifier NPN_GetStringIdentifier(int32_t intid);  // the browser's GetIntIdentifier
void NPN_GetStringIdentifiers(const NPUTF8** names, int32_t nameCount, NPIdentifier* identifiers);
bool NPN_IdentifierIsString(NPIdentifier identifier);
NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier);
int32_t NPN_IntFromIdentifier(NPIdentifier identifier);
NPObject* NPN_CreateObject(NPP npp, NPClass* aClass);
NPObject* NPN_RetainObject(NPObject* obj);
void NPN_ReleaseObject(NPObject* obj);
bool NPN_Invoke(NPP npp, NPObject* obj, NPIdentifier methodName, const NPVariant* args,
                uint32_t argCount, NPVariant* result);
bool NPN_InvokeDefault(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
                       NPVariant* result);
bool NPN_Evaluate(NPP npp, NPObject* obj, NPString* script, NPVariant* result);
bool NPN_GetProperty(NPP npp, NPObject* obj, NPIdentifier propertyName, NPVariant* result);
bool NPN_SetProperty(NPP npp, NPObject* obj, NPIdentifier propertyName, const NPVariant* value);
bool NPN_RemoveProperty(NPP npp, NPObject* obj, NPIdentifier propertyName);
bool NPN_HasProperty(NPP npp, NPObject* obj, NPIdentifier propertyName);
bool NPN_HasMethod(NPP npp, NPObject* obj, NPIdentifier methodName);
void NPN_ReleaseVariantValue(NPVariant* variant);
void NPN_SetException(NPObject* obj, const NPUTF8* message);
bool NPN_Enumerate(NPP npp, NPObject* obj, NPIdentifier** identifiers, uint32_t* count);
void NPN_PluginThreadAsyncCall(NPP instance, NPN_AsyncCallFunction func, void* userData);
bool NPN_Construct(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
                   NPVariant* result);

// --- Version, memory and stream forwarders: each plug-in defines its own ---
// (the upload plug-in's log every call). Same slots and version gates:
// GetURLNotify/PostURLNotify need minor 9 (else 8), NewStream/DestroyStream
// minor 8 (else 8), Write minor 8 (else -1).
void NPN_Version(uint32_t* pluginMajor, uint32_t* pluginMinor, uint32_t* browserMajor,
                 uint32_t* browserMinor);
NPError NPN_GetURL(NPP instance, const char* url, const char* target);
NPError NPN_PostURL(NPP instance, const char* url, const char* target, uint32_t len,
                    const char* buf, NPBool file);
NPError NPN_RequestRead(NPStream* stream, NPByteRange* rangeList);
NPError NPN_GetURLNotify(NPP instance, const char* url, const char* target, void* notifyData);
NPError NPN_PostURLNotify(NPP instance, const char* url, const char* target, uint32_t len,
                          const char* buf, NPBool file, void* notifyData);
NPError NPN_NewStream(NPP instance, NPMIMEType type, const char* target, NPStream** stream);
int32_t NPN_Write(NPP instance, NPStream* stream, int32_t len, void* buffer);
NPError NPN_DestroyStream(NPP instance, NPStream* stream, NPReason reason);
void NPN_Status(NPP instance, const char* message);
const char* NPN_UserAgent(NPP instance);
void* NPN_MemAlloc(uint32_t size);
void NPN_MemFree(void* ptr);
uint32_t NPN_MemFlush(uint32_t size);
void NPN_ReloadPlugins(NPBool reloadPages);

// --- Variants handed to the browser ---

// Deep copy: strings into browser memory with a NUL after them (the length
// does not count it), objects retained. Nothing for a null pointer or an
// unknown type; the destination's old contents are overwritten, not
// released. When the browser cannot give memory for a string the
// destination becomes Void.
void NPVariantCopy(NPVariant* dst, const NPVariant* src);

// Releases an object's reference or frees a string (pointer and length set
// to 0); the variant is Void afterwards. Nothing for a null pointer.
void NPVariantRelease(NPVariant* v);

// --- Main-thread hand-off ---

// Carries one callback and its data to the main thread and runs it there
// once. Created by the hand-off, destroyed right after shoot().
class AsyncShootHelper {
public:
    AsyncShootHelper(NPN_AsyncCallFunction callback, void* userData);
    AsyncShootHelper(const AsyncShootHelper&) = delete;
    AsyncShootHelper& operator=(const AsyncShootHelper&) = delete;

    // Main thread: runs the callback when there is one, then forgets both.
    void shoot();

private:
    void* m_userdata;
    NPN_AsyncCallFunction m_callback;
};

// Any thread: queues `callback(userData)` on GLib's default main context,
// the browser's main loop, and returns at once. Callbacks posted from one
// thread run in the order posted, each once; the callback owns userData.
void NPN_PluginThreadAsyncCall_mac(NPN_AsyncCallFunction callback, void* userData);

#endif
