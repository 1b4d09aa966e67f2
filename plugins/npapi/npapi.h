// The browser plug-in interface as browsers pass it on x86-64 Linux: the
// instance handle, scriptable objects and their classes, variants, windows,
// streams and the two function tables. Layouts and slot orders must match
// what NPAPI browsers expect byte for byte; the static checks at the end hold
// the sizes the entry points rely on.
#ifndef VORLA_NPAPI_NPAPI_H
#define VORLA_NPAPI_NPAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NP_VERSION_MAJOR 0
#define NP_VERSION_MINOR 27

// Versions that unlock optional browser functions.
#define NPVERS_HAS_STREAMOUTPUT 8
// browserMinorVersion() reads 0 until saveBrowserFuncs has succeeded, so a test against either
// limit fails before then.
#define NPVERS_HAS_NOTIFICATION 9

// An NPBool can carry any value from 0 to 255 and counts as true when it is not zero, while the
// scripting calls further down use bool, which holds just 0 or 1. BOOLEAN_TO_NPVARIANT folds the
// one into the other with a double negation.
typedef unsigned char NPBool;
typedef int16_t NPError;
typedef int16_t NPReason;
typedef char* NPMIMEType;
// Lengths given beside NPUTF8 text count bytes, not characters: a two-byte letter such as é adds
// 2.
typedef char NPUTF8;

// These numbers cross the library boundary as a 16-bit NPError, so they are part of the binary
// interface and cannot be renumbered. Zero is the one success value.
enum {
    NPERR_NO_ERROR = 0,
    NPERR_GENERIC_ERROR = 1,
    NPERR_INVALID_INSTANCE_ERROR = 2,
    NPERR_INVALID_FUNCTABLE_ERROR = 3,
    NPERR_MODULE_LOAD_FAILED_ERROR = 4,
    NPERR_OUT_OF_MEMORY_ERROR = 5,
    NPERR_INVALID_PLUGIN_ERROR = 6,
    NPERR_INVALID_PLUGIN_DIR_ERROR = 7,
    NPERR_INCOMPATIBLE_VERSION_ERROR = 8,
    NPERR_INVALID_PARAM = 9,
    NPERR_INVALID_URL = 10,
    NPERR_FILE_NOT_FOUND = 11,
    NPERR_NO_DATA = 12,
    NPERR_STREAM_NOT_SEEKABLE = 13
};

// Tells why a stream or a notified request ended. Only NPRES_DONE means that the data arrived
// complete; after the other two, what was received may be cut short.
enum { NPRES_DONE = 0, NPRES_NETWORK_ERR = 1, NPRES_USER_BREAK = 2 };

// The mode handed to newp: NP_EMBED for an instance that is part of a page, NP_FULL for one that
// fills the view by itself.
enum { NP_EMBED = 1, NP_FULL = 2 };
// The newstream handler picks one of these through its stype argument. NP_NORMAL pushes data
// through writeready and write, NP_SEEK serves the ranges asked for with requestread, NP_ASFILE
// pushes data and also delivers a file name to asfile, and NP_ASFILEONLY delivers just the file
// name.
enum { NP_NORMAL = 1, NP_SEEK = 2, NP_ASFILE = 3, NP_ASFILEONLY = 4 };

// One plug-in instance: pdata belongs to the plug-in, ndata to the browser.
typedef struct _NPP {
    // Handlers are plain C functions that get no other context than the NPP, so per-instance state
    // is hung here in newp, found again in later calls and freed in destroy.
    void* pdata;
    void* ndata;
} NPP_t;
typedef NPP_t* NPP;

typedef struct _NPStream {
    // The same split as in NPP_t, but for one stream: the plug-in may keep its state in pdata and
    // must leave ndata alone.
    void* pdata;
    void* ndata;
    const char* url;
    // Length of the stream in bytes, or 0 when the browser does not know it, so 0 must not be
    // taken for an empty stream.
    uint32_t end;
    uint32_t lastmodified;
    // The pointer given to geturlnotify or posturlnotify for the request behind this stream, which
    // lets the plug-in match the stream to its request. It is null for a stream that was not asked
    // for that way.
    void* notifyData;
    const char* headers;
} NPStream;

