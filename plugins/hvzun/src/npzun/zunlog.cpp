#include "npzun/zunlog.h"

#include <map>
#include <mutex>

PRLogModuleInfo* ZunLogModule(const std::string& name)
{
    // NSPR keeps every module it makes for the life of the process, so one
    // per name is all there may ever be.
    static std::mutex lock;
    static std::map<std::string, PRLogModuleInfo*> modules;
    std::lock_guard<std::mutex> hold(lock);
    PRLogModuleInfo*& module = modules[name];
    if (!module)
        module = PR_NewLogModule(name.c_str());
    return module;
}

PRLogModuleInfo* const s_pluginlogm = ZunLogModule("ZUNPlugin");
