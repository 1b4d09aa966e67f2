// One embedding of the upload plug-in in a page: the instance behind an NPP,
// which makes the page's scriptable object on the browser's first request.
// Main thread only.
#ifndef NPZUN_ZUNPLUGIN_H
#define NPZUN_ZUNPLUGIN_H

#include "plugins/npapi/npapi.h"

#include <cstdint>

class CZunPlugin {
public:
    static constexpr uint32_t kUserAgentBytes = 4096;

    // Fetches the page's window object and copies the user-agent text.
    explicit CZunPlugin(NPP npp);
    // Releases the window object and the scriptable object.
    ~CZunPlugin();
    CZunPlugin(const CZunPlugin&) = delete;
    CZunPlugin& operator=(const CZunPlugin&) = delete;

    // False for a null window; else keeps it and is initialised.
    bool init(NPWindow* window);
    void shut() { m_bInitialized = false; }
    bool isInitialized() const { return m_bInitialized; }
    // No event is handled.
    int16_t handleEvent(void* event);

    // The scriptable object, made on the first call, with one more
    // reference for the caller on every call; null when it cannot be made.
    NPObject* GetScriptableObject();

    // The scriptable object tells its end when the browser frees it before
    // NPP_Destroy: it is not released again.
    void ForgetScriptableObject(const NPObject* object)
    {
        if (m_pScriptableObject == object)
            m_pScriptableObject = nullptr;
    }

    NPWindow* window() const { return m_pWindow; }
    const char* userAgent() const { return m_userAgent; }

private:
    NPP m_pNPInstance;
    NPWindow* m_pWindow = nullptr;
    bool m_bInitialized = false;
    NPObject* m_pScriptableObject = nullptr;
    NPObject* m_pWindowObject = nullptr;  // the page's window, one reference of ours
    char m_userAgent[kUserAgentBytes] = {};
};

#endif
