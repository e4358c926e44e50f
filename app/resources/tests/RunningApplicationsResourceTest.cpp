// Which host applications the page sees running, from a child process of the test.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/resources/RunningApplicationsResource.h"
#include "app/resources/tests/ResourceRequests.h"
#include "foundation/JobManager.h"
#include "foundation/Processes.h"
#include "foundation/json/picojson.h"
#include "testing/RunProgram.h"
#include "testing/TestRoot.h"

namespace {

using ZT::eServerRequestGet;
using ZT::RunningApplicationsResource;
using ZT::test::askResource;
using ZT::test::PageReply;
using ZT::test::TestRoot;

const char kConfigSystemPath[] = "/var/opt/Tarnby/Tarnby Service/Configs/HostDetection.cfg";

// Joins the parts without escaping, so type must be plain text and applications a comma-separated
// run of JSON objects; an empty one gives an empty array.
std::string config(const std::string& type, const std::string& applications) {
    return R"({"configurationType": ")" + type + R"(", "applications": [)" + applications + "]}";
}

// The configurationType a file must carry to be used; with another one the built-in configuration
// applies.
const char kType[] = "tarnby.config.tessel.host-detection";
// Each entry tests one rule against a process named Tool.EXE. x.tool matches by its linux name,
// its macos name being ignored; x.both matches by name and by path part and so counts twice;
// x.mac-only has no linux section and matches nothing; the last two would match but carry the
// application's own identifiers, which are left out. That makes 1 + 2 + 0 + 0 + 0 = 3 elements.
const char kApplications[] =
    R"({"applicationIdentifier": "x.tool", "displayName": "",)"
    R"( "macos": {"processName": "NotUsedHere"}, "linux": {"processName": "Tool.EXE"}},)"
    R"({"applicationIdentifier": "x.both", "displayName": "Both",)"
    R"( "linux": {"processName": "Tool.EXE", "processPart": "/Tool.EXE"}},)"
    R"({"applicationIdentifier": "x.mac-only", "macos": {"processName": "Tool.EXE"}},)"
    R"({"applicationIdentifier": "tarnby.products.tessel.service", "displayName": "S",)"
    R"( "linux": {"processName": "Tool.EXE"}},)"
    R"({"applicationIdentifier": "tarnby.products.tessel.app-manager",)"
    R"( "linux": {"processPart": "Tool.EXE"}})";

class RunningApplicationsTest : public ::testing::Test {
  protected:
    // The job manager is shared by the whole process, so it is dropped after each test to start
    // the next one with a new instance.
    void TearDown() override { ZT::JobManager::destroyInstance(); }

