// One plug-in instance: its window and the cached main scriptable object.
#ifndef VORLA_PARLEN_PLUGIN_H
#define VORLA_PARLEN_PLUGIN_H

#include <string>

#include "plugins/npapi/npapi.h"

// The main program's executable name; also the product folder of the log.
extern const std::string sAppScreend;

class CPlugin {
public:
    explicit CPlugin(NPP instance);
    ~CPlugin();
    CPlugin(const CPlugin&) = delete;
    CPlugin& operator=(const CPlugin&) = delete;

    // The first window with a native handle initialises the instance.
    void setWindow(NPWindow* window);
    bool isInitialized() const { return m_initialized; }
    void clearInitialized() { m_initialized = false; }
    NPWindow* window() const { return m_window; }

    // The main object, created on first request and kept; each answer
    // carries one reference for the caller. Null when creation failed.
    NPObject* GetScriptableObject();
    // The main object tells its end when the browser frees it before
    // NPP_Destroy, whatever its count: it is not released again.
    void forgetScriptableObject(const NPObject* object)
    {
        if (m_scriptableObject == object)
            m_scriptableObject = nullptr;
    }

private:
    NPP m_instance;
    NPWindow* m_window = nullptr;
    bool m_initialized = false;
    NPObject* m_scriptableObject = nullptr;
};

#endif