typedef struct _NPByteRange {
    // A negative offset counts back from the end of the stream, which is why this field is signed
    // while the length is not.
    int32_t offset;
    uint32_t length;
    // Ranges form a singly linked list that ends at a null pointer.
    struct _NPByteRange* next;
} NPByteRange;

typedef struct _NPSavedData {
    int32_t len;
    // Handed over between destroy and a later newp for the same page. The browser frees the
    // buffer, so it has to come from memalloc rather than from malloc or new.
    void* buf;
} NPSavedData;

typedef struct _NPRect {
    // The order is top, left, bottom, right, not x, y, width, height. A rectangle at x 10, y 20
    // that is 100 wide and 50 high is stored as 20, 10, 70, 110.
    uint16_t top;
    uint16_t left;
    uint16_t bottom;
    uint16_t right;
} NPRect;

typedef void* NPRegion;

// A plug-in of the first type has a native window to itself. One of the second type draws into the
// browser's drawable while its event handler deals with an expose event.
typedef enum { NPWindowTypeWindow = 1, NPWindowTypeDrawable = 2 } NPWindowType;

// The Unix form: ws_info carries the X display data of the window.
typedef struct _NPWindow {
    // On X11 this holds a window id cast to a pointer, not an address, so it must never be
    // dereferenced.
    void* window;
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
    NPRect clipRect;
    void* ws_info;
    // The 4-byte enum ends at byte 44 and is padded to 48, the size checked at the end of the
    // header.
    NPWindowType type;
} NPWindow;

// Both types stay incomplete because they are passed by pointer alone; code that needs their
// members will not compile against this header.
typedef struct _NPPrint NPPrint;
typedef struct _NPMenu NPMenu;

typedef enum { NPFocusNext = 0, NPFocusPrevious = 1 } NPFocusDirection;

// Only the first value is written out; the others follow as 2 to 5, so a new entry in the middle
// would shift those after it.
typedef enum {
    NPCoordinateSpacePlugin = 1,
    NPCoordinateSpaceWindow,
    NPCoordinateSpaceFlippedWindow,
    NPCoordinateSpaceScreen,
    NPCoordinateSpaceFlippedScreen
} NPCoordinateSpace;

typedef enum { NPNURLVCookie = 501, NPNURLVProxy = 502 } NPNURLVariable;

// Variables the browser asks of the plug-in.
typedef enum {
    // The variable decides what the void pointer of getvalue points to: a string pointer for the
    // names, an NPBool for the flags, an object pointer for the scriptable object. Writing a wider
    // type than the browser reserved would overwrite its memory.
    NPPVpluginNameString = 1,
    NPPVpluginDescriptionString = 2,
    NPPVpluginWindowBool = 3,
    NPPVpluginTransparentBool = 4,
    NPPVjavaClass = 5,
    NPPVpluginWindowSize = 6,
    NPPVpluginTimerInterval = 7,
    // The flag is part of the number: the value is 0x1000000A, so a comparison with plain 10 does
    // not match.
    NPPVpluginScriptableInstance = 10 | 0x10000000,
    NPPVpluginScriptableIID = 11,
    NPPVjavascriptPushCallerBool = 12,
    NPPVpluginKeepLibraryInMemory = 13,
    NPPVpluginNeedsXEmbed = 14,
    // The browser takes over one reference to the object returned for this variable. A plug-in
    // that keeps its own pointer must retain the object before each return, or the browser's
    // release would take away the plug-in's reference.
    NPPVpluginScriptableNPObject = 15,
    NPPVformValue = 16,
    NPPVpluginUrlRequestsDisplayedBool = 17,
    NPPVpluginWantsAllNetworkStreams = 18,
    NPPVpluginNativeAccessibleAtkPlugId = 19,
    NPPVpluginCancelSrcStream = 20,
    NPPVsupportsAdvancedKeyHandling = 21,
    NPPVpluginUsesDOMForCursorBool = 22
} NPPVariable;

