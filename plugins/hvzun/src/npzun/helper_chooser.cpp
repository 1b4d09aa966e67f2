// The glue between the page's "SelectFilesAsync" callback and the modeless
// chooser. Kept apart from the other helpers so that only what opens a
// chooser needs one linked in.
#include "npzun/chooser.h"
#include "npzun/helper.h"
#include "npzun/pageValues.h"
#include "npzun/zunlog.h"
#include "plugins/npapi/instances.h"
#include "plugins/npapi/npn.h"

#include <cstring>
#include <memory>

namespace {

// One open request: the page's function (one reference of ours) and the
// instance it belongs to.
struct SelectFilesContext {
    NPObject* callback;
    npapi::InstanceRef instance;
    NPVariant argument;
};

} // namespace

void CHelper::SelectFiles(void* parent, NPObject* callback, NPP npp)
{
    auto context = std::make_unique<SelectFilesContext>();
    context->callback = callback ? NPN_RetainObject(callback) : nullptr;
    context->instance = npapi::InstanceRef::of(npp);
    VOID_TO_NPVARIANT(context->argument);
    SelectFilesAsync_mac(true, &CHelper::SelectFilesResult, context.release(), parent);
}

void CHelper::SelectFilesResult(const char* paths, void* data)
{
    std::unique_ptr<SelectFilesContext> context(static_cast<SelectFilesContext*>(data));
    if (!context)
        return;
    // The instance is asked for by generation: its NPP may have been freed
    // and its address given to another instance meanwhile.
    const bool live = context->instance.npp && context->instance.live();
    if (paths && live && context->callback) {
        if (PageText(paths, context->argument)) {
            NPVariant result;
            VOID_TO_NPVARIANT(result);
            NPN_InvokeDefault(context->instance.npp, context->callback, &context->argument, 1, &result);
            NPN_ReleaseVariantValue(&result);
            NPN_ReleaseVariantValue(&context->argument);
        } else {
            PR_LOG(s_pluginlogm, PR_LOG_ERROR,
                   ("CHelper::SelectFilesResult(), no memory for the answer, dropped!\n"));
        }
    }
    // A gone instance's objects may have been freed with it: its callback
    // reference is not touched again.
    if (context->callback && live)
        NPN_ReleaseObject(context->callback);
}
