// The glue between the page's "SelectFilesAsync" callback and the modeless
// chooser. Kept apart from the other helpers so that only what opens a
// chooser needs one linked in.
#include "npzun/chooser.h"
#include "npzun/helper.h"
#include "npzun/liveInstances.h"
#include "npzun/zunlog.h"
#include "plugins/npapi/npn.h"

#include <cstring>
#include <memory>

namespace {

// One open request: the page's function (one reference of ours) and the
// instance it belongs to, by address and generation.
struct SelectFilesContext {
    NPObject* callback;
    NPP npp;
    uint64_t generation;
    NPVariant argument;
};

// The answer as a page string in browser memory; Void when none is given.
NPVariant answerString(const char* paths)
{
    NPVariant v;
    VOID_TO_NPVARIANT(v);
    const size_t length = std::strlen(paths);
    auto* chars = static_cast<NPUTF8*>(NPN_MemAlloc(static_cast<uint32_t>(length + 1)));
    if (chars) {
        std::memcpy(chars, paths, length + 1);
        STRINGN_TO_NPVARIANT(chars, static_cast<uint32_t>(length), v);
    }
    return v;
}

} // namespace

void CHelper::SelectFiles(void* parent, NPObject* callback, NPP npp)
{
    auto context = std::make_unique<SelectFilesContext>();
    context->callback = callback ? NPN_RetainObject(callback) : nullptr;
    context->npp = npp;
    context->generation = npp ? CLiveInstances::Generation(npp) : 0;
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
    const bool live = context->npp && CLiveInstances::IsLive(context->npp, context->generation);
    if (paths && live && context->callback) {
        context->argument = answerString(paths);
        if (context->argument.type == NPVariantType_String) {
            NPVariant result;
            VOID_TO_NPVARIANT(result);
            NPN_InvokeDefault(context->npp, context->callback, &context->argument, 1, &result);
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
