// A small browser on the command line: loads one plug-in library, starts an
// instance of its first MIME type with the given embed attributes, asks for
// its name and scriptable object and shuts it down again, printing each
// answer. With --crash it crashes on purpose once the instance runs (for the
// plug-in's crash handler); --prior-handler first installs a SIGSEGV handler
// of the "browser" that the plug-in's handler must pass the signal on to.
//
//   npapi-host [--attr NAME=VALUE]... [--prior-handler] [--crash] LIBRARY
//
// Exit status: 0 when everything ran and no browser call was misused, 1
// otherwise, 2 for bad arguments, 42 when the prior handler saw a crash.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/npapi/host.h"

namespace {

void priorHandler(int, siginfo_t*, void*)
{
    static const char text[] = "prior handler ran\n";
    ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    _exit(42);
}

void installPriorHandler()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = priorHandler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
}

void crash()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: npapi-host [--attr NAME=VALUE]... [--prior-handler] [--crash] LIBRARY\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    nphost::PluginInstance::Attributes attributes;
    bool crashAfterLoad = false;
    bool withPriorHandler = false;
    std::string library;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--attr" && i + 1 < argc) {
            const std::string pair = argv[++i];
            const size_t eq = pair.find('=');
            if (eq == std::string::npos)
                return usage();
            attributes.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        } else if (arg == "--crash") {
            crashAfterLoad = true;
        } else if (arg == "--prior-handler") {
            withPriorHandler = true;
        } else if (!arg.empty() && arg[0] != '-' && library.empty()) {
            library = arg;
        } else {
            return usage();
        }
    }
    if (library.empty())
        return usage();
    if (withPriorHandler)
        installPriorHandler();

    nphost::BrowserHost host;
    nphost::PluginLibrary plugin(library);
    if (!plugin.loaded()) {
        std::fprintf(stderr, "npapi-host: %s\n", plugin.error().c_str());
        return 1;
    }
    const std::string mimeDescription =
        plugin.NP_GetMIMEDescription ? plugin.NP_GetMIMEDescription() : "";
    std::printf("mime: %s\n", mimeDescription.c_str());
    const NPError started = plugin.start(host);
    std::printf("start: %d\n", started);
    if (started != NPERR_NO_ERROR)
        return 1;

    bool ok = true;
    {
        nphost::PluginInstance instance(plugin, mimeDescription.substr(0, mimeDescription.find(':')),
                                        attributes);
        std::printf("new: %d\n", instance.newResult());
        ok = ok && instance.newResult() == NPERR_NO_ERROR;
        const char* name = nullptr;
        instance.getValue(NPPVpluginNameString, &name);
        std::printf("name: %s\n", name ? name : "");
        NPObject* object = instance.scriptableObject();
        std::printf("scriptable: %s\n", object ? "yes" : "no");
        host.runPending();
        std::fflush(stdout);
        if (crashAfterLoad)
            crash();
        if (object)
            host.release(object);
        std::printf("destroy: %d\n", instance.destroy());
    }
    std::printf("shutdown: %d\n", plugin.shutdown());
    host.runPending();
    const auto faults = host.faults();
    std::printf("faults: %zu\n", faults.size());
    return ok && faults.empty() ? 0 : 1;
}
