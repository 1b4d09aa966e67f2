// Entry of Vorla: logging and crash dumps first, then plug-in mode (one
// command, its answer on standard output) or the tray application.
#include "app/nabbitplugin.h"
#include "app/screenservice.h"
#include "base/appdirs.h"
#include "base/crashhandler.h"
#include "base/logger.h"
#include "base/logtext.h"
#include "platform/qt/singleinstance.h"
#include "platform/qt/terminationsignals.h"
#include "shell/desktopglue.h"
#include "shell/setting.h"

#include <QFileOpenEvent>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kLargeAllocation = 1 << 20;

bool isUrlArgument(const char* arg)
{
    return std::strncmp(arg, "halvanevorla:", 13) == 0;
}

int runTrayApplication(int argc, char** argv)
{
    // A second launch hands its URL (or a plain reopen) to the running
    // instance and ends here. The request travels as one line: an argument
    // with a line end would carry a second command of its own.
    std::string request = "reopen";
    for (int i = 1; i < argc; ++i) {
        if (!isUrlArgument(argv[i]))
            continue;
        if (!platform::isSingleLine(argv[i])) {
            logger.Error("refused an argument with a line end [argv %d]\n", i);
            return 1;
        }
        request = std::string("url ") + argv[i];
    }
    std::unique_ptr<platform::InstanceLock> lock;
    switch (platform::decideInstance(request, &lock)) {
    case platform::Launch::HandedOff:
        logger.Debug("handed [%s] to the running instance\n", logText(request).c_str());
        return 0;
    case platform::Launch::NoAnswer:
        logger.Error("the running instance took no request [%s]\n", logText(request).c_str());
        return 1;
    case platform::Launch::NoPlace:
        // Without a lock a second instance could not be told from the first:
        // start none rather than two. There may be no log: say it here too.
        logger.Error("not started: no folder of this user's own holds the instance lock\n");
        std::fprintf(stderr, "Vorla: not started: no folder of this user's own (the runtime folder, "
                             "the data folder, /tmp/vorla-%u) can hold the instance lock\n",
                     unsigned(getuid()));
        return 1;
    case platform::Launch::Instance:
        break;
    }

    ScreenService service(argc, argv);
    service.installEventFilter(&service);
    // Logout, shutdown, a closed terminal and Ctrl+C end the program as
    // "Quit" does, so the destructors run and the preferences are saved.
    platform::TerminationSignals termination;
    QObject::connect(&termination, &platform::TerminationSignals::terminationRequested, &service,
                     [](int signalNumber) {
                         logger.Info("ending on signal %d\n", signalNumber);
                         QCoreApplication::quit();
                     });
    platform::SingleInstanceServer instance;
    if (!instance.listen(*lock))
        logger.Warming("single-instance channel not available\n");
    QObject::connect(&instance, &platform::SingleInstanceServer::reopenRequested, &service,
                     [] { handleReopenRequest(); });
    QObject::connect(&instance, &platform::SingleInstanceServer::urlRequested, &service,
                     [&service](const QString& url) {
                         QCoreApplication::postEvent(&service, new QFileOpenEvent(QUrl(url)));
                     });
    // A process started by a URL delivers it to itself.
    for (int i = 1; i < argc; ++i) {
        if (isUrlArgument(argv[i]))
            QCoreApplication::postEvent(&service, new QFileOpenEvent(QUrl(QString::fromUtf8(argv[i]))));
    }
    service.main(argc, argv);  // schedules the one delayAction()
    QApplication::exec();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // A capture's frames are tens of MB each. Left to itself, glibc raises
    // its mapping threshold after the first one is freed and keeps the later
    // ones in the heap of whichever thread allocated them (the X reader's,
    // for the grab), where malloc_trim cannot give them back. A fixed
    // threshold keeps every large buffer a mapping of its own, returned to
    // the system when it is freed.
    mallopt(M_MMAP_THRESHOLD, kLargeAllocation);
    const std::string logDir = platform::appSupportSubDir("log");
    if (!logDir.empty())
        logger.SetLogFile((logDir + "Vorla.log").c_str(), Logger::Level::Debug);

    // Dumps go beside the log; without a log folder there is nowhere to put them.
    const CrashHandler crashHandler(logDir, CrashHandler::Signal::HandledOnceDumped);

    bool pluginMode = false;
    for (int i = 1; i < argc; ++i) {
        logger.Debug("argv[%d]: %s\n", i, logText(argv[i]).c_str());
        if (std::strcmp(argv[i], "-pluginmode") == 0)
            pluginMode = true;
    }
    if (pluginMode) {
        NabbitPlugin app(argc, argv);
        app.main(argc, argv);
        return 0;
    }
    return runTrayApplication(argc, argv);
}
