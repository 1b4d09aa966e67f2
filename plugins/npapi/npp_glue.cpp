/*
 * Fills the plug-in's table of handlers and runs the start-up handshake around it. The browser's
 * table is saved first, and getEntryPoints runs only after that succeeded, so handlers are never
 * handed out without a usable browser table. Pinning the library depends on neither step and keeps
 * its own static flag.
 */
#include "plugins/npapi/npp_glue.h"

#include "plugins/npapi/npn.h"

#include <dlfcn.h>

namespace {

// With 8-byte pointers, the two 16-bit fields padded to 8 bytes and the fourteen pointers up to
// setvalue make 8 + 14 * 8 = 120.
constexpr uint16_t kMinPluginTableSize = 120;
constexpr uint16_t kPluginTableVersion = 22;

}  // namespace

NPError fillPluginFuncs(NPPluginFuncs* table, const NPPHandlers& handlers)
{
    if (!table || table->size < kMinPluginTableSize)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    table->version = kPluginTableVersion;
    table->newp = handlers.newp;
    table->destroy = handlers.destroy;
    table->setwindow = handlers.setwindow;
    table->newstream = handlers.newstream;
    table->destroystream = handlers.destroystream;
    table->asfile = handlers.asfile;
    table->writeready = handlers.writeready;
    table->write = handlers.write;
    table->print = handlers.print;
    table->event = handlers.event;
    table->urlnotify = handlers.urlnotify;
    table->javaClass = nullptr;
    table->getvalue = handlers.getvalue;
    table->setvalue = handlers.setvalue;
    return NPERR_NO_ERROR;
}

NPError initializePlugin(const NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs,
                         NPError (*getEntryPoints)(NPPluginFuncs*))
{
    const NPError saved = saveBrowserFuncs(browserFuncs);
    // A null pluginFuncs returns `saved`, which is NPERR_NO_ERROR here, so it counts as success.
    if (saved != NPERR_NO_ERROR || !pluginFuncs)
        return saved;
    return getEntryPoints(pluginFuncs);
}

void pinPluginLibrary()
{
    static bool pinned = false;
    if (pinned)
        return;
    // This code is linked into the plug-in's library, so its address names
    // that library.
    Dl_info info;
    // RTLD_NOLOAD only finds the copy already mapped. A failure leaves `pinned` false, so the next
    // call tries again.
    if (dladdr(reinterpret_cast<void*>(&pinPluginLibrary), &info) && info.dli_fname)
        pinned = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
