/*
 * Runs a table of command lines through parsePluginModeOptions and compares the command and prompt
 * flag of each result, then checks that a log file option comes back in the result and leaves the
 * global logger writing at debug level.
 */
#include "app/nabbitplugin.h"
#include "base/logger.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

PluginModeOptions parse(std::vector<const char*> args)
{
    // The parser takes argc and argv, so slot 0 must hold a program name: {"-pluginmode",
    // "capture"} is passed on as three entries.
    args.insert(args.begin(), "Vorla");
    return parsePluginModeOptions(int(args.size()), const_cast<char**>(args.data()));
}

TEST(PluginModeOptions, Table)
{
    struct Case {
        std::vector<const char*> args;
        const char* command;
        bool prompt;
    };
    // In these rows the prompt goes off for the value "0" alone, "no" leaves it on, and a repeated
    // option takes its last value.
    const Case cases[] = {
        {{"-pluginmode"}, "", true},
        {{"-pluginmode", "capture"}, "capture", true},
        {{"-pluginmode", "capture", "-promptcapture", "0"}, "capture", false},
        {{"-pluginmode", "capture", "-promptcapture", "1"}, "capture", true},
        {{"-pluginmode", "capture", "-promptcapture", "no"}, "capture", true},
        {{"-promptcapture"}, "", true},
        {{"-pluginmode", "CAPTURE"}, "CAPTURE", true},
        // The value of "-data-log-file" is skipped, even when it reads -pluginmode.
        {{"-data-log-file", "-pluginmode"}, "", true},
        // "autosavepath" is only logged; its value is read as an option in turn.
        {{"-pluginmode", "x", "autosavepath", "-pluginmode", "capture"}, "capture", true},
        {{"autosavepath", "capture"}, "", true},
        {{"-pluginmode", "a", "-pluginmode", "b"}, "b", true},
        {{"-promptcapture", "0", "-promptcapture", "1", "-pluginmode", "capture"}, "capture", true},
    };
    for (const Case& c : cases) {
        const PluginModeOptions o = parse(c.args);
        // parse works on its own copy, so the size printed on failure leaves out the program name.
        EXPECT_EQ(o.command.toStdString(), c.command) << c.args.size();
        EXPECT_EQ(o.promptCapture, c.prompt) << c.args.size();
    }
    const char* dir = std::getenv("TMPDIR");
    const std::string log = std::string(dir ? dir : "/tmp") + "/moved.log";
    EXPECT_EQ(parse({"-data-log-file", log.c_str()}).logFile.toStdString(), log);
    EXPECT_TRUE(logger.isWriting());
    EXPECT_EQ(logger.level(), Logger::Level::Debug);
}

}  // namespace
