// The capture object of libParlen.so through the test browser, with a
// stand-in for the main program beside a copy of the plug-in. The browser
// loads that copy through a symbolic link in another folder, as it loads the
// installed plug-in through the link in its plug-in folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/parlen/page.h"

namespace {

using nphost::PageCallback;
using nphost::objectVariant;
using nphost::int32Variant;

// The stand-in "Vorla": records its arguments, waits `delay` seconds when
// that file exists, prints the file `output` and ends as `end` says.
const char kStandIn[] = R"sh(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$@" > "$here/args"
[ -f "$here/delay" ] && sleep "$(cat "$here/delay")"
[ -f "$here/output" ] && cat "$here/output"
[ "$(cat "$here/end" 2>/dev/null)" = crash ] && kill -SEGV $$
exit 0
)sh";

std::string s_bundle;  // the copy of the plug-in and the stand-in
std::string s_linked;  // what the browser loads

class CaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string root = page::makeTempFolder("capture");
        ASSERT_FALSE(root.empty());
        page::PluginCopy copy;
        ASSERT_TRUE(page::makePluginCopy(root, copy));
        s_bundle = copy.programFolder;
        s_linked = copy.linkedLibrary;
    }

    void SetUp() override
    {
        // Written anew each time because a test may have removed the program.
        page::writeFile(s_bundle + "/Vorla", kStandIn, 0755);
        for (const char* f : {"delay", "output", "end", "args"})
            ::unlink((s_bundle + "/" + f).c_str());
        p = std::make_unique<page::Page>(s_linked);
        ASSERT_TRUE(p->ready());
        capture = p->create("CreateScreenCapture");
        ASSERT_NE(capture, nullptr);
        finished = p->callback();
        canceled = p->callback();
        ASSERT_TRUE(p->set(capture, "OnCaptureFinished", objectVariant(finished)));
        ASSERT_TRUE(p->set(capture, "OnCaptureCanceled", objectVariant(canceled)));
    }
    void TearDown() override
    {
        // Let a capture still running end before the next test.
        p->host.runUntil([]() { return false; }, 50);
        const auto faults = p->host.faults();
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(faults.empty()) << faults.front();
        // The page releases the capture object and the callbacks, so the raw pointers to them are
        // invalid from here on.
        p.reset();
    }

    // A null delay or end leaves an earlier file in place rather than removing it. Within one
    // test, a crash therefore applies to every later run as well.
    void standIn(const std::string& output, const char* delay = nullptr, const char* end = nullptr)
    {
        page::writeFile(s_bundle + "/output", output);
        if (delay)
            page::writeFile(s_bundle + "/delay", delay);
        if (end)
            page::writeFile(s_bundle + "/end", end);
    }

    int doCapture(NPObject* object)
    {
        const page::Value v = p->call(object, "DoCapture", {int32Variant(1)});
        EXPECT_TRUE(v.ok);
        EXPECT_EQ(v.value.type, NPVariantType_Int32);
        return v.number();
    }

    // Waits for the next callback; answers "finished:<text>" or
    // "canceled:<text>" (callbacks so far of one kind only).
    std::string outcome()
    {
        // Counted after doCapture has returned, so this waits for a callback delivered by the
        // loop, not one that came before.
        const size_t before = finished->calls.size() + canceled->calls.size();
        if (!p->host.runUntil(
                [&]() { return finished->calls.size() + canceled->calls.size() > before; }, 4000))
            return "no callback";
        return lastOutcome();
    }
    std::string lastOutcome()
    {
        auto describe = [](const char* name, const PageCallback* cb) {
            const auto& call = cb->calls.back();
            if (call.size() != 1 || call[0].type != NPVariantType_String)
                return std::string(name) + ": bad arguments";
            return std::string(name) + ":" + call[0].stringValue;
        };
        // Looks at all calls since the lists were last cleared. A finished call from one case and
        // a canceled call from the next would give "both called", so a test that expects both
        // kinds must clear the lists in between.
        if (!finished->calls.empty() && canceled->calls.empty())
            return describe("finished", finished);
        if (!canceled->calls.empty() && finished->calls.empty())
            return describe("canceled", canceled);
        return "both called";
    }

    std::unique_ptr<page::Page> p;
    NPObject* capture = nullptr;
    PageCallback* finished = nullptr;
    PageCallback* canceled = nullptr;
};

