/*
 * Checks the text form of the Uninstall, RunQv1 and Repair commands from both ends. Each case
 * writes a command, compares the exact text, parses it back, and then gives the same text to the
 * code that reads it on the receiving side: UninstallerCLI, ProgramRunner or DeployCLI. A format
 * change that only one side follows therefore fails here. Values that cannot be carried make write
 * throw std::invalid_argument, while unsuitable text makes parse return false.
 */
#include "deploy/protocol/StagehandCommands.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "deploy/DeployCLI.h"
#include "deploy/UninstallerCLI.h"
#include "deploy/stagehand/ProgramRunner.h"

using namespace ZT;
using namespace ZT::StagehandCommands;

namespace stagehand_commands_test {

// What the helper's uninstaller reads from a line, as it parses it before running.
struct UninstallerReading {
    // Starts at a value other than the 0 that the tests expect from a successful ParseLine.
    int parsed = -1;
    std::string command, identifier, version, taskId;
};

// ParseLine has to come before the GetArgValue calls, which return what it found. The task id
// stays text here, so the caller compares it with std::to_string of the number.
UninstallerReading readAsTheUninstaller(const std::string& line) {
    UninstallerCLI cli;
    UninstallerReading reading;
    reading.parsed = cli.ParseLine(line);
    reading.command = cli.GetArgValue(UninstallerCLI::kArg_command);
    reading.identifier = cli.GetArgValue(UninstallerCLI::kArg_identifier);
    reading.version = cli.GetArgValue(UninstallerCLI::kArg_version);
    reading.taskId = cli.GetArgValue(UninstallerCLI::kArg_taskId);
    return reading;
}

}  // namespace stagehand_commands_test

using stagehand_commands_test::readAsTheUninstaller;

