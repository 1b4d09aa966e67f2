// The private temporary folder of a plug-in and unique files in it.
#ifndef VORLA_BASE_PRIVATETEMP_H
#define VORLA_BASE_PRIVATETEMP_H

#include <string>

namespace platform {

// "$TMPDIR/<name>" ("/tmp/" + "/<name>" when TMPDIR is unset or empty),
// created with its missing parents. The folder itself is made private with
// ensurePrivateDir(): mode 0700 when new; an existing one must be a real
// folder (not a link) of this user, not writable by group or others.
// Empty when it cannot be created or is refused.
std::string privateTempDir(const std::string& name);

// Creates a new empty file (mode 0600) from `pattern`, whose six "X" end
// `suffixLength` characters before its end (as mkstemps() takes it), e.g.
// dir + "/lgParlen_ck.XXXXXX.png" with 4. Answers the file's path, or empty.
std::string createTempFile(const std::string& pattern, int suffixLength);

}  // namespace platform

#endif
