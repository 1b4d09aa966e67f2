// The update check without its transport: the HTTP client is not built yet.
#include "app/setting.h"

#include "app/logger.h"

#include <QTimer>

void Setting::checkUpdate(bool force)
{
    // Announces only when the check is not forced and m_version is filled; otherwise a timer calls
    // stopIOService() after five seconds.
    if (force || m_version.isEmpty()) {
        logger.Debug("privateGetLastestVersion: no transport\n");
        QTimer::singleShot(5000, this, &Setting::stopIOService);
        return;
    }
    // Emitted within the call, so receivers must be connected beforehand.
    emit updateServerCallback();
}

void Setting::HandleResponse(std::shared_ptr<Liveness>, std::shared_ptr<http::Http>,
                             std::shared_ptr<http::Form>, int kind, int, int, int)
{
    logger.Debug("HandleResponse [%d]\n", kind);
}

void Setting::stopIOService()
{
    // Logs 0 when m_http is empty.
    logger.Debug("stopIOService [%d]\n", m_http ? int(m_http.use_count()) : 0);
}
