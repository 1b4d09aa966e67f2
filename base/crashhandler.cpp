#include "base/crashhandler.h"

#include "base/logger.h"

#include <client/linux/handler/exception_handler.h>

#include <cstring>

namespace {

// Runs in the crashed process: no allocation, no locks of our own.
void logDump(const google_breakpad::MinidumpDescriptor& descriptor, bool succeeded)
{
    if (!succeeded) {
        logger.EmergencyLine("dump failed\n");
        return;
    }
    // The dump's identifier is its file name without the folder and ".dmp".
    const char* path = descriptor.path();
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    std::size_t length = std::strlen(name);
    if (length > 4 && std::strcmp(name + length - 4, ".dmp") == 0)
        length -= 4;
    logger.EmergencyLine("dump file is %.*s\n", static_cast<int>(length), name);
}

bool onMinidumpWritten(const google_breakpad::MinidumpDescriptor& descriptor, void*, bool succeeded)
{
    logDump(descriptor, succeeded);
    return succeeded;
}

// Answering false lets the signal go on to the handlers installed before ours.
bool onMinidumpWrittenPassOn(const google_breakpad::MinidumpDescriptor& descriptor, void*,
                             bool succeeded)
{
    logDump(descriptor, succeeded);
    return false;
}

}  // namespace

CrashHandler::CrashHandler(const std::string& dumpFolder, Signal signal)
{
    if (dumpFolder.empty())
        return;
    const auto callback = signal == Signal::PassOn ? onMinidumpWrittenPassOn : onMinidumpWritten;
    m_handler = std::make_unique<google_breakpad::ExceptionHandler>(
        google_breakpad::MinidumpDescriptor(dumpFolder), nullptr, callback, nullptr, true, -1);
}

CrashHandler::~CrashHandler() = default;