// Variables the plug-in asks of the browser.
typedef enum {
    // These numbers overlap those of NPPVariable with other meanings: 15 is the scriptable object
    // there and the window object here. The two enums must not be mixed up in a call.
    NPNVxDisplay = 1,
    NPNVxtAppContext = 2,
    NPNVnetscapeWindow = 3,
    NPNVjavascriptEnabledBool = 4,
    NPNVasdEnabledBool = 5,
    NPNVisOfflineBool = 6,
    NPNVserviceManager = 10 | 0x10000000,
    NPNVDOMElement = 11 | 0x10000000,
    NPNVDOMWindow = 12 | 0x10000000,
    NPNVToolkit = 13 | 0x10000000,
    NPNVSupportsXEmbedBool = 14,
    // This variable and the next return an object with a reference for the caller, who must give
    // it back with releaseobject.
    NPNVWindowNPObject = 15,
    NPNVPluginElementNPObject = 16,
    NPNVSupportsWindowless = 17,
    NPNVprivateModeBool = 18,
    NPNVsupportsAdvancedKeyHandling = 21,
    NPNVdocumentOrigin = 22
} NPNVariable;

// ---------------------------------------------------------------------------
// Scriptable objects.

typedef void* NPIdentifier;

// The text need not end in a NUL, so readers must go by UTF8Length and not use strlen.
// NPVariantCopy adds a NUL to its copies, but strings made by the browser may lack one.
typedef struct _NPString {
    const NPUTF8* UTF8Characters;
    uint32_t UTF8Length;
} NPString;

typedef struct NPObject NPObject;
typedef struct NPClass NPClass;

// The tag decides which member of the NPVariant union may be read. Void and Null, the script
// values undefined and null, have no member of their own.
typedef enum {
    NPVariantType_Void = 0,
    NPVariantType_Null = 1,
    NPVariantType_Bool = 2,
    NPVariantType_Int32 = 3,
    NPVariantType_Double = 4,
    NPVariantType_String = 5,
    NPVariantType_Object = 6
} NPVariantType;

// The tag takes 4 bytes and 4 of padding follow, because the union holds pointers and a double.
// The union is as large as its NPString, 16 bytes, which makes 24 in all.
typedef struct _NPVariant {
    NPVariantType type;
    union {
        bool boolValue;
        int32_t intValue;
        double doubleValue;
        NPString stringValue;
        NPObject* objectValue;
    } value;
} NPVariant;

// An allocator may return a larger structure as long as an NPObject is its first member, since
// browser and handlers pass the same address around as an NPObject pointer.
typedef NPObject* (*NPAllocateFunctionPtr)(NPP npp, NPClass* aClass);
typedef void (*NPDeallocateFunctionPtr)(NPObject* npobj);
typedef void (*NPInvalidateFunctionPtr)(NPObject* npobj);
typedef bool (*NPHasMethodFunctionPtr)(NPObject* npobj, NPIdentifier name);
// The arguments stay the caller's and are valid during the call, so a handler that keeps one must
// copy it. The result passes to the caller, who releases it: a string in it needs browser memory
// and an object its own reference, which is what NPVariantCopy provides.
typedef bool (*NPInvokeFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                    uint32_t argCount, NPVariant* result);
typedef bool (*NPInvokeDefaultFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                           NPVariant* result);
typedef bool (*NPHasPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPGetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, NPVariant* result);
typedef bool (*NPSetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* value);
typedef bool (*NPRemovePropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
// The handler allocates the identifier array with memalloc and the caller frees it with memfree.
typedef bool (*NPEnumerationFunctionPtr)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
typedef bool (*NPConstructFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                       NPVariant* result);

// Tells the browser how far the class structure reaches: enumerate came with structure version 2
// and construct with 3. A class that states 3 must therefore have both slots set, to a handler or
// to null.
#define NP_CLASS_STRUCT_VERSION 3

// One class structure serves all objects created from it and is reached through their _class
// pointers, so it must outlive the last of them.
struct NPClass {
    uint32_t structVersion;
    NPAllocateFunctionPtr allocate;
    NPDeallocateFunctionPtr deallocate;
    // Called when the instance goes away while references to the object may remain. The memory
    // stays in place until deallocate, but the object can no longer count on its NPP.
    NPInvalidateFunctionPtr invalidate;
    NPHasMethodFunctionPtr hasMethod;
    NPInvokeFunctionPtr invoke;
    NPInvokeDefaultFunctionPtr invokeDefault;
    NPHasPropertyFunctionPtr hasProperty;
    NPGetPropertyFunctionPtr getProperty;
    NPSetPropertyFunctionPtr setProperty;
    NPRemovePropertyFunctionPtr removeProperty;
    NPEnumerationFunctionPtr enumerate;
    NPConstructFunctionPtr construct;
};

struct NPObject {
    NPClass* _class;
    // Kept by createobject, retainobject and releaseobject; the release that brings it to 0 leads
    // to deallocate. Changing it directly would bypass that last step.
    uint32_t referenceCount;
};

// ---------------------------------------------------------------------------
// The plug-in's table: handlers the browser calls for each instance.

typedef NPError (*NPP_NewProcPtr)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc,
                                  char* argn[], char* argv[], NPSavedData* saved);
