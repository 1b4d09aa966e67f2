#include "plugins/parlen/netthread.h"

#include <thread>

#include "base/logger.h"
#include "plugins/parlen/scriptable.h"

boost::asio::io_service* g_ioService = nullptr;

namespace {

// Keeps run() from returning for lack of work.
boost::asio::io_service::work* s_keepRunning = nullptr;

void netThread(boost::asio::io_service* service)
{
    service->run();
    logger.Debug("NetThread exit\n");
}

}  // namespace

void RunNetThread()
{
    logger.Debug("g_ioService[%x]\n", addressForLog(g_ioService));
    if (g_ioService) {
        logger.Debug("g_ioService already set, netThread untouch\n");
        return;
    }
    logger.Debug("g_ioService not set, starting netThread\n");
    // Both live until the process ends: transfers and their handlers may run
    // while the browser tears the plug-in down, and the library stays loaded.
    auto* service = new boost::asio::io_service;
    s_keepRunning = new boost::asio::io_service::work(*service);
    g_ioService = service;
    std::thread(netThread, service).detach();
}