    // A copy of sleep named Tool.EXE, running until the test ends.
    void startTool() {
        toolPath = TestRoot::makeFolder("apps") + "/Tool.EXE";
        {
            // The inner block closes the copy before it is run: Linux refuses to execute a file
            // that is still open for writing, and buffered bytes might not be in the file yet.
            std::ifstream in("/bin/sleep", std::ios::binary);
            std::ofstream out(toolPath, std::ios::binary);
            out << in.rdbuf();
        }
        // A file made by ofstream has no execute permission.
        ASSERT_EQ(::chmod(toolPath.c_str(), 0755), 0);
        tool = std::make_unique<ZT::test::ChildProgram>(std::vector<std::string>{toolPath, "600"});
        ASSERT_TRUE(tool->start());
        // The process shows its new name once exec is done (tests running at the same time
        // have their own Tool.EXE, so this one is told by its pid).
        const std::string exe = "/proc/" + std::to_string(tool->pid()) + "/exe";
        // Up to 200 looks with 10 ms between them, about two seconds in all, before the start
        // counts as failed.
        for (int i = 0; i < 200; ++i) {
            char target[4096];
            const ssize_t length = ::readlink(exe.c_str(), target, sizeof target);
            // readlink returns -1 on failure and does not terminate the text, so the length is
            // tested and then used to build the string. Until exec is done the link still names
            // the test's own program.
            if (length > 0 && std::string(target, static_cast<size_t>(length)) == toolPath) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "Tool.EXE did not start";
    }

    // The reply's elements of this test's Tool.EXE as "identifier displayName name" lines (other
    // tests may run a Tool.EXE of their own meanwhile).
    std::vector<std::string> running(const PageReply& reply) {
        std::vector<std::string> lines;
        picojson::value value;
        if (!picojson::parse(value, reply.body).empty()) {
            ADD_FAILURE() << reply.body;
            return lines;
        }
        for (const picojson::value& element :
             value.get("runningApplications").get<picojson::array>()) {
            // picojson holds numbers as double, so the pid is read as one. When no tool was
            // started every element is skipped.
            if (!tool || element.get("pid").get<double>() != tool->pid()) {
                continue;
            }
            EXPECT_EQ(element.get("path").to_str(), toolPath);
            lines.push_back(element.get("identifier").to_str() + " " +
                            element.get("displayName").to_str() + " " +
                            element.get("name").to_str());
        }
        return lines;
    }

    std::string toolPath;
    std::unique_ptr<ZT::test::ChildProgram> tool;
};

TEST_F(RunningApplicationsTest, RunningHostsAreMatchedByNameAndPath) {
    TestRoot::writeSystemFile(kConfigSystemPath, config(kType, kApplications));
    startTool();
    RefPtr<ZT::ServerResourceHandlerBase> resource(new RunningApplicationsResource());
    const PageReply reply = askResource(resource, eServerRequestGet, "/runningapplications");
    EXPECT_EQ(reply.returned, 0);
    ASSERT_TRUE(reply.sent);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.mimeType, "application/json");
    // No display name: the process's without ".exe"; both ways: twice; never the own two.
    EXPECT_EQ(running(reply),
              (std::vector<std::string>{"x.tool Tool Tool.EXE", "x.both Both Tool.EXE",
                                        "x.both Both Tool.EXE"}));
}

TEST_F(RunningApplicationsTest, AnUnusableFileFallsBackToTheBuiltInConfiguration) {
    // The tool runs so that an empty list means something: with kApplications in use it would be
    // matched.
    startTool();
    struct Case {
        const char* what;
        std::string file;  // empty: none
    };
    // The case without a file has to come first, because the later cases leave theirs in place and
    // nothing here removes it.
    const std::vector<Case> cases = {
        {"no file", ""},
        {"wrong configuration type", config("tarnby.config.other", kApplications)},
        {"not JSON", "{\"configurationType\": "},
    };
    // A resource keeps the configuration it has read, so each case makes a new one.
    for (const Case& c : cases) {
        if (!c.file.empty()) {
            TestRoot::writeSystemFile(kConfigSystemPath, c.file);
        }
        // The built-in configuration knows no Linux process, so nothing runs.
        RefPtr<ZT::ServerResourceHandlerBase> resource(new RunningApplicationsResource());
        const PageReply reply = askResource(resource, eServerRequestGet, "/runningapplications");
        ASSERT_TRUE(reply.sent) << c.what;
        EXPECT_EQ(reply.status, 0) << c.what;
        EXPECT_EQ(reply.body, R"({"runningApplications":[]})") << c.what;
    }
}

TEST_F(RunningApplicationsTest, TheConfigurationIsReadOnceAndKept) {
    TestRoot::writeSystemFile(kConfigSystemPath, config(kType, kApplications));
    startTool();
    RefPtr<ZT::ServerResourceHandlerBase> resource(new RunningApplicationsResource());
    ASSERT_EQ(running(askResource(resource, eServerRequestGet, "/runningapplications")).size(), 3u);
    // The new file lists no applications. Reading it again would give 0 lines, so 3 shows that the
    // first configuration is still in use.
    TestRoot::writeSystemFile(kConfigSystemPath, config(kType, ""));
    EXPECT_EQ(running(askResource(resource, eServerRequestGet, "/runningapplications")).size(), 3u);
}

TEST_F(RunningApplicationsTest, AnUnreadableProcessTableIs400WithTheReason) {
    // The constructor takes the function that fills the process table; this one returns an errno
    // value, and the reply becomes a 400. The errno itself does not reach the page.
    RefPtr<ZT::ServerResourceHandlerBase> resource(
        new RunningApplicationsResource([](ZT::Processes&) { return EACCES; }));
    const PageReply reply = askResource(resource, eServerRequestGet, "/runningapplications");
    EXPECT_EQ(reply.returned, 0);
    ASSERT_TRUE(reply.sent);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"reason":"could not loaded processes"})");
}

TEST(RunningApplicationsNames, OwnIdentifiersAndDisplayNames) {
    // The identifier must match exactly: another case in one letter or a trailing space makes it a
    // foreign application.
    for (const auto& row :
         std::vector<std::pair<std::string, bool>>{{"tarnby.products.tessel.app-manager", true},
                                                   {"tarnby.products.tessel.service", true},
                                                   {"Tarnby.products.tessel.service", false},
                                                   {"tarnby.products.tessel.service ", false},
                                                   {"x.tool", false}}) {
        EXPECT_EQ(RunningApplicationsResource::shouldIgnoreApp(row.first), row.second) << row.first;
    }
    // A final .exe is cut off whatever the case of its letters, and only at the end of the name.
    // Tool.EXE gives Tool, .exe alone gives an empty name, and exe or .ex are too short to hold
    // the suffix.
    for (const auto& row :
         std::vector<std::pair<std::string, std::string>>{{"Tool.EXE", "Tool"},
                                                          {"Render.exe", "Render"},
                                                          {"a.Exe", "a"},
                                                          {"exe", "exe"},
                                                          {".ex", ".ex"},
                                                          {".exe", ""},
                                                          {"Tool.exe.bak", "Tool.exe.bak"}}) {
        ZT::ProcessInfo process(1, 0, row.first, "");
        EXPECT_EQ(process.GetDisplayName(), row.second) << row.first;
    }
}

}  // namespace