typedef NPError (*NPP_DestroyProcPtr)(NPP instance, NPSavedData** save);
typedef NPError (*NPP_SetWindowProcPtr)(NPP instance, NPWindow* window);
typedef NPError (*NPP_NewStreamProcPtr)(NPP instance, NPMIMEType type, NPStream* stream,
                                        NPBool seekable, uint16_t* stype);
typedef NPError (*NPP_DestroyStreamProcPtr)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPP_StreamAsFileProcPtr)(NPP instance, NPStream* stream, const char* fname);
// Returns how many bytes the plug-in can take now, and the browser asks before it calls the write
// handler. That handler returns how many bytes it consumed, and a negative number there ends the
// stream.
typedef int32_t (*NPP_WriteReadyProcPtr)(NPP instance, NPStream* stream);
typedef int32_t (*NPP_WriteProcPtr)(NPP instance, NPStream* stream, int32_t offset, int32_t len,
                                    void* buffer);
typedef void (*NPP_PrintProcPtr)(NPP instance, NPPrint* platformPrint);
// A result other than zero means that the event was handled.
typedef int16_t (*NPP_HandleEventProcPtr)(NPP instance, void* event);
typedef void (*NPP_URLNotifyProcPtr)(NPP instance, const char* url, NPReason reason, void* notifyData);
typedef NPError (*NPP_GetValueProcPtr)(NPP instance, NPPVariable variable, void* value);
typedef NPError (*NPP_SetValueProcPtr)(NPP instance, NPNVariable variable, void* value);
typedef NPBool (*NPP_GotFocusPtr)(NPP instance, NPFocusDirection direction);
typedef void (*NPP_LostFocusPtr)(NPP instance);
// The plug-in answers with urlredirectresponse and passes the same notifyData, which is how the
// browser finds the waiting request.
typedef void (*NPP_URLRedirectNotifyPtr)(NPP instance, const char* url, int32_t status,
                                         void* notifyData);
typedef NPError (*NPP_ClearSiteDataPtr)(const char* site, uint64_t flags, uint64_t maxAge);
// Returns an array ended by a null pointer. The browser frees the array and its strings, so all of
// them must come from memalloc.
typedef char** (*NPP_GetSitesWithDataPtr)(void);
typedef void (*NPP_DidCompositePtr)(NPP instance);