TEST(StagehandUninstallCommand, WritesTheWireTextAndReadsItBack) {
    // The expected text is compared byte for byte, including the space after the last field. Shell
    // characters, UTF-8 bytes, braces and commas pass through unescaped, and the task id covers
    // zero, a negative number and the largest int64_t, 9223372036854775807.
    struct Case {
        const char* name;
        std::string identifier;
        std::string version;
        int64_t taskId;
        std::string text;
    } cases[] = {
        {"plain", "com.x.app", "1.0", 42,
         "command=uninstall identifier=com.x.app version=1.0 taskId=42 "},
        {"no task", "com.x.app", "2024.1.0", 0,
         "command=uninstall identifier=com.x.app version=2024.1.0 taskId=0 "},
        {"a negative task", "a", "b", -1, "command=uninstall identifier=a version=b taskId=-1 "},
        {"shell and path characters", "com.x;rm$HOME|`x`&/..*", "1.0-beta+exp.5", 7,
         "command=uninstall identifier=com.x;rm$HOME|`x`&/..* version=1.0-beta+exp.5 taskId=7 "},
        {"bytes above ASCII", "caf\xC3\xA9.\xE2\x82\xAC", "\xC3\xA9", 1,
         "command=uninstall identifier=caf\xC3\xA9.\xE2\x82\xAC version=\xC3\xA9 taskId=1 "},
        {"braces and commas", "{a,b}", "[1]", 9223372036854775807,
         "command=uninstall identifier={a,b} version=[1] taskId=9223372036854775807 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = Uninstall{c.identifier, c.version, c.taskId}.write();
        EXPECT_EQ(text, c.text);
        // A fresh object, so the values compared below can only come from parse.
        Uninstall read;
        ASSERT_TRUE(Uninstall::parse(text, read));
        EXPECT_EQ(read.identifier, c.identifier);
        EXPECT_EQ(read.version, c.version);
        EXPECT_EQ(read.taskId, c.taskId);
        EXPECT_TRUE(Uninstall::matches(text));
        // The helper's uninstaller reads the same values from the same text.
        const auto reading = readAsTheUninstaller(text);
        EXPECT_EQ(reading.parsed, 0);
        EXPECT_EQ(reading.command, "uninstall");
        EXPECT_EQ(reading.identifier, c.identifier);
        EXPECT_EQ(reading.version, c.version);
        EXPECT_EQ(reading.taskId, std::to_string(c.taskId));
    }
}

// Values that would add words or keys, or join two, are never written.
TEST(StagehandUninstallCommand, RefusesValuesThatAreNoWord) {
    // The embedded NUL needs the explicit length 3, since a plain literal would end after "a" and
    // become a valid value.
    const std::string refused[] = {"",     "a b", "a\tb", "a\nb",  "a=b",
                                   "a\"b", "a'b", "a\\",  "a\\ b", std::string("a\0b", 3),
                                   "a\x7f"};
    for (const std::string& value : refused) {
        // Each bad value is tried in one field while the other stays valid, so neither field's
        // check can hide a gap in the other's. The extra parentheses keep the commas inside the
        // braces from splitting the macro's arguments.
        EXPECT_THROW((Uninstall{value, "1.0", 1}.write()), std::invalid_argument) << value;
        EXPECT_THROW((Uninstall{"com.x", value, 1}.write()), std::invalid_argument) << value;
    }
}

TEST(StagehandUninstallCommand, ParsesOnlyWholeCommands) {
    // Besides missing, extra and repeated fields, these cover a task id that is no number, a key
    // in the wrong case (taskid), an empty value, and the right fields with command not in first
    // place.
    const char* const texts[] = {
        "",
        "command=list",
        "command=uninstall identifier=a version=b",
        "command=uninstall identifier=a version=b taskId=x",
        "command=uninstall identifier=a version=b taskId=1 extra=1",
        "command=uninstall identifier=a identifier=b version=b taskId=1",
        "command=uninstall identifier=a version=b taskid=1",
        "command=uninstall identifier= version=b taskId=1",
        "identifier=a command=uninstall version=b taskId=1",
    };
    for (const char* text : texts) {
        // Filled beforehand to show that a failed parse leaves the caller's identifier as it was,
        // even when the text held a valid one before the faulty part.
        Uninstall read{"kept", "kept", 5};
        EXPECT_FALSE(Uninstall::parse(text, read)) << text;
        EXPECT_EQ(read.identifier, "kept") << text;
    }
}

TEST(StagehandRunQv1Command, WritesTheWireTextAndReadsItBack) {
    // The parameters travel between single quotes, so unlike an Uninstall value they may be empty
    // and may hold spaces, double quotes, backslashes, equals signs and line feeds, all written
    // unchanged.
    struct Case {
        std::string parameters;
        std::string text;
    } cases[] = {
        {"service repair --force", "command=runqv1 qv1params='service repair --force'"},
        {"", "command=runqv1 qv1params=''"},
        {"a \"quoted word\" $HOME; x=y \\ \xC3\xA9",
         "command=runqv1 qv1params='a \"quoted word\" $HOME; x=y \\ \xC3\xA9'"},
        {"line\nfeed\ttab", "command=runqv1 qv1params='line\nfeed\ttab'"},
    };
    for (const Case& c : cases) {
        const std::string text = RunQv1{c.parameters}.write();
        EXPECT_EQ(text, c.text);
        RunQv1 read;
        ASSERT_TRUE(RunQv1::parse(text, read)) << text;
        EXPECT_EQ(read.parameters, c.parameters);
        EXPECT_TRUE(RunQv1::matches(text));
        // Both commands begin with the key "command", so matches has to tell them apart by its
        // value.
        EXPECT_FALSE(Uninstall::matches(text));
        // The helper's own reading of the parameters.
        EXPECT_EQ(ProgramRunner::SingleQuotedValue(text, RunQv1::kParametersKey), c.parameters);
    }
    // A single quote has no escape in this format: in qv1params='it's' a reader that stops at the
    // next quote would get only "it".
    EXPECT_THROW(RunQv1{"it's"}.write(), std::invalid_argument);
    RunQv1 read;
    EXPECT_FALSE(RunQv1::parse("repair=com.x", read));
}

TEST(StagehandRepairCommand, WritesTheWireTextAndReadsItBack) {
    // Several products form one comma-separated value, which counts as a single word and is handed
    // back unsplit.
    struct Case {
        std::string products;
        std::string text;
    } cases[] = {
        {"com.tarnby.service", "repair=com.tarnby.service"},
        {"com.a,com.b", "repair=com.a,com.b"},
        {"caf\xC3\xA9;$x", "repair=caf\xC3\xA9;$x"},
    };
    for (const Case& c : cases) {
        const std::string text = Repair{c.products}.write();
        EXPECT_EQ(text, c.text);
        Repair read;
        ASSERT_TRUE(Repair::parse(text, read)) << text;
        EXPECT_EQ(read.products, c.products);
        EXPECT_FALSE(RunQv1::matches(text));
        EXPECT_FALSE(Uninstall::matches(text));
        // The deploy command runner reads the same products from the same text.
        const bool verbose = false;
        const bool callService = false;
        // The line is only parsed by this object; no command is run.
        DeployCLI cli(verbose, callService, nullptr, DeployCLI::Commands());
        ASSERT_EQ(cli.ParseLine(text), 0) << text;
        EXPECT_EQ(cli.GetArgValue(Repair::kKey), c.products);
    }
    // The list must be one nonempty word: a space would start a second word, and quotes,
    // backslashes and equals signs are refused as they are for Uninstall.
    for (const std::string& products : {std::string(), std::string("a b"), std::string("a\\"),
                                        std::string("a'b"), std::string("a=b")}) {
        EXPECT_THROW(Repair{products}.write(), std::invalid_argument) << products;
    }
    Repair read;
    // Reading is as strict as writing: the second word makes the whole text fail instead of
    // yielding "a". In the next line "repair" stands as a value and not as the key.
    EXPECT_FALSE(Repair::parse("repair=a b", read));
    EXPECT_FALSE(Repair::parse("command=repair", read));
}
