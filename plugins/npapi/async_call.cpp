// The main-thread hand-off. Linux browsers run their main thread on GLib's
// default main context, so a callback reaches that thread as an idle source
// attached there. GLib dispatches ready sources of one priority in the order
// they were attached, which keeps the hand-offs first in, first out.
#include "plugins/npapi/npn.h"

#include <glib.h>

#include <memory>

AsyncShootHelper::AsyncShootHelper(NPN_AsyncCallFunction callback, void* userData)
    : m_userdata(userData), m_callback(callback)
{
}

void AsyncShootHelper::shoot()
{
    if (m_callback)
        m_callback(m_userdata);
    m_callback = nullptr;
    m_userdata = nullptr;
}

namespace {

gboolean shootOnce(gpointer data)
{
    static_cast<AsyncShootHelper*>(data)->shoot();
    return G_SOURCE_REMOVE;
}

// The source owns its helper: freed when the source goes, run or not.
void freeHelper(gpointer data)
{
    delete static_cast<AsyncShootHelper*>(data);
}

}  // namespace

void NPN_PluginThreadAsyncCall_mac(NPN_AsyncCallFunction callback, void* userData)
{
    auto helper = std::make_unique<AsyncShootHelper>(callback, userData);
    // An idle source rather than g_main_context_invoke: invoke would run the
    // callback at once when called on the main thread, and the hand-off must
    // never run its callback inside the caller.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, shootOnce, helper.release(), freeHelper);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}
