/*
 * Checks how command lines are parsed, how a run's result reaches the caller and the progress
 * listener, and where the log goes. The parse tests read back what a line left in a DeployCLI or a
 * plain CLIBase. The run tests put small command tables behind Run(), which works on the calling
 * thread, so results can be checked as soon as it returns. The logging tests parse harmless lines
 * and then look at real files below the test root. Categories, their priorities and the default
 * log are shared by the whole process, so tests that depend on them set them first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include "deploy/CLIBase.h"
#include "deploy/DeployCLI.h"
#include "deploy/ProgressListener.h"
#include "foundation/Log4Cpp.h"
#include "foundation/PlatformLocations.h"
#include "testing/ExecedChild.h"
#include "testing/Log4CppCapture.h"
#include "testing/ScriptedDeployCommands.h"
#include "testing/TestRoot.h"

using ZT::CLIBase;
using ZT::DeployCLI;
using ZT::DeployResult;
using ZT::ProgressListener;
using ZT::test::ScriptedDeployCommands;

namespace {
namespace deploy_cli {

using Args = std::map<std::string, std::string>;
using Options = std::vector<std::string>;

// A missing file reads as an empty string, so looking for a line in a log that was never written
// fails the check instead of stopping the test.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Moves on by one character after each hit, so overlapping hits count as well: "aa" is found twice
// in "aaa".
size_t countOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

std::string logFolder() {
    return ZTL::Log4Cpp::OSGetSystemLogRootDirectory();
}

std::string defaultLog() {
    return ZT::PlatformLocations::getSystemPath(DeployCLI::kDefaultLogFile);
}

// Exposes what a parse kept.
class ParsedDeployCLI : public DeployCLI {
  public:
    // Needs neither a listener nor commands, since these tests only parse.
    ParsedDeployCLI() : DeployCLI(DeployCLI::Options().callingService(), nullptr, Commands()) {}
    // Leaves out the keys that the line did not give, so a missing key and one with an empty value
    // stay distinct in the comparison.
    Args args() const {
        Args out;
        for (const std::string& key : AcceptedKeys()) {
            if (HasArg(key)) {
                out[key] = GetArgValue(key);
            }
        }
        return out;
    }
    // The options come out in the order of AcceptedOptions(), not that of the line. The type is
    // written with its namespace because DeployCLI has an Options of its own, which would be found
    // first inside this class.
    deploy_cli::Options options() const {
        deploy_cli::Options out;
        for (const std::string& option : AcceptedOptions()) {
            if (IsOptionPresent(option)) {
                out.push_back(option);
            }
        }
        return out;
    }
};

// The uninstaller's kind of front end: accepts "command" and "identifier".
class CommandCLI : public CLIBase {
  public:
    // Adds to the base class's keys. "log" still comes from there, which the quoted and plain log
    // cases rely on.
    bool IsSupportedArg(const std::string& key) const override {
        return key == "command" || key == "identifier" || CLIBase::IsSupportedArg(key);
    }
};

struct LineCase {
    const char* name;
    std::string line;
    // Values are expected exactly as written, with their quotes and backslashes. Quotes come off
    // only where a value is used, as in GetSkipArgValues(). The keys include their "=".
    Args args;
    Options options;
};

const std::vector<LineCase>& lineCases() {
    // Built once, on the first call.
    static const std::vector<LineCase> cases = {
        {"key and option", "file=foo --verbose", {{"file=", "foo"}}, {"--verbose"}},
        {"double-quoted value hides a key",
         R"(dir="/Volumes/My Disk/file=foo" --verbose)",
         {{"dir=", R"("/Volumes/My Disk/file=foo")"}},
         {"--verbose"}},
        {"single-quoted value hides an option",
         " file='it is called --verbose'  list=hosts --version ",
         {{"file=", "'it is called --verbose'"}, {"list=", "hosts"}},
         {"--version"}},
        {"single quotes hide double quotes",
         R"(--verbose tesseldata='{"name": "x", "path": "file=README.txt"}')",
         {{"tesseldata=", R"('{"name": "x", "path": "file=README.txt"}')"}},
         {"--verbose"}},
        {"escaped blanks",
         " --verbose dir=/Volumes/A\\ Disk/Some\\ Folder/file=pkg.zip --version ",
         {{"dir=", "/Volumes/A\\ Disk/Some\\ Folder/file=pkg.zip"}},
         {"--verbose", "--version"}},
        {"the later value wins", "list=hosts list=installed", {{"list=", "installed"}}, {}},
        {"tabs and line ends separate",
         "skip=a,b\tloglevel=warn\n--error",
         {{"skip=", "a,b"}, {"loglevel=", "warn"}},
         {"--error"}},
        {"an unpaired single quote is ignored", "version=it's", {{"version=", "it's"}}, {}},
    };
    return cases;
}

TEST(DeployCLIParse, LinesGiveTheirKeysAndOptions) {
    for (const LineCase& c : lineCases()) {
        ParsedDeployCLI cli;
        ASSERT_EQ(cli.ParseLine(c.line), 0) << c.name;
        EXPECT_EQ(cli.args(), c.args) << c.name;
        EXPECT_EQ(cli.options(), c.options) << c.name;
    }
}

// A refused line always gives -1. What differs is where the reason shows: an odd double quote is
// told on standard error, an unknown word or an overlong value in the log, and a blank line
// nowhere.
TEST(DeployCLIParse, RefusedLines) {
    struct Case {
        const char* name;
        std::string line;
        const char* stderrText;
        // Null means that no log line is looked for.
        const char* errorLine;
    } cases[] = {
        {"blank", " \t\n ", "", nullptr},
        {"odd double quotes", R"(dir="/a b)", "Line parsing error: unbalanced double quotes.\n",
         nullptr},
        {"help key", "help=list", "", "unsupported argument: help=list"},
        {"help option", "--help", "", "unsupported argument: --help"},
        {"option case matters", "--Verbose", "", "unsupported argument: --Verbose"},
        {"a key is not an option", "file", "", "unsupported argument: file"},
        {"long log value", "log=/x" + std::string(DeployCLI::kMaxArgValueBytes, 'a'), "",
         DeployCLI::kValueTooLongError},
        // Every "log=" entry is checked, not only the first.
        {"long second log value",
         "log=/a.log log=/x" + std::string(DeployCLI::kMaxArgValueBytes, 'a'), "",
         DeployCLI::kValueTooLongError},
    };
    for (const auto& c : cases) {
        ZT::test::Log4CppCapture capture("deploy");
        ParsedDeployCLI cli;
        // Each capture has to be closed by GetCapturedStderr() before the next pass, since gtest
        // allows only one at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(cli.ParseLine(c.line), -1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText) << c.name;
        if (c.errorLine != nullptr) {
            EXPECT_EQ(capture.countAt(log4cpp::Priority::ERROR, c.errorLine), 1u) << c.name;
        }
    }
    // The limit itself passes.
    ParsedDeployCLI cli;
    // The slash and kMaxArgValueBytes - 1 letters make a value of exactly the limit. The refused
    // values above are two bytes longer.
    EXPECT_EQ(cli.ParseLine("log=/" + std::string(DeployCLI::kMaxArgValueBytes - 1, 'a')), 0);
}

// Before any line, a runner does what its named options say.
TEST(DeployCLIParse, NamedOptionsAreTheSettingsBeforeAnyLine) {
    const struct {
        DeployCLI::Options options;
        bool verbose;
        bool callService;
    } cases[] = {{DeployCLI::Options(), false, false},
                 {DeployCLI::Options().beingVerbose(), true, false},
                 {DeployCLI::Options().callingService(), false, true},
                 {DeployCLI::Options().beingVerbose().callingService(), true, true}};
    for (const auto& c : cases) {
        // No line is parsed here, so both answers come from the constructor's options alone.
        DeployCLI cli(c.options, nullptr, DeployCLI::Commands());
        EXPECT_EQ(cli.IsVerbose(), c.verbose);
        EXPECT_EQ(cli.CallsService(), c.callService);
    }
}

TEST(DeployCLIParse, AParseStartsFromNothingAndReadsItsSettings) {
    ParsedDeployCLI cli;
    ASSERT_EQ(cli.ParseLine("file=a --notesselcalls --installing-via-zta --error --verbose"), 0);
    EXPECT_FALSE(cli.CallsService());
    EXPECT_TRUE(cli.IsInstallingViaTarnbyApp());
    EXPECT_TRUE(cli.HasErrorFlag());
    EXPECT_TRUE(cli.IsVerbose());
    // The second line names none of the earlier words, so file= and all four settings must be
    // gone. CallsService() returns to true, the value that the constructor was given.
    ASSERT_EQ(cli.ParseLine("dir=b"), 0);
    EXPECT_EQ(cli.args(), (Args{{"dir=", "b"}}));
    EXPECT_TRUE(cli.CallsService());
    EXPECT_FALSE(cli.IsInstallingViaTarnbyApp());
    EXPECT_FALSE(cli.HasErrorFlag());
    // A line names no executable, so the current folder takes its place.
    EXPECT_EQ(cli.GetExeDir(), cli.GetCwd());

    // The same setting can come from the environment, without the option on the line. The hyphens
    // are no problem for setenv(), though a shell would not accept such names.
    setenv("installing-via-zta", "1", 1);
    setenv("sx-version", "3.4", 1);
    ASSERT_EQ(cli.ParseLine("dir=b"), 0);
    EXPECT_TRUE(cli.IsInstallingViaTarnbyApp());
    EXPECT_EQ(cli.GetHostedSxVersion(), "3.4");
    // The environment belongs to the whole process, so a value left behind would change later
    // tests.
    unsetenv("installing-via-zta");
    unsetenv("sx-version");
}

// Quotes around the whole value are removed before it is split at the commas. An empty name
// between two commas is kept, so a,,b gives three names, whereas a line without skip= gives none.
TEST(DeployCLIParse, SkipValues) {
    struct Case {
        const char* line;
        std::vector<std::string> names;
    } cases[] = {
        {"dir=x", {}},
        {"skip='a.zip,b.zip'", {"a.zip", "b.zip"}},
        {R"(skip="one")", {"one"}},
        {"skip=a,,b", {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        ParsedDeployCLI cli;
        ASSERT_EQ(cli.ParseLine(c.line), 0) << c.line;
        EXPECT_EQ(cli.GetSkipArgValues(), c.names) << c.line;
    }
}

// A plain CLIBase names its keys without the "=" and passes over words it does not know, still
// returning 0, where DeployCLI refuses the line. An odd double quote is refused by both, but here
// nothing is written to standard error.
TEST(CLIBaseParse, SharesTheTokeniserButSkipsWhatItDoesNotKnow) {
    struct Case {
        const char* name;
        std::string line;
        int result;
        Args args;
        Options options;
        const char* logFile;
    } cases[] = {
        {"accepted key", "command=list --verbose", 0, {{"command", "list"}}, {"--verbose"}, ""},
        {"unknown key and option skipped", "colour=red --force", 0, {}, {}, ""},
        {"odd quotes, silently", R"(command="a" ")", -1, {}, {}, ""},
        {"blank", "   ", -1, {}, {}, ""},
        {"quoted log",
         R"(log="/var/log/a b.log" identifier=x)",
         0,
         {{"log", R"("/var/log/a b.log")"}, {"identifier", "x"}},
         {},
         "/var/log/a b.log"},
        {"plain log", "log=/tmp/u.log", 0, {{"log", "/tmp/u.log"}}, {}, "/tmp/u.log"},
        {"single-quoted words stay one",
         "identifier='a b' --about",
         0,
         {{"identifier", "'a b'"}},
         {"--about"},
         ""},
    };
    for (const auto& c : cases) {
        CommandCLI cli;
        testing::internal::CaptureStderr();
        EXPECT_EQ(cli.ParseLine(c.line), c.result) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        // After a refused line only the result and the silence are checked, not what the object
        // still holds.
        if (c.result == 0) {
            EXPECT_EQ(cli.GetArgs(), c.args) << c.name;
            EXPECT_EQ(cli.GetOptions(), c.options) << c.name;
            EXPECT_EQ(cli.GetLogFile(), c.logFile) << c.name;
            // The line carries no program name, so this fixed one is reported.
            EXPECT_EQ(cli.GetExeName(), "ztdeploy") << c.name;
        }
    }
    const char* const withNull[] = {"./tool", "command=x", nullptr};
    CommandCLI cli;
    // The count says three, but the third argument is null, and that is refused.
    EXPECT_EQ(cli.ParseArgs(3, withNull), -1);
}

// The code is the whole number between "ERROR(" and the next ")". Letters, blanks, an empty pair,
// a missing bracket or a number too large for an int all give -1. So do 0 and 1, because Run()
// uses both as results of success, while other negative numbers such as -3 are kept.
TEST(ErrorCodeOfException, ReadsTheNumberAndNeverSuccess) {
    struct Case {
        const char* text;
        int code;
    } cases[] = {
        {"failed: ERROR(12) while copying", 12},
        {"ERROR(11027)", 11027},
        {"ERROR(-3)", -3},
        {"no code here", -1},
        {"ERROR(abc)", -1},
        {"ERROR(12", -1},
        {"ERROR()", -1},
        {"ERROR(1 2)", -1},
        {"ERROR(99999999999)", -1},
        // An exception is a failure whatever number it carries.
        {"ERROR(1)", -1},
        {"ERROR(0)", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZT::ErrorCodeOfException(c.text), c.code) << c.text;
    }
}

// Runs on the calling thread with a scripted table and the listener.
class DeployCLIRun : public ::testing::Test {
  protected:
    // Makes a new runner for each line but keeps the one listener, so a message left by an earlier
    // line is still there for progress().
    int run(const std::string& line, DeployCLI::Commands commands) {
        DeployCLI cli(DeployCLI::Options().callingService(), &_listener, std::move(commands));
        return cli.Run(line);
    }
    std::string progress() {
        std::string json;
        _listener.GetJSON(json);
        return json;
    }
    ProgressListener _listener;
};

// The result and the reported error are separate values. A failed deploy returns -1 and shows its
// own code, 11027, while an exception with ERROR(12) gives 12 for both. Results 0 and 1 are both
// success and leave the listener untouched.
TEST_F(DeployCLIRun, FailuresReachTheProgressListener) {
    struct Case {
        const char* name;
        DeployResult result;
        // An empty text means that nothing is thrown. It must not be null, as its first character
        // is read below.
        const char* throwText;
        int expectedResult;
        const char* expectedJson;
    } cases[] = {
        {"success leaves the listener alone",
         {0, ZT::kDeployCode_None, ""},
         "",
         0,
         R"({"progressText" : "", "progressPercent" : 0, "error" : 0})"},
        {"installed is success",
         {1, ZT::kDeployCode_None, ""},
         "",
         1,
         R"({"progressText" : "", "progressPercent" : 0, "error" : 0})"},
        {"a failed deploy reports its code",
         {-1, 11027, "Target path is not a directory - x"},
         "",
         -1,
         R"({"progressText" : "The following error occured during installation: Target path is not a directory - x", "progressPercent" : -1, "error" : 11027})"},
        {"an exception with a code",
         {},
         "copy ERROR(12) failed",
         12,
         R"({"progressText" : "The following error occured during installation: copy ERROR(12) failed", "progressPercent" : -1, "error" : 12})"},
        {"an exception whose code reads as success",
         {},
         "ERROR(1) went wrong",
         -1,
         R"({"progressText" : "The following error occured during installation: ERROR(1) went wrong", "progressPercent" : -1, "error" : -1})"},
    };
    for (const auto& c : cases) {
        // A new listener for each case, or the failure of one would still show in the next.
        ProgressListener fresh;
        ScriptedDeployCommands script;
        script.finishWith(c.result);
        if (*c.throwText != '\0') {
            script.throwText(c.throwText);
        }
        DeployCLI runner(DeployCLI::Options().callingService(), &fresh, script.commands());
        EXPECT_EQ(runner.Run("dir=/x"), c.expectedResult) << c.name;
        std::string json;
        fresh.GetJSON(json);
        EXPECT_EQ(json, c.expectedJson) << c.name;
    }
}

TEST_F(DeployCLIRun, KeyedCommandsAreChosenInTableOrder) {
    std::vector<std::string> ran;
    DeployCLI::Commands commands;
    commands.keyed.push_back({"list=", [&](DeployCLI&) {
                                  ran.push_back("list");
                                  return 0;
                              }});
    commands.keyed.push_back({"repair=", [&](DeployCLI&) {
                                  ran.push_back("repair");
                                  return 5;
                              }});
    commands.deploy = [&](DeployCLI&) {
        ran.push_back("deploy");
        return DeployResult();
    };
    // The line names repair= first, yet list= runs, because the table is searched in its own order
    // and the first key present on the line wins. The repair command is not run as well.
    EXPECT_EQ(run("repair=a list=hosts", commands), 0);
    // No keyed command matches file=, so the line goes to the deploy.
    EXPECT_EQ(run("file=x.zip", commands), 0);
    // A keyed command's failure is reported with its result; it has no message of its own.
    EXPECT_EQ(run("repair=com.tarnby.service", commands), 5);
    EXPECT_EQ(ran, (std::vector<std::string>{"list", "deploy", "repair"}));
    // The two successes left no message, so this one comes from the repair command: its result 5
    // is also the error, and the text after the prefix is empty.
    EXPECT_EQ(
        progress(),
        R"({"progressText" : "The following error occured during installation: ", "progressPercent" : -1, "error" : 5})");
}

TEST_F(DeployCLIRun, AnyOtherExceptionIsAnUnknownFailure) {
    DeployCLI::Commands commands;
    // An int has no message to take a code from, so a fixed text and -1 are reported.
    commands.deploy = [](DeployCLI&) -> DeployResult { throw 42; };
    EXPECT_EQ(run("dir=/x", commands), -1);
    // The raw string needs a delimiter of its own because the text contains a closing bracket
    // followed by a quote, which would end a plain one too early.
    EXPECT_EQ(
        progress(),
        R"j({"progressText" : "The following error occured during installation: unknown exception caught in ZT::DeployCLI::Run()", "progressPercent" : -1, "error" : -1})j");
}

TEST_F(DeployCLIRun, AParseFailureRunsNothing) {
    int runs = 0;
    DeployCLI::Commands commands;
    commands.deploy = [&](DeployCLI&) {
        ++runs;
        return DeployResult();
    };
    // The parse fails, so Run() returns -1 and the deploy is not called.
    EXPECT_EQ(run("nonsense", commands), -1);
    EXPECT_EQ(runs, 0);
}

// Logging set-up: where the lines go and at which priority.
TEST(DeployCLILogging, TheDefaultLogTakesEveryParseOnce) {
    ::unlink(defaultLog().c_str());
    // One runner takes all ten lines, so log set-up is repeated on the same categories. If each
    // parse added another output without dropping the last, the message would be written 1 + 2 +
    // ... + 10 = 55 times instead of 10.
    DeployCLI cli(DeployCLI::Options().callingService(), nullptr, DeployCLI::Commands());
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(cli.ParseLine("list=installed"), 0);
    }
    const std::string log = readFile(defaultLog());
    EXPECT_EQ(countOf(log, "Parsing command-line ztdeploy args."), 10u);
    struct stat status;
    ASSERT_EQ(::stat(defaultLog().c_str(), &status), 0);
    // Only the permission bits are compared: the owner may write, all others may only read.
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// Another user plants the names the helper's log once had in the world-writable temporary
// folder, a file of its own and a link to a file of root's: the helper's log lives in root's log
// folder, writes neither, and is still written.
TARNBY_EXECED_CHILD(PlantTemporaryLogNames) {
    // Gets the temporary folder and the path of root's file as its arguments. Its return value
    // covers the link alone; that the plain file was written shows later, when the test reads
    // "planted" from it.
    std::ofstream(arguments.at(0) + "/zt-deployment-service.log") << "planted";
    return ::symlink(arguments.at(1).c_str(), (arguments.at(0) + "/zt-deployment-service.txt").c_str());
}

TEST(DeployCLILogging, NamesPlantedInTheTemporaryFolderAreLeftAloneAndTheLogIsWritten) {
    // Fails instead of skipping when not run as root, since the child could not change to another
    // user.
    ASSERT_EQ(::geteuid(), 0u) << "plants as another user";
    const std::string temporary = ZT::PlatformLocations::getSystemPath("/tmp");
    std::filesystem::create_directories(temporary);
    ASSERT_EQ(::chmod(ZT::test::TestRoot::path().c_str(), 0755), 0);
    // World-writable with the sticky bit, like a real temporary folder, so the other user can
    // create names there.
    ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);
    const std::string roots = ZT::test::TestRoot::makeFolder("roots") + "/secret";
    std::ofstream(roots) << "root's";
    ASSERT_EQ(ZT::test::RunExecedChild("PlantTemporaryLogNames", {temporary, roots}, 65534), 0);

    DeployCLI cli(DeployCLI::Options().callingService(), nullptr, DeployCLI::Commands());
    ASSERT_EQ(cli.ParseLine("list=installed"), 0);
    EXPECT_EQ(readFile(temporary + "/zt-deployment-service.log"), "planted");
    EXPECT_EQ(readFile(roots), "root's");
    // A search backwards from position 0 can only match at the start, so this checks that the
    // log's path begins with the log folder.
    EXPECT_EQ(defaultLog().rfind(logFolder() + "/", 0), 0u) << defaultLog();
    EXPECT_NE(readFile(defaultLog()).find("Parsing command-line ztdeploy args."), std::string::npos);
}

TEST(DeployCLILogging, AClientLogInsideTheLogFolderIsUsedQuotesRemoved) {
    // The blank in the folder's name is why the value has to be quoted. The folder is not created
    // here, so setting up the log has to make it.
    const std::string path = logFolder() + "/sub dir/install.log";
    DeployCLI cli(DeployCLI::Options().callingService(), nullptr, DeployCLI::Commands());
    ASSERT_EQ(cli.ParseLine("list=installed log=\"" + path + "\""), 0);
    // Written through the "main" category, which shows that the file from the line receives
    // ordinary log messages too.
    log4cpp::Category::getInstance("main").info("into the client log");
    EXPECT_NE(readFile(path).find("into the client log"), std::string::npos);
}

TEST(DeployCLILogging, ALogOutsideTheLogFolderFallsBackToTheDefault) {
    const std::string target = ZT::test::TestRoot::makeFolder("elsewhere") + "/target.log";
    std::filesystem::create_directories(logFolder());
    const std::string linked = logFolder() + "/linked.log";
    // The link lies inside the log folder and only its target is outside, so a check of the name
    // alone would let it pass.
    ASSERT_EQ(::symlink(target.c_str(), linked.c_str()), 0);
    // Each value fails in its own way: a path elsewhere, a climb out through "..", a sibling
    // folder whose name merely begins like the log folder's, a relative path, the folder itself,
    // and the link made above.
    const std::vector<std::string> refused = {
        ZT::test::TestRoot::path() + "/etc/evil.log",
        logFolder() + "/../../../etc/evil.log",
        logFolder() + "-other/evil.log",
        "relative/evil.log",
        logFolder(),
        linked,
    };
    // The default log is removed before each pass, so the line found in it was written for this
    // value and not an earlier one.
    for (const std::string& value : refused) {
        ::unlink(defaultLog().c_str());
        ZT::test::Log4CppCapture capture("deploy");
        DeployCLI cli(DeployCLI::Options().callingService(), nullptr, DeployCLI::Commands());
        // A refused log path does not refuse the line: the parse still gives 0 and the messages go
        // to the default log.
        ASSERT_EQ(cli.ParseLine("list=installed log=" + value), 0) << value;
        EXPECT_TRUE(capture.contains("refused")) << value;
        EXPECT_NE(readFile(defaultLog()).find("Parsing command-line ztdeploy args."),
                  std::string::npos)
            << value;
    }
    // Neither the files nor the sibling folder may have been created while the paths were checked.
    EXPECT_NE(::access((ZT::test::TestRoot::path() + "/etc/evil.log").c_str(), F_OK), 0);
    EXPECT_NE(::access((logFolder() + "-other").c_str(), F_OK), 0);
    EXPECT_NE(::access(target.c_str(), F_OK), 0);
}

// With a hard link there is no link to follow: the default log's name is itself a second name of
// the other file, so opening it for writing would change that file. The parse still succeeds.
TEST(DeployCLILogging, ADefaultLogWithTwoNamesIsNotWritten) {
    const std::string other = ZT::test::TestRoot::makeFolder("other") + "/target";
    std::ofstream(other) << "untouched";
    std::filesystem::create_directories(logFolder());
    ::unlink(defaultLog().c_str());
    ASSERT_EQ(::link(other.c_str(), defaultLog().c_str()), 0);
    DeployCLI cli(DeployCLI::Options().callingService(), nullptr, DeployCLI::Commands());
    ASSERT_EQ(cli.ParseLine("list=installed"), 0);
    EXPECT_EQ(readFile(other), "untouched");
}

TEST(DeployCLILogging, LogLevelSetsMainAndTheLastWins) {
    // Set to a level that the line does not use, so that a loglevel= reaching beyond "main" would
    // show.
    ZTL::Log4Cpp::SetCategoryPriority("deploy", log4cpp::Priority::INFO);
    DeployCLI cli(DeployCLI::Options().callingService(), nullptr, DeployCLI::Commands());
    ASSERT_EQ(cli.ParseLine("list=installed loglevel=warn"), 0);
    EXPECT_EQ(log4cpp::Category::getInstance("main").getPriority(), log4cpp::Priority::WARN);
    EXPECT_EQ(log4cpp::Category::getInstance("deploy").getPriority(), log4cpp::Priority::INFO);
    ASSERT_EQ(cli.ParseLine("list=installed loglevel=warn loglevel=error"), 0);
    EXPECT_EQ(log4cpp::Category::getInstance("main").getPriority(), log4cpp::Priority::ERROR);
    // Without loglevel= the levels are set again from the start. All three categories go to DEBUG,
    // including "deploy", which was at INFO, and nothing is kept from the line before.
    ASSERT_EQ(cli.ParseLine("list=installed"), 0);
    for (const char* category : {"main", "deploy", "Diagnostics"}) {
        EXPECT_EQ(log4cpp::Category::getInstance(category).getPriority(), log4cpp::Priority::DEBUG)
            << category;
    }
}

}  // namespace deploy_cli
}  // namespace
