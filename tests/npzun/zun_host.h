// The test browser for in-process tests of the upload engine. One host for
// the whole test program: the engine keeps the browser's identifiers for
// the life of the process, as a browser's are. Every test starts with no
// faults recorded and ends with the host's checks: no browser call off the
// main thread other than NPN_MemAlloc/NPN_MemFree, no object alive besides
// the page's window, no browser memory outstanding.
#ifndef VORLA_TESTS_NPZUN_ZUN_HOST_H
#define VORLA_TESTS_NPZUN_ZUN_HOST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "npzun/uploadEventParam.h"
#include "plugins/npapi/npn.h"
#include "tests/npapi/host.h"

namespace zuntest {

nphost::BrowserHost& host();

// An instance as the browser hands it to the plug-in.
NPP testInstance();

class ZunHostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the main loop until `done` or `timeoutMs`.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000);
};

// A page string value as the browser recorded it ("" for another type).
std::string stringOf(const NPVariant& v);

} // namespace zuntest

#endif
