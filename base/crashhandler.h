// The process's crash handler: on a crash a minidump of the process goes
// into a folder, and the log gets one line naming it. The main program and
// the mail-page plug-in both install it.
#ifndef VORLA_BASE_CRASHHANDLER_H
#define VORLA_BASE_CRASHHANDLER_H

#include <memory>
#include <string>

namespace google_breakpad {
class ExceptionHandler;
}

class CrashHandler {
public:
    // What becomes of the signal once the dump is written.
    enum class Signal {
        // A written dump counts as handled: the process takes the signal's
        // default action. Without a dump the handlers installed before ours
        // get it.
        HandledOnceDumped,
        // Always on to the handlers installed before ours (a plug-in must
        // not swallow a crash of the browser that hosts it).
        PassOn,
    };

    // Installs the handler at once, dumping into `dumpFolder`; with an empty
    // folder there is nowhere to put dumps and nothing is installed.
    CrashHandler(const std::string& dumpFolder, Signal signal);
    // Removes it.
    ~CrashHandler();
    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;

    bool installed() const { return m_handler != nullptr; }

private:
    std::unique_ptr<google_breakpad::ExceptionHandler> m_handler;
};

#endif
