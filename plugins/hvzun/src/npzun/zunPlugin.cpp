/*
 * Ties one browser instance to the page's window object, a copy of the user-agent text and a
 * scriptable object made on demand. The instance keeps its own reference to that object until it
 * is destroyed, apart from those handed to callers.
 */
#include "npzun/zunPlugin.h"

#include "npzun/zunPluginObject.h"
#include "plugins/npapi/npn.h"

#include <cstring>

CZunPlugin::CZunPlugin(NPP npp) : m_pNPInstance(npp)
{
    if (NPN_GetValue(npp, NPNVWindowNPObject, &m_pWindowObject) != NPERR_NO_ERROR)
        m_pWindowObject = nullptr;
    // At most 4095 bytes are copied; the zero-filled array supplies the closing NUL.
    if (const char* agent = NPN_UserAgent(npp))
        std::strncpy(m_userAgent, agent, kUserAgentBytes - 1);
}

CZunPlugin::~CZunPlugin()
{
    if (m_pWindowObject)
        NPN_ReleaseObject(m_pWindowObject);
    if (m_pScriptableObject)
        NPN_ReleaseObject(m_pScriptableObject);
}

bool CZunPlugin::init(NPWindow* window)
{
    if (!window)
        return false;
    m_pWindow = window;
    m_bInitialized = true;
    return true;
}

int16_t CZunPlugin::handleEvent(void*)
{
    return 0;
}

NPObject* CZunPlugin::GetScriptableObject()
{
    if (!m_pScriptableObject)
        m_pScriptableObject = CZunPluginObject::Create(m_pNPInstance);
    return m_pScriptableObject ? NPN_RetainObject(m_pScriptableObject) : nullptr;
}