typedef struct _NPPluginFuncs {
    // Counts the bytes of the table the browser really provides. Slots that lie beyond it must not
    // be written: a table of 120 bytes ends with setvalue, and gotfocus would already be outside.
    uint16_t size;
    uint16_t version;
    NPP_NewProcPtr newp;
    NPP_DestroyProcPtr destroy;
    NPP_SetWindowProcPtr setwindow;
    NPP_NewStreamProcPtr newstream;
    NPP_DestroyStreamProcPtr destroystream;
    NPP_StreamAsFileProcPtr asfile;
    NPP_WriteReadyProcPtr writeready;
    NPP_WriteProcPtr write;
    NPP_PrintProcPtr print;
    NPP_HandleEventProcPtr event;
    NPP_URLNotifyProcPtr urlnotify;
    // Unused by a plug-in without Java, but the slot has to stay, or getvalue and all slots after
    // it would move by 8 bytes.
    void* javaClass;
    NPP_GetValueProcPtr getvalue;
    NPP_SetValueProcPtr setvalue;
    NPP_GotFocusPtr gotfocus;
    NPP_LostFocusPtr lostfocus;
    NPP_URLRedirectNotifyPtr urlredirectnotify;
    NPP_ClearSiteDataPtr clearsitedata;
    NPP_GetSitesWithDataPtr getsiteswithdata;
    NPP_DidCompositePtr didComposite;
} NPPluginFuncs;

// ---------------------------------------------------------------------------
// The browser's table.

typedef void (*NPN_AsyncCallFunction)(void* userData);
// Gets the id that scheduletimer returned, so one function can serve several timers.
typedef void (*NPN_TimerFunction)(NPP npp, uint32_t timerID);

typedef NPError (*NPN_GetURLProcPtr)(NPP instance, const char* url, const char* window);
// When file is true, buf holds the name of a file to send rather than the data itself.
typedef NPError (*NPN_PostURLProcPtr)(NPP instance, const char* url, const char* window, uint32_t len,
                                      const char* buf, NPBool file);
typedef NPError (*NPN_RequestReadProcPtr)(NPStream* stream, NPByteRange* rangeList);
typedef NPError (*NPN_NewStreamProcPtr)(NPP instance, NPMIMEType type, const char* window,
                                        NPStream** stream);
typedef int32_t (*NPN_WriteProcPtr)(NPP instance, NPStream* stream, int32_t len, void* buffer);
typedef NPError (*NPN_DestroyStreamProcPtr)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPN_StatusProcPtr)(NPP instance, const char* message);
// The returned text belongs to the browser and must not be freed.
typedef const char* (*NPN_UserAgentProcPtr)(NPP instance);
typedef void* (*NPN_MemAllocProcPtr)(uint32_t size);
typedef void (*NPN_MemFreeProcPtr)(void* ptr);
typedef uint32_t (*NPN_MemFlushProcPtr)(uint32_t size);
typedef void (*NPN_ReloadPluginsProcPtr)(NPBool reloadPages);
typedef void* (*NPN_GetJavaEnvProcPtr)(void);
typedef void* (*NPN_GetJavaPeerProcPtr)(NPP instance);
// The end of the request is reported to the plug-in's urlnotify handler with the same notifyData,
// so what it points to must live until then.
typedef NPError (*NPN_GetURLNotifyProcPtr)(NPP instance, const char* url, const char* window,
                                           void* notifyData);
typedef NPError (*NPN_PostURLNotifyProcPtr)(NPP instance, const char* url, const char* window,
                                            uint32_t len, const char* buf, NPBool file,
                                            void* notifyData);
typedef NPError (*NPN_GetValueProcPtr)(NPP instance, NPNVariable variable, void* ret);
typedef NPError (*NPN_SetValueProcPtr)(NPP instance, NPPVariable variable, void* value);
typedef void (*NPN_InvalidateRectProcPtr)(NPP instance, NPRect* rect);
typedef void (*NPN_InvalidateRegionProcPtr)(NPP instance, NPRegion region);
typedef void (*NPN_ForceRedrawProcPtr)(NPP instance);
// The browser returns the same identifier for the same name each time, so identifiers can be
// fetched once and then compared as pointers.
typedef NPIdentifier (*NPN_GetStringIdentifierProcPtr)(const NPUTF8* name);
typedef void (*NPN_GetStringIdentifiersProcPtr)(const NPUTF8** names, int32_t nameCount,
                                                NPIdentifier* identifiers);
