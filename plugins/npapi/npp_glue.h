// What the entry points of both plug-ins share: NP_Initialize's handling of
// the two tables a Linux browser passes, the plug-in table that
// NP_GetEntryPoints fills, and keeping the library mapped once loaded.
// Each plug-in keeps its own handlers, names and log lines.
#ifndef VORLA_NPAPI_NPP_GLUE_H
#define VORLA_NPAPI_NPP_GLUE_H

#include "plugins/npapi/npapi.h"

// A plug-in's instance handlers, in the slot order of NPPluginFuncs (the
// applet-class slot between urlnotify and getvalue is always null).
struct NPPHandlers {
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
    NPP_GetValueProcPtr getvalue;
    NPP_SetValueProcPtr setvalue;
};

// NP_GetEntryPoints' table: 3 for a null table or a size below 120,
// nothing written; otherwise version 22, the handlers and a null
// applet-class slot, the size and every later slot left as they are, and 0.
NPError fillPluginFuncs(NPPluginFuncs* table, const NPPHandlers& handlers);

// NP_Initialize: the browser's table checked and saved (saveBrowserFuncs);
// when that succeeds and the browser passed the plug-in table too, as
// Linux browsers do, what getEntryPoints answers for it. A host that calls
// NP_GetEntryPoints itself passes no plug-in table.
NPError initializePlugin(const NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs,
                         NPError (*getEntryPoints)(NPPluginFuncs*));

// A second reference on the library this is linked into, with
// RTLD_NODELETE, so that a browser's unload leaves it mapped until the
// process ends. Taken once; later calls do nothing.
void pinPluginLibrary();

#endif
