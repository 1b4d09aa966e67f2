// A page of the webmail site as the plug-in tests play it: the test browser
// with a started plug-in, one instance, its main object, and short forms of
// the calls page script makes.
#ifndef VORLA_TESTS_PARLEN_PAGE_H
#define VORLA_TESTS_PARLEN_PAGE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/npapi/host.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

extern char** environ;

namespace page {

// The shared file and process helpers, as the page tests call them.
using testsupport::makeFolders;
using testsupport::makeTempFolder;
using testsupport::readFile;
using testsupport::run;
using testsupport::tmpDir;
using testsupport::writeFile;

// A copy of the built plug-in in <root>/bundle/Contents/MacOS, loaded
// through a symbolic link in <root>/plugins as a browser loads the
// installed one; the plug-in starts the program that lies beside the copy.
struct PluginCopy {
    std::string programFolder;  // where the copy and the program lie
    std::string linkedLibrary;  // the path to load
};

inline bool makePluginCopy(const std::string& root, PluginCopy& copy)
{
    copy.programFolder = root + "/bundle/Contents/MacOS";
    const std::string plugins = root + "/plugins";
    if (!makeFolders(copy.programFolder) || !makeFolders(plugins))
        return false;
    const std::string library = readFile(nphost::bundledPlugin("Parlen.plugin", "libParlen.so"));
    if (library.empty())
        return false;
    writeFile(copy.programFolder + "/libParlen.so", library, 0755);
    copy.linkedLibrary = plugins + "/libParlen.so";
    return ::symlink((copy.programFolder + "/libParlen.so").c_str(), copy.linkedLibrary.c_str()) == 0;
}

using nphost::doubleVariant;

// A scripted value copied out of a result variant.
struct Value {
    bool ok = false;  // the call or access answered true
    nphost::RecordedValue value;
    const std::string& text() const { return value.stringValue; }
    int32_t number() const { return value.intValue; }
};

class Page {
public:
    // Loads `libraryPath` (the bundle's libParlen.so by default), starts
    // it and makes one instance with the given embed attributes.
    explicit Page(const std::string& libraryPath = std::string(),
                  const nphost::PluginInstance::Attributes& attributes = {})
        : library(libraryPath.empty() ? nphost::bundledPlugin("Parlen.plugin", "libParlen.so")
                                      : libraryPath)
    {
        if (!library.loaded() || library.start(host) != NPERR_NO_ERROR)
            return;
        instance = std::make_unique<nphost::PluginInstance>(library, "application/x-halvane-parlen",
                                                            attributes);
        main = instance->scriptableObject();
    }
    ~Page()
    {
        host.runPending();
        for (NPObject* o : made)
            host.release(o);
        if (main)
            host.release(main);
        instance.reset();
        host.runPending();
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    bool ready() const { return main != nullptr; }

    // "CreateUploader" or "CreateScreenCapture"; the page keeps it.
    NPObject* create(const std::string& factory)
    {
        NPVariant result;
        if (!host.invoke(main, factory, {}, &result) || result.type != NPVariantType_Object)
            return nullptr;
        made.push_back(result.value.objectValue);
        return result.value.objectValue;
    }

    Value call(NPObject* object, const std::string& method, const std::vector<NPVariant>& args = {})
    {
        NPVariant result;
        VOID_TO_NPVARIANT(result);
        Value v;
        v.ok = host.invoke(object, method, args, &result);
        v.value = host.record(result);
        host.releaseVariant(&result);
        return v;
    }

    Value get(NPObject* object, const std::string& property)
    {
        NPVariant result;
        VOID_TO_NPVARIANT(result);
        Value v;
        v.ok = host.getProperty(object, property, &result);
        v.value = host.record(result);
        host.releaseVariant(&result);
        return v;
    }

    // "AddFormItem" of a field with a text value; answers the plug-in's
    // number.
    int32_t addFormItem(NPObject* uploader, const std::string& name, int type,
                        const std::string& value)
    {
        return call(uploader, "AddFormItem",
                    {nphost::stringVariant(name.c_str()), nphost::int32Variant(type),
                     nphost::int32Variant(0), nphost::stringVariant(value.c_str())})
            .number();
    }

    bool set(NPObject* object, const std::string& property, const NPVariant& value)
    {
        return host.setProperty(object, property, value);
    }
    bool set(NPObject* object, const std::string& property, const std::string& text)
    {
        return set(object, property, nphost::stringVariant(text.c_str()));
    }

    // A page function; released with the page.
    nphost::PageCallback* callback()
    {
        nphost::PageCallback* cb = host.createPageCallback();
        made.push_back(cb);
        return cb;
    }

    // Runs the main loop until the callback has been called `count` times.
    bool waitForCalls(nphost::PageCallback* cb, size_t count, int timeoutMs = 4000)
    {
        return host.runUntil([&]() { return cb->calls.size() >= count; }, timeoutMs);
    }

    nphost::BrowserHost host;
    nphost::PluginLibrary library;
    std::unique_ptr<nphost::PluginInstance> instance;
    NPObject* main = nullptr;
    std::vector<NPObject*> made;
};

}  // namespace page

#endif