typedef NPIdentifier (*NPN_GetIntIdentifierProcPtr)(int32_t intid);
typedef bool (*NPN_IdentifierIsStringProcPtr)(NPIdentifier identifier);
// Returns a copy in browser memory that the caller frees with memfree.
typedef NPUTF8* (*NPN_UTF8FromIdentifierProcPtr)(NPIdentifier identifier);
typedef int32_t (*NPN_IntFromIdentifierProcPtr)(NPIdentifier identifier);
typedef NPObject* (*NPN_CreateObjectProcPtr)(NPP npp, NPClass* aClass);
typedef NPObject* (*NPN_RetainObjectProcPtr)(NPObject* obj);
typedef void (*NPN_ReleaseObjectProcPtr)(NPObject* obj);
typedef bool (*NPN_InvokeProcPtr)(NPP npp, NPObject* obj, NPIdentifier methodName,
                                  const NPVariant* args, uint32_t argCount, NPVariant* result);
typedef bool (*NPN_InvokeDefaultProcPtr)(NPP npp, NPObject* obj, const NPVariant* args,
                                         uint32_t argCount, NPVariant* result);
typedef bool (*NPN_EvaluateProcPtr)(NPP npp, NPObject* obj, NPString* script, NPVariant* result);
typedef bool (*NPN_GetPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                       NPVariant* result);
typedef bool (*NPN_SetPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                       const NPVariant* value);
typedef bool (*NPN_RemovePropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName);
typedef bool (*NPN_HasPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName);
typedef bool (*NPN_HasMethodProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName);
// Frees what the variant holds, not the NPVariant structure itself, which may well be on the
// stack.
typedef void (*NPN_ReleaseVariantValueProcPtr)(NPVariant* variant);
typedef void (*NPN_SetExceptionProcPtr)(NPObject* obj, const NPUTF8* message);
typedef void (*NPN_PushPopupsEnabledStateProcPtr)(NPP npp, NPBool enabled);
typedef void (*NPN_PopPopupsEnabledStateProcPtr)(NPP npp);
typedef bool (*NPN_EnumerateProcPtr)(NPP npp, NPObject* obj, NPIdentifier** identifier,
                                     uint32_t* count);
// The one browser function meant to be called from other threads; func then runs on the main
// thread.
typedef void (*NPN_PluginThreadAsyncCallProcPtr)(NPP instance, NPN_AsyncCallFunction func,
                                                 void* userData);
typedef bool (*NPN_ConstructProcPtr)(NPP npp, NPObject* obj, const NPVariant* args,
                                     uint32_t argCount, NPVariant* result);
typedef NPError (*NPN_GetValueForURLPtr)(NPP npp, NPNURLVariable variable, const char* url,
                                         char** value, uint32_t* len);
typedef NPError (*NPN_SetValueForURLPtr)(NPP npp, NPNURLVariable variable, const char* url,
                                         const char* value, uint32_t len);
typedef NPError (*NPN_GetAuthenticationInfoPtr)(NPP npp, const char* protocol, const char* host,
                                                int32_t port, const char* scheme, const char* realm,
                                                char** username, uint32_t* ulen, char** password,
                                                uint32_t* plen);
typedef uint32_t (*NPN_ScheduleTimerPtr)(NPP instance, uint32_t interval, NPBool repeat,
                                         NPN_TimerFunction timerFunc);
typedef void (*NPN_UnscheduleTimerPtr)(NPP instance, uint32_t timerID);
typedef NPError (*NPN_PopUpContextMenuPtr)(NPP instance, NPMenu* menu);
typedef NPBool (*NPN_ConvertPointPtr)(NPP instance, double sourceX, double sourceY,
                                      NPCoordinateSpace sourceSpace, double* destX, double* destY,
                                      NPCoordinateSpace destSpace);
typedef NPBool (*NPN_HandleEventPtr)(NPP instance, void* event, NPBool handled);
typedef NPBool (*NPN_UnfocusInstancePtr)(NPP instance, NPFocusDirection direction);
typedef void (*NPN_URLRedirectResponsePtr)(NPP instance, void* notifyData, NPBool allow);

