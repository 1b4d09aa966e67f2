// The update check: one network thread runs the process-wide io_service;
// each check resolves the host and sends its request on a short thread.
// Every field of Setting is written on the GUI thread only.
#include "shell/setting.h"

#include "base/logger.h"
#include "http/http.h"

#include <QMetaObject>
#include <QTimer>

#include <boost/asio.hpp>

#include <thread>

namespace {

boost::asio::io_service& updateIOService()
{
    // Process-wide and never destroyed: the network thread runs it until
    // the process ends.
    static boost::asio::io_service* ios = [] {
        auto* s = new boost::asio::io_service;
        std::thread([s] {
            logger.Debug("netThread\n");
            boost::asio::io_service::work work(*s);
            s->run();
        }).detach();
        return s;
    }();
    return *ios;
}

// Runs `fn` on the Setting's (GUI) thread, if the Setting still exists.
template <typename Fn>
void postToSetting(const std::shared_ptr<Setting::Liveness>& alive, Fn fn)
{
    std::lock_guard<std::mutex> lock(alive->mutex);
    if (Setting* target = alive->target)
        QMetaObject::invokeMethod(target, [target, fn] { fn(target); }, Qt::QueuedConnection);
    else
        logger.Debug("update check: the Setting is gone, dropped\n");
}

void privateGetLastestVersion(std::shared_ptr<Setting::Liveness> alive, boost::asio::io_service* ios,
                              quint64 check)
{
    logger.Debug("privateGetLastestVersion\n");
    auto form = std::make_shared<http::Form>();
    form->resource = std::string("/resources/info.rdf") + "?ver=" + kAppVersion + "&from=dmg";
    auto request = std::make_shared<http::Http>(ios);
    postToSetting(alive, [request](Setting* s) { s->keepHttp(request); });
    try {
        request->SetHost(updateServiceHost());
    } catch (const std::exception& e) {
        logger.Debug("privateGetLastestVersion lookup failed: %s\n", e.what());
        return;
    }
    request->Send(form, [alive, request, form, check](int kind, int a, int b, int c) {
        Setting::HandleResponse(alive, request, form, check, kind, a, b, c);
    });
    logger.Debug("service run after\n");
}

}  // namespace

void Setting::checkUpdate(bool force)
{
    boost::asio::io_service* ios = &updateIOService();
    if (force || m_version.isEmpty()) {
        const quint64 check = ++m_lastCheck;
        m_unannounced.insert(check);
        std::thread(privateGetLastestVersion, m_alive, ios, check).detach();
        QTimer::singleShot(5000, Qt::PreciseTimer, this, [this, check] { stopIOService(check); });
        return;
    }
    emit updateServerCallback();
}

void Setting::HandleResponse(std::shared_ptr<Liveness> alive, std::shared_ptr<http::Http> http,
                             std::shared_ptr<http::Form> /*form*/, quint64 check, int kind, int, int, int)
{
    logger.Debug("HandleResponse [%d]\n", kind);
    if (kind != http::Http::EVENT_RESPONSE)
        return;
    std::string body;
    if (http->response)
        body = std::string(http->response->content.c_str());  // up to the first NUL
    body += "\n";
    UpdateRecord record = parseUpdateResponse(body);
    postToSetting(alive, [record, check](Setting* s) { s->applyUpdateRecord(record, check); });
}

void Setting::stopIOService(quint64 check)
{
    logger.Debug("stopIOService [%d]\n", m_http ? int(m_http.use_count()) : 0);
    if (!m_http)
        return;
    m_http->Close();  // the library hands the close to the network thread
    if (m_unannounced.erase(check) != 0)
        emit updateServerCallback();  // no answer came first
}
