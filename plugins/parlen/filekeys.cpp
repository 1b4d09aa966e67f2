#include "plugins/parlen/filekeys.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

// Path -> key, only ever added to. Touched on the main thread only.
std::map<std::string, std::string>& watchingFiles()
{
    // Never destroyed: scripted calls may come while the process exits.
    static auto* table = new std::map<std::string, std::string>;
    return *table;
}

}  // namespace

std::string markFileWatching(const std::string& path)
{
    std::map<std::string, std::string>& table = watchingFiles();
    auto it = table.find(path);
    if (it != table.end())
        return it->second;
    char key[128];
    std::snprintf(key, sizeof key, "l_%ug_c%d_k", static_cast<unsigned>(table.size()), std::rand());
    table.emplace(path, key);
    return key;
}

std::string getWatchingFilename(const std::string& key)
{
    for (const auto& entry : watchingFiles()) {
        if (entry.second == key)
            return entry.first;
    }
    return std::string();
}