typedef struct _NPNetscapeFuncs {
    // Two 16-bit numbers and 4 bytes of padding come first, so slot n, counted from 0, lies at 8 +
    // 8n. For setexception, slot 39, that gives 320.
    uint16_t size;
    uint16_t version;
    NPN_GetURLProcPtr geturl;
    NPN_PostURLProcPtr posturl;
    NPN_RequestReadProcPtr requestread;
    NPN_NewStreamProcPtr newstream;
    NPN_WriteProcPtr write;
    NPN_DestroyStreamProcPtr destroystream;
    NPN_StatusProcPtr status;
    NPN_UserAgentProcPtr uagent;
    NPN_MemAllocProcPtr memalloc;
    NPN_MemFreeProcPtr memfree;
    NPN_MemFlushProcPtr memflush;
    NPN_ReloadPluginsProcPtr reloadplugins;
    NPN_GetJavaEnvProcPtr getJavaEnv;
    NPN_GetJavaPeerProcPtr getJavaPeer;
    NPN_GetURLNotifyProcPtr geturlnotify;
    NPN_PostURLNotifyProcPtr posturlnotify;
    NPN_GetValueProcPtr getvalue;
    NPN_SetValueProcPtr setvalue;
    NPN_InvalidateRectProcPtr invalidaterect;
    NPN_InvalidateRegionProcPtr invalidateregion;
    NPN_ForceRedrawProcPtr forceredraw;
    NPN_GetStringIdentifierProcPtr getstringidentifier;
    NPN_GetStringIdentifiersProcPtr getstringidentifiers;
    NPN_GetIntIdentifierProcPtr getintidentifier;
    NPN_IdentifierIsStringProcPtr identifierisstring;
    NPN_UTF8FromIdentifierProcPtr utf8fromidentifier;
    NPN_IntFromIdentifierProcPtr intfromidentifier;
    NPN_CreateObjectProcPtr createobject;
    NPN_RetainObjectProcPtr retainobject;
    NPN_ReleaseObjectProcPtr releaseobject;
    NPN_InvokeProcPtr invoke;
    NPN_InvokeDefaultProcPtr invokeDefault;
    NPN_EvaluateProcPtr evaluate;
    NPN_GetPropertyProcPtr getproperty;
    NPN_SetPropertyProcPtr setproperty;
    NPN_RemovePropertyProcPtr removeproperty;
    NPN_HasPropertyProcPtr hasproperty;
    NPN_HasMethodProcPtr hasmethod;
    NPN_ReleaseVariantValueProcPtr releasevariantvalue;
    NPN_SetExceptionProcPtr setexception;
    // This slot and the next separate setexception from enumerate, which is why saveBrowserFuncs
    // copies the run before them in one piece and the slots after them one by one.
    NPN_PushPopupsEnabledStateProcPtr pushpopupsenabledstate;
    NPN_PopPopupsEnabledStateProcPtr poppopupsenabledstate;
    NPN_EnumerateProcPtr enumerate;
    NPN_PluginThreadAsyncCallProcPtr pluginthreadasynccall;
    NPN_ConstructProcPtr construct;
    NPN_GetValueForURLPtr getvalueforurl;
    NPN_SetValueForURLPtr setvalueforurl;
    NPN_GetAuthenticationInfoPtr getauthenticationinfo;
    // The slots from here on lie beyond the 392 bytes that saveBrowserFuncs requires, and it
    // leaves them null in NPNFuncs.
    NPN_ScheduleTimerPtr scheduletimer;
    NPN_UnscheduleTimerPtr unscheduletimer;
    NPN_PopUpContextMenuPtr popupcontextmenu;
    NPN_ConvertPointPtr convertpoint;
    NPN_HandleEventPtr handleevent;
    NPN_UnfocusInstancePtr unfocusinstance;
    NPN_URLRedirectResponsePtr urlredirectresponse;
} NPNetscapeFuncs;

// ---------------------------------------------------------------------------
// Entry points a plug-in library exports. On Linux browsers call the
// two-table form of NP_Initialize; NP_GetEntryPoints is the separate filler
// of the plug-in table that some hosts call after it.