TEST_F(CaptureTest, ChildOutputDecidesTheCallback)
{
    // Only the exact output "true" from a child that ends normally counts as finished. A trailing
    // newline or leading space is enough to cancel, and the text reaches the page unchanged. The
    // crash case prints "true" before it dies, showing that the output alone does not decide. It
    // stands last because its end file stays for the rest of the test.
    const struct {
        const char* output;
        const char* end;
        const char* expected;
    } cases[] = {
        {"true", nullptr, "finished:true"},
        {"true\n", nullptr, "canceled:true\n"},
        {"false", nullptr, "canceled:false"},
        {" true", nullptr, "canceled: true"},
        {"", nullptr, "canceled:"},
        {"true", "crash", "canceled:true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        finished->calls.clear();
        canceled->calls.clear();
        standIn(c.output, nullptr, c.end);
        ASSERT_EQ(doCapture(capture), 1);
        EXPECT_EQ(outcome(), c.expected);
        EXPECT_EQ(finished->calls.size() + canceled->calls.size(), 1u);
        EXPECT_TRUE(finished->calls.empty() || finished->calls.back()[0].stringInBrowserMemory);
    }
    EXPECT_EQ(page::readFile(s_bundle + "/args"), "-pluginmode\ncapture\n");
}

TEST_F(CaptureTest, MissingChildIsCanceledWithNoText)
{
    ASSERT_EQ(::unlink((s_bundle + "/Vorla").c_str()), 0);
    // The call still answers 1: a program that cannot be started is reported through the callback,
    // not the return value.
    ASSERT_EQ(doCapture(capture), 1);
    EXPECT_EQ(outcome(), "canceled:");
}

TEST_F(CaptureTest, OneCaptureAtATimeAndOneCallback)
{
    // The delay of 0.4 seconds keeps the first capture running while the next two calls are made.
    standIn("true", "0.4");
    NPObject* other = p->create("CreateScreenCapture");
    PageCallback* otherFinished = p->callback();
    ASSERT_TRUE(p->set(other, "OnCaptureFinished", objectVariant(otherFinished)));
    EXPECT_EQ(doCapture(capture), 1);
    EXPECT_EQ(doCapture(capture), 0);
    // Refused although this object has no capture of its own: the limit spans all capture objects
    // of the page.
    EXPECT_EQ(doCapture(other), 0);
    EXPECT_EQ(outcome(), "finished:true");
    // Nothing follows the refused calls.
    p->host.runUntil([]() { return false; }, 600);
    EXPECT_EQ(finished->calls.size(), 1u);
    EXPECT_TRUE(canceled->calls.empty());
    EXPECT_TRUE(otherFinished->calls.empty());
}

TEST_F(CaptureTest, NextCaptureMayStartInsideTheCallback)
{
    standIn("true");
    std::vector<int> answers;
    finished->onCall = [&]() {
        // Only the first callback starts another capture. The second finds one answer stored and
        // stops, so the chain ends after two calls.
        if (answers.size() < 1)
            answers.push_back(doCapture(capture));
    };
    ASSERT_EQ(doCapture(capture), 1);
    // The second call proves that the capture started from inside the callback ran to its end.
    ASSERT_TRUE(p->waitForCalls(finished, 2));
    EXPECT_EQ(answers, std::vector<int>{1});
    EXPECT_TRUE(canceled->calls.empty());
}

TEST_F(CaptureTest, CallbackPropertiesKeepTheirObjectOnBadValues)
{
    // Refused values must leave the objects from SetUp in place, which the "finished:true" below
    // confirms for OnCaptureFinished.
    EXPECT_FALSE(p->set(capture, "OnCaptureFinished", int32Variant(5)));
    NPVariant null;
    NULL_TO_NPVARIANT(null);
    EXPECT_FALSE(p->set(capture, "OnCaptureCanceled", null));
    // Script can set the callback properties but not read them back.
    EXPECT_FALSE(p->get(capture, "OnCaptureFinished").ok);
    EXPECT_FALSE(p->get(capture, "OnCaptureCanceled").ok);
    standIn("true");
    ASSERT_EQ(doCapture(capture), 1);
    EXPECT_EQ(outcome(), "finished:true");

    // A replacement set while the capture runs is the one called.
    PageCallback* later = p->callback();
    // The 0.3 seconds leave time to replace the callback before the child ends. The plug-in must
    // therefore look the callback up when it reports the outcome, not when the capture starts.
    standIn("no", "0.3");
    ASSERT_EQ(doCapture(capture), 1);
    ASSERT_TRUE(p->set(capture, "OnCaptureCanceled", objectVariant(later)));
    ASSERT_TRUE(p->waitForCalls(later, 1));
    EXPECT_TRUE(canceled->calls.empty());
    EXPECT_EQ(later->calls[0][0].stringValue, "no");
}

TEST_F(CaptureTest, VersionAndReadOnlyProperties)
{
    const page::Value version = p->get(capture, "Version");
    EXPECT_TRUE(version.ok);
    EXPECT_EQ(version.text(), "1.0.1.34");
    // The string must lie in browser memory, since the browser frees it when the result is
    // released.
    EXPECT_TRUE(version.value.stringInBrowserMemory);
    EXPECT_FALSE(p->set(capture, "Version", "2"));
    EXPECT_FALSE(p->set(capture, "IsClipBoardImage", int32Variant(1)));
    // No X display in this test: no clipboard to read.
    EXPECT_EQ(p->get(capture, "IsClipBoardImage").number(), 0);
    EXPECT_EQ(p->call(capture, "SaveClipBoardBmpToFile").text(), "");
    for (const char* method : {"DoCapture", "SaveClipBoardBmpToFile"})
        EXPECT_TRUE(p->host.hasMethod(capture, method)) << method;
    // The callback properties are reported as present even though reading them fails.
    for (const char* property : {"Version", "OnCaptureFinished", "OnCaptureCanceled", "IsClipBoardImage"})
        EXPECT_TRUE(p->host.hasProperty(capture, property)) << property;
}

}  // namespace
