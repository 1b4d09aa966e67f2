/*
 * Appends a resource name to the folder derived from getAppLocation and returns the path only when
 * a regular file exists there.
 */
#include "shell/bundle.h"

#include "base/logger.h"
#include "shell/setting.h"

#include <QFileInfo>

QString bundleResourcesDir()
{
    const QString app = getAppLocation();
    // Appending to an empty location would give a path at the filesystem root.
    return app.isEmpty() ? QString() : app + "/Contents/Resources";
}

QString getBundleResourcePath(const QString& name)
{
    const QString dir = bundleResourcesDir();
    if (!dir.isEmpty()) {
        const QFileInfo file(dir + "/" + name);
        if (file.isFile()) {
            const QString path = file.absoluteFilePath();
            logger.Debug("%s:location[%s]\n", name.toUtf8().constData(), path.toUtf8().constData());
            return path;
        }
    }
    logger.Warming("%s:not found!\n", name.toUtf8().constData());
    return QString();
}
