#include "app/webaddress.h"

#include "base/logger.h"
#include "base/logtext.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

// The address comes from outside: the log keeps only its start.
constexpr int kLoggedLength = 300;

}  // namespace

bool isWebAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool openWebAddress(const QString& address)
{
    if (!isWebAddress(address)) {
        logger.Warming("openWebAddress [%s]: not an http or https address, not opened\n",
                       logText(address.toUtf8().toStdString(), kLoggedLength).c_str());
        return false;
    }
    logger.Debug("openWebAddress [%s]\n", logText(address.toUtf8().toStdString(), kLoggedLength).c_str());
    return QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
}
