// File keys: the only way the page names a local file to upload. Each local
// path the plug-in has shown to the page gets one key for the life of the
// process; the page passes keys back, never paths.
#ifndef VORLA_PARLEN_FILEKEYS_H
#define VORLA_PARLEN_FILEKEYS_H

#include <string>

// Main thread. The key of `path`: the one given before, or a new one
// ("l_%ug_c%d_k" with the number of keys given so far and a 32-bit number
// from the system's random source).
std::string markFileWatching(const std::string& path);

// Main thread. The path whose key is exactly `key`, or "".
std::string getWatchingFilename(const std::string& key);

#endif
