// Folders of the user that Vorla and its plug-ins share: the application's
// data folder (its log folder lives there), the home folder and the folder
// that browsers scan for plug-ins. Plain C++: the plug-ins link it too.
#ifndef VORLA_BASE_APPDIRS_H
#define VORLA_BASE_APPDIRS_H

#include <string>

namespace platform {

// $HOME, or the password database's home when HOME is unset.
std::string homeDir();

// "$XDG_DATA_HOME/Vorla/" (default ~/.local/share, created when missing);
// when that cannot be made or is not private (ensurePrivateDir), a private
// per-user folder "/tmp/vorla-<uid>/". Empty when neither can be used
// safely. Always ends with "/".
std::string appSupportDir();

// appSupportDir() + name + "/", created when missing (mode 0700); empty when
// the folder there is not private.
std::string appSupportSubDir(const std::string& name);

// "~/.mozilla/plugins/", the folder Linux NPAPI browsers scan.
std::string pluginFolder();

// Makes `path` a private folder of this user: creates it with mode 0700, or
// accepts an existing one only when it is a real folder (not a link) owned
// by the user and not writable by group or others.
bool ensurePrivateDir(const std::string& path);

// Creates `path` (one level) with `mode` when missing; true when it is then
// a folder.
bool ensureDir(const std::string& path, unsigned mode = 0755);

}  // namespace platform

#endif
