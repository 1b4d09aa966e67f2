// Paths inside the running application bundle.
#ifndef VORLA_SHELL_BUNDLE_H
#define VORLA_SHELL_BUNDLE_H

#include <QString>

// The bundle's Contents/Resources folder, found from the executable's own
// path; empty when the program does not run from a bundle.
QString bundleResourcesDir();

// Path of the resource file `name` of the running bundle, or "" (logged).
QString getBundleResourcePath(const QString& name);

#endif
