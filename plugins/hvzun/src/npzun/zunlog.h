// Logging of the upload plug-in: NSPR log modules, one per name for the
// life of the process.
#ifndef NPZUN_ZUNLOG_H
#define NPZUN_ZUNLOG_H

#include <prlog.h>

#include <cstdint>
#include <string>

// The module of that name, made on first use and kept: objects of one class
// share their class's module instead of adding one to NSPR's list each.
// Any thread.
PRLogModuleInfo* ZunLogModule(const std::string& name);

// "ZUNPlugin": the module of the entry points, the forwarders and the
// plug-in object.
extern PRLogModuleInfo* const s_pluginlogm;

// Log lines show an object as the low 32 bits of its address ("[%x] ").
inline unsigned int ZunAddr(const void* p)
{
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(p));
}

#endif
