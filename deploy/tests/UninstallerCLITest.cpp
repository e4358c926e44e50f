/*
 * Drives the uninstaller against a fake service and checks what it deletes, what it posts and what
 * it returns. A test writes files under the test root, calls serve to queue the replies and start
 * the service, then calls run, which parses one command line, runs it and keeps the uninstall
 * result for later checks. The posts the service received are then read back by path through sent.
 * One test starts the built program instead, to check its exit status, and the last checks the
 * path rule alone, with no service.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "deploy/UninstallerCLI.h"
#include "deploy/tests/DeployFixtures.h"
#include "messaging/client/ProductAPI.h"
#include "testing/FakeService.h"
#include "testing/ReceivedJson.h"

using ZT::UninstallerCLI;

namespace {
namespace uninstaller_cli {

using namespace ZT::test;  // NOLINT: the shared fixtures
namespace fs = std::filesystem;

constexpr const char* kProgress = "/tessel/v1/eventstream/helper_progress";
constexpr const char* kCompletion = "/tessel/v1/eventstream/helper_completion";
constexpr const char* kMarked = "/tessel/v1/products/mark_uninstalled";

// Builds the details reply by hand. The first file opens the list with a quote and later ones
// bring their own comma, so /a and /b give "/a","/b", and no files give an empty array. Paths go
// in unescaped, so a test path must hold no quote or backslash.
std::string details(const std::vector<std::string>& files, bool permitted = true) {
    std::string list;
    for (const std::string& file : files) {
        list += (list.empty() ? "\"" : ",\"") + file + "\"";
    }
    return std::string("{\"canUninstall\":") + (permitted ? "true" : "false") +
           ",\"displayName\":\"X\",\"primaryInstaller\":{\"path\":\"\",\"args\":\"\"},"
           "\"filesToExecute\":[],\"filesToRemove\":[" +
           list + "]}";
}

class UninstallerTest : public ::testing::Test {
  protected:
    // The token is set through a static call, so it is cleared here to keep one test's session
    // from reaching the next.
    void SetUp() override { ZTL::ProductAPI::SetTesselToken(""); }
    // The service, answering the details query with `reply` (status 0 unless given).
    void serve(const std::string& reply, int16_t status = 0) {
        _service->addReply({"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
                           R"({"tessel.api.version":"2.0","tessel.session":"tok"})"});
        // The given status applies to this reply alone; the other replies are queued with status
        // 0.
        _service->addReply({"/tessel/v1/products/query_uninstall_steps", ZT::eServerRequestPost,
                           status, reply});
        for (const char* path : {kProgress, kCompletion, kMarked}) {
            _service->addReply({path, ZT::eServerRequestPost, 0, "{}"});
        }
        // The quotes inside the identifier are there for the list command, whose output has to
        // escape them again.
        _service->addReply({"/tessel/v1/products/list", ZT::eServerRequestPost, 0,
                           R"({"products":[{"identifier":"com.x.\"q\"","version":"1.0",)"
                           R"("product_type":"1"}]})"});
        // A failed ASSERT leaves this helper but not the test that called it, and it compiles only
        // because serve returns void.
        ASSERT_TRUE(_service->start());
    }
    // Returns what Run returned and keeps GetUninstallResult in the fixture, because the CLI
    // object is gone once this returns. A new object for each call keeps the words of one command
    // line out of the next. The parse check is an EXPECT since ASSERT cannot be used in a function
    // that returns a value.
    int run(const std::string& line) {
        UninstallerCLI cli;
        EXPECT_EQ(cli.ParseLine(line), 0);
        const int result = cli.Run();
        _uninstallResult = cli.GetUninstallResult();
        return result;
    }
    // Reads from the current service, so it must not be called once _service has been reset.
    std::vector<picojson::object> sent(const char* path) { return ReceivedObjects(*_service, path); }

    std::unique_ptr<FakeService> _service = std::make_unique<FakeService>();
    int _uninstallResult = 0;
};

TEST_F(UninstallerTest, DeletesEachFileReportsItAndMarksTheProduct) {
    // Three kinds of entry: a folder with content, which needs a recursive delete, a plain file,
    // and a path that is not created here.
    const std::vector<std::string> files = {root() + "/opt/App.app", root() + "/var/lib/App/a.txt",
                                            root() + "/var/lib/App/gone"};
    writeFile(files[0] + "/Contents/x", "x");
    writeFile(files[1], "a");
    serve(details(files));
    EXPECT_EQ(run("command=uninstall identifier=com.x.app version=1.0 taskId=42"), 0);
    EXPECT_EQ(_uninstallResult, 0);
    EXPECT_FALSE(exists(files[0]));
    EXPECT_FALSE(exists(files[1]));
    const auto progress = sent(kProgress);
    // One report per listed path, so the missing third one is counted too and does not turn the
    // run into a failure.
    ASSERT_EQ(progress.size(), 3u);
    for (size_t i = 0; i < progress.size(); ++i) {
        // The progress counts from zero: three files give 0, 1 and 2 of 3, and no report says 3 of
        // 3.
        EXPECT_EQ(MemberText(progress[i], "tool_progress"), std::to_string(i));
        EXPECT_EQ(MemberText(progress[i], "tool_total"), "3");
    }
    EXPECT_EQ(sent(kMarked).size(), 1u);
    const auto completions = sent(kCompletion);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(MemberText(completions[0], "tool_hasFailed"), "0");
    // Success leaves the error code empty; it is not the text "0".
    EXPECT_EQ(MemberText(completions[0], "tool_errorCode"), "");
}

TEST_F(UninstallerTest, RefusalsPostOneFailedCompletionAndMarkNothing) {
    writeFile(root() + "/var/lib/Kept/a", "a");
    // Each row is refused before anything is deleted. In the row with a path outside the root, the
    // first path is acceptable and the second is not, so the file surviving shows that the whole
    // list is checked before the first delete. The climbing path would resolve to the same file
    // inside the root, yet it is refused for its form.
    struct Case {
        const char* name;
        std::string line;
        std::string reply;
        int16_t status;
        int code;
    } cases[] = {
        {"no identifier", "command=uninstall version=1.0", details({}), 0, 800},
        {"no version", "command=uninstall identifier=com.x.app", details({}), 0, 801},
        {"a path outside the root", "command=uninstall identifier=com.x.app version=1",
         details({root() + "/var/lib/Kept/a", "/etc/passwd"}), 0, UninstallerCLI::kUnsafePath},
        {"a path that climbs", "command=uninstall identifier=com.x.app version=1",
         details({root() + "/var/lib/../lib/Kept/a"}), 0, UninstallerCLI::kUnsafePath},
        {"a top-level folder", "command=uninstall identifier=com.x.app version=1",
         details({root() + "/var"}), 0, UninstallerCLI::kUnsafePath},
        {"not permitted", "command=uninstall identifier=com.x.app version=1",
         details({root() + "/var/lib/Kept/a"}, false), 0, UninstallerCLI::kNotPermitted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each row starts with no received posts, so the counts below belong to
        // this row only.
        _service = std::make_unique<FakeService>();
        serve(c.reply, c.status);
        // The run's result (the helper's answer) and the completion both tell.
        EXPECT_EQ(run(c.line), c.code);
        EXPECT_EQ(_uninstallResult, c.code);
        EXPECT_TRUE(exists(root() + "/var/lib/Kept/a"));
        EXPECT_TRUE(sent(kMarked).empty());
        // No progress either: a refusal comes before the step that reports files.
        EXPECT_TRUE(sent(kProgress).empty());
        const auto completions = sent(kCompletion);
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(MemberText(completions[0], "tool_errorCode"), std::to_string(c.code));
    }
}

// A delete that fails (here behind a planted link) does not stop the others, and the product
// stays installed: one failed completion, no mark.
TEST_F(UninstallerTest, AFailedDeleteLeavesTheProductInstalled) {
    // The link's target also lies inside the root, so the file behind it is kept because of the
    // link and not because of where it is.
    writeFile(root() + "/elsewhere/x", "x");
    fs::create_directories(root() + "/var/lib");
    fs::create_symlink(root() + "/elsewhere", root() + "/var/lib/Linked");
    writeFile(root() + "/var/lib/Mine/a", "a");
    // The path that fails comes first, so the removal of Mine shows that the loop went on after
    // the failure.
    serve(details({root() + "/var/lib/Linked/x", root() + "/var/lib/Mine"}));
    EXPECT_EQ(run("command=uninstall identifier=com.x.app version=1"),
              UninstallerCLI::kDeleteFailed);
    EXPECT_EQ(_uninstallResult, UninstallerCLI::kDeleteFailed);
    EXPECT_TRUE(exists(root() + "/elsewhere/x"));
    EXPECT_FALSE(exists(root() + "/var/lib/Mine"));
    // The failed path is reported as well, so progress counts paths handled and not paths deleted.
    EXPECT_EQ(sent(kProgress).size(), 2u);
    EXPECT_TRUE(sent(kMarked).empty());
    const auto completions = sent(kCompletion);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(MemberText(completions[0], "tool_hasFailed"), "1");
}

// The service's package put a boot unit in place (enabled where systemd runs): the service's
// uninstall takes the unit and its enable link with it, and nothing then starts a program that
// is gone. Any other product's uninstall leaves them.
TEST_F(UninstallerTest, TheServicesUninstallRemovesItsBootUnit) {
    const std::string units = root() + "/etc/systemd/system";
    const std::string unit = units + "/tarnby-launch.service";
    const std::string link = units + "/multi-user.target.wants/tarnby-launch.service";
    // The ordinary product runs first and must leave the unit and link alone; the service's own
    // identifier must remove both.
    struct Case {
        const char* identifier;
        bool unitGoes;
    } cases[] = {
        {"com.x.app", false},
        {"com.tarnby.service", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        // The unit, the link and the product's file are set up again for each row, because the run
        // before may have removed them.
        writeFile(unit, "[Unit]\n");
        fs::create_directories(fs::path(link).parent_path());
        fs::create_symlink(unit, link);
        writeFile(root() + "/var/lib/P/a", "a");
        _service = std::make_unique<FakeService>();
        serve(details({root() + "/var/lib/P"}));
        EXPECT_EQ(run(std::string("command=uninstall identifier=") + c.identifier + " version=1"),
                  0);
        EXPECT_EQ(exists(unit), !c.unitGoes);
        // symlink_status looks at the link itself. A check that follows the link would report it
        // missing as soon as the unit was gone, and so would not notice a dangling link left
        // behind.
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(link)), !c.unitGoes);
        EXPECT_EQ(sent(kMarked).size(), 1u);
        // The first row leaves its link in place, and create_symlink throws when the name is
        // taken, so it is cleared for the next row.
        fs::remove(link);
    }
}

TEST_F(UninstallerTest, NeverUninstalledNoServiceAndCommands) {
    // The legacy manager stays without a question to the service.
    serve(details({}));
    // googletest allows one capture of a stream at a time, so each capture is read, and thereby
    // ended, before the next one starts.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run("command=uninstall identifier=com.tarnby.application-manager version=9"), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("is set to never uninstall"),
              std::string::npos);
    EXPECT_EQ(_uninstallResult, 0);
    // The skipped uninstall still posts one completion and returns 0, so the caller sees a
    // finished job and not an error.
    EXPECT_EQ(sent(kCompletion).size(), 1u);
    EXPECT_TRUE(ReceivedObjects(*_service, "/tessel/v1/products/query_uninstall_steps").empty());

    testing::internal::CaptureStdout();
    EXPECT_EQ(run("command=list"), 0);
    // The exact text is compared, so the order of the members, the indentation and the final
    // newline are all part of what is checked.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[\n  {\n    \"identifier\" : \"com.x.\\\"q\\\"\",\n    \"version\" : \"1.0\",\n"
              "    \"product_type\" : \"1\"\n  }\n]\n");
    testing::internal::CaptureStdout();
    // An unknown command passes ParseLine, as run expects 0 from it; Run is what refuses it, with
    // -1 and the usage text.
    EXPECT_EQ(run("command=remove"), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("USAGE: "), std::string::npos);

    // With the service down nothing was uninstalled, and the answer says so.
    _service.reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("command=uninstall identifier=com.x.app version=1"), UninstallerCLI::kNoService);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't connect"), std::string::npos);
    EXPECT_EQ(_uninstallResult, UninstallerCLI::kNoService);
}

// The program as the uninstall scripts run it: its exit status tells the outcome.
TEST_F(UninstallerTest, TheProgramExitsNonZeroOnFailure) {
    writeFile(root() + "/var/lib/P/a", "a");
    serve(details({root() + "/var/lib/P"}));
    // Runs the program in a child process and returns its exit status. If execv returns, the child
    // leaves with 127 so that it does not go on running the tests as a second process. A program
    // ended by a signal gives -1. Neither value can pass for the 0 or 1 expected below.
    const auto status = [](const std::vector<std::string>& words) {
        std::vector<const char*> argv{ZTUNINSTALLER_PATH};
        for (const std::string& word : words) {
            argv.push_back(word.c_str());
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execv(argv[0], const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        int wait = 0;
        ::waitpid(child, &wait, 0);
        return WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    };
    EXPECT_EQ(status({"--version"}), 0);
    // The missing version is code 801 inside the program, but the exit status is plain 1. An exit
    // status keeps only the low 8 bits, so 801 itself would arrive as 33. This refused run also
    // leaves the folder for the next one to delete.
    EXPECT_EQ(status({"command=uninstall", "identifier=com.x.p"}), 1);
    EXPECT_EQ(status({"command=uninstall", "identifier=com.x.p", "version=1"}), 0);
    EXPECT_FALSE(exists(root() + "/var/lib/P"));
    EXPECT_EQ(status({"--verbose"}), 1);
}

TEST(UninstallerPaths, OnlyDeepNormalisedPathsInsideTheRoot) {
    const std::string r = root();
    // The check works on the path's text, so none of these need exist. A path must lie at least
    // two levels below the root: /opt is refused and /opt/App.app accepted. The last row adds an x
    // to the root's own name: with a root of /tmp/t it is /tmp/tx/opt/App, which begins with the
    // same text but is a sibling folder, so a plain prefix comparison would wrongly accept it.
    struct Case {
        std::string path;
        bool safe;
    } cases[] = {
        {r + "/opt/App.app", true},        {r + "/var/lib/a/b", true},
        {r + "/opt", false},               {r, false},
        {"/", false},                      {"", false},
        {"opt/App.app", false},            {r + "/opt/./App", false},
        {r + "/opt/../etc/x", false},      {r + "//opt/App", false},
        {r + "/opt/App/", false},          {r + "x/opt/App", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UninstallerCLI::IsSafeDeletePath(c.path), c.safe) << c.path;
    }
}

}  // namespace uninstaller_cli
}  // namespace