typedef NPError (*NP_InitializeFunc)(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs);
typedef NPError (*NP_GetEntryPointsFunc)(NPPluginFuncs* pluginFuncs);
typedef NPError (*NP_GetValueFunc)(void* future, NPPVariable variable, void* value);
typedef const char* (*NP_GetMIMEDescriptionFunc)(void);
typedef NPError (*NP_ShutdownFunc)(void);

#ifdef __cplusplus
}  // extern "C"
#endif

// ---------------------------------------------------------------------------
// Variant helpers.

#define NPVARIANT_IS_VOID(v) ((v).type == NPVariantType_Void)
#define NPVARIANT_IS_NULL(v) ((v).type == NPVariantType_Null)
#define NPVARIANT_IS_BOOLEAN(v) ((v).type == NPVariantType_Bool)
// Browsers may deliver a whole number from a script as Int32 or as Double, so code that expects a
// number should test for both.
#define NPVARIANT_IS_INT32(v) ((v).type == NPVariantType_Int32)
#define NPVARIANT_IS_DOUBLE(v) ((v).type == NPVariantType_Double)
#define NPVARIANT_IS_STRING(v) ((v).type == NPVariantType_String)
#define NPVARIANT_IS_OBJECT(v) ((v).type == NPVariantType_Object)

// The setters expand their variant argument more than once, so it must be free of side effects.
// They overwrite without releasing: a string or object held before has to be released first.
#define VOID_TO_NPVARIANT(v) ((v).type = NPVariantType_Void, (v).value.objectValue = NULL)
#define NULL_TO_NPVARIANT(v) ((v).type = NPVariantType_Null, (v).value.objectValue = NULL)
#define BOOLEAN_TO_NPVARIANT(b, v) ((v).type = NPVariantType_Bool, (v).value.boolValue = !!(b))
#define INT32_TO_NPVARIANT(i, v) ((v).type = NPVariantType_Int32, (v).value.intValue = (i))
#define DOUBLE_TO_NPVARIANT(d, v) ((v).type = NPVariantType_Double, (v).value.doubleValue = (d))
// Stores the pointer and the length without copying, so the text must live as long as the variant.
// If the browser is to release it, it must also come from memalloc.
#define STRINGN_TO_NPVARIANT(s, n, v)                                                   \
    ((v).type = NPVariantType_String, (v).value.stringValue.UTF8Characters = (s), \
     (v).value.stringValue.UTF8Length = (n))
// Takes no reference of its own. The caller retains the object first when the variant is to own
// one.
#define OBJECT_TO_NPVARIANT(o, v) ((v).type = NPVariantType_Object, (v).value.objectValue = (o))

#ifdef __cplusplus
// The layouts browsers pass on x86-64.
static_assert(sizeof(NPP_t) == 16, "NPP_t layout");
// Pointer 8, length 4 and padding 4 bytes.
static_assert(sizeof(NPString) == 16, "NPString layout");
static_assert(sizeof(NPVariant) == 24, "NPVariant layout");
static_assert(offsetof(NPVariant, value) == 8, "NPVariant layout");
static_assert(sizeof(NPObject) == 16, "NPObject layout");
// The 4-byte version padded to 8, then twelve handler pointers.
static_assert(sizeof(NPClass) == 13 * 8, "NPClass layout");
static_assert(sizeof(NPWindow) == 48, "NPWindow layout");
// The setvalue slot lies at 112, behind the 8-byte head and thirteen other slots. An inserted or
// dropped slot before it breaks the build here instead of sending calls to the wrong handler.
static_assert(offsetof(NPPluginFuncs, setvalue) + sizeof(void*) == 120,
              "the plug-in table must be 120 bytes up to setvalue");
// Slot 44 lies at 360. Together with the next check, which puts slot 47 at 384, this catches a
// slot added or lost earlier in the table.
static_assert(offsetof(NPNetscapeFuncs, construct) == 8 + 44 * 8, "browser table slot order");
static_assert(offsetof(NPNetscapeFuncs, getauthenticationinfo) + sizeof(void*) == 392,
              "the browser table must be 392 bytes up to getauthenticationinfo");
#endif

#endif
