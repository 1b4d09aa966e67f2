/*
 * Keeps an instance's first usable window and its main scriptable object, created on demand and
 * released with the instance.
 */
#include "plugins/parlen/plugin.h"

#include "plugins/npapi/npn.h"
#include "plugins/parlen/mainobject.h"

const std::string sAppScreend = "Vorla";

CPlugin::CPlugin(NPP instance)
    : m_instance(instance)
{
}

CPlugin::~CPlugin()
{
    if (m_scriptableObject)
        NPN_ReleaseObject(m_scriptableObject);
}

void CPlugin::setWindow(NPWindow* window)
{
    if (m_initialized || !window || !window->window)
        return;
    m_window = window;
    m_initialized = true;
}

NPObject* CPlugin::GetScriptableObject()
{
    if (!m_scriptableObject)
        m_scriptableObject = NPN_CreateObject(m_instance, scriptableClass<CMainScriptablePluginObject>());
    // The creation reference stays with m_scriptableObject until the destructor; this one is the
    // caller's to release.
    if (m_scriptableObject)
        NPN_RetainObject(m_scriptableObject);
    return m_scriptableObject;
}
