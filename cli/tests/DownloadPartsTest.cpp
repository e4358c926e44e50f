/*
 * Tests the pieces of the package download one at a time: package names, the progress bar, the
 * activity task, the event callback and the move of finished files. Events are passed straight to
 * the callback with a context made by the test, whose fields then show what the callback decided.
 * The move tests work on real folders under the test root and compare the messages, the result and
 * the file contents.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "cli/Command.h"
#include "cli/PackageDownloadCommand.h"
#include "cli/PackageNameHelper.h"
#include "cli/ProgressBar.h"
#include "cli/TesselActivityTask.h"
#include "foundation/json/Serializable.h"
#include "testing/TestRoot.h"

namespace {
namespace download_parts_test {

using qv1::PackageDownloadCommand;

// A brace may be missing on either side, yet two opening braces are refused. The hexadecimal
// digits may be in either case, and the last group needs all twelve of them.
TEST(PackageNameHelperTest, GuidsAndFriendlyNames) {
    const struct {
        std::string text;
        bool guid;
    } cases[] = {
        {"0123abcd-4567-89ab-cdef-0123456789AB", true},
        {"{0123abcd-4567-89ab-cdef-0123456789AB}", true},
        {"{0123abcd-4567-89ab-cdef-0123456789AB", true},
        {"0123abcd-4567-89ab-cdef-0123456789AB}", true},
        {"0123abcd-4567-89ab-cdef-0123456789A", false},
        {"0123abcd-4567-89ab-cdef-0123456789AG", false},
        {"", false},
        {"{{0123abcd-4567-89ab-cdef-0123456789AB}", false},
        // Far beyond any GUID: refused before the matcher could exhaust the stack.
        {std::string(200000, 'a'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qv1::PackageNameHelper::isValidGUID(c.text), c.guid) << c.text.substr(0, 40);
    }
    // Known short names are translated; other text, such as "Vexa", comes back unchanged.
    EXPECT_EQ(qv1::PackageNameHelper::convertFriendlyNameToIdentifier("vk"),
              "net.veltro.vexa-installer");
    EXPECT_EQ(qv1::PackageNameHelper::convertFriendlyNameToIdentifier("lm"),
              "com.lumbra3d.lumbra-installer");
    EXPECT_EQ(qv1::PackageNameHelper::convertFriendlyNameToIdentifier("Vexa"), "Vexa");
}

// The bar is 80 places wide. At 0.5 it holds 40 '=' signs, the arrow and 39 blanks; at 1.0 the
// signs fill it and the arrow goes. Values outside 0 to 1 are drawn as the nearest end, and a
// value that is not a number is drawn as 0.
TEST(ProgressBarTest, DrawsTicksAndClampsFractions) {
    const struct {
        double fraction;
        size_t fill;
        bool arrow;
        const char* percent;
    } cases[] = {
        {0.5, 40, true, "] 50% "},
        {0.0, 0, true, "] 0% "},
        {1.0, 80, false, "] 100% "},
        {1.7, 80, false, "] 100% "},
        {-3.0, 0, true, "] 0% "},
        {std::nan(""), 0, true, "] 0% "},
        {std::numeric_limits<double>::infinity(), 80, false, "] 100% "},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        qv1::ProgressBar bar(out);
        bar.setFraction(c.fraction);
        bar.display();
        const std::string text = out.str();
        // The arrow uses one of the 80 places, so the blanks are one fewer when it is shown.
        const std::string expected = "[" + std::string(c.fill, '=') + (c.arrow ? ">" : "") +
                                     std::string(80 - c.fill - (c.arrow ? 1 : 0), ' ') + c.percent;
        EXPECT_EQ(text.substr(0, expected.size()), expected) << c.fraction;
        // A carriage return without a line feed lets the next drawing overwrite this one.
        EXPECT_EQ(text.back(), '\r');
    }
}

// Numbers for whole-number fields are cut, not rounded: 2.9 is read as 2 and 7.8 as 7. Members
// that are absent keep their defaults, here 3 for requestTypeId and 1.0 for total.
TEST(TesselActivityTaskTest, ReadsWhatIsPresentAndRefusesAContextThatIsNoObject) {
    TesselActivityTask task;
    ASSERT_TRUE(task.initWithJson(
        R"({"context":{"identifier":"net.x","workItemIdx":2.9},"eventStreamRequestId":7.8,)"
        R"("percentComplete":0.25,"type":5,"currentStage":"download"})"));
    EXPECT_EQ(task.context.identifier, "net.x");
    EXPECT_EQ(task.context.workItemIdx, 2);
    EXPECT_EQ(task.context.requestTypeId, 3);
    EXPECT_EQ(task.eventStreamRequestId, 7);
    EXPECT_EQ(task.percentComplete, 0.25);
    EXPECT_EQ(task.type, "");  // a number where a text belongs leaves the field alone
    EXPECT_EQ(task.currentStage, "download");
    EXPECT_EQ(task.total, 1.0);
    // A "context" of the wrong kind fails the whole read, whereas a wrong kind in a simple field
    // such as "type" is passed over.
    EXPECT_FALSE(TesselActivityTask().initWithJson(R"({"context":[1]})"));

    const std::string text = task.toJson();
    // The order of members is checked by position, so the text must list them alphabetically.
    EXPECT_LT(text.find("\"context\""), text.find("\"currentStage\""));
    EXPECT_LT(text.find("\"taskId\""), text.find("\"type\""));
}

// The wait may end only through an event that belongs to this context, which is told by
// eventStreamRequestId being equal to connectionId.
TEST(DownloadEventsTest, OnlyThisRegistrationsActivityEndsTheWait) {
    PackageDownloadCommand::DownloadEventContext context;
    context.connectionId = 5;
    context.showProgress = false;
    const auto send = [&](const std::string& name, const std::string& payload) {
        PackageDownloadCommand::onServerEventReceived(name.c_str(), payload.c_str(),
                                                      payload.size(), &context);
    };
    // None of these five may end the wait: two carry another number, one has a context that cannot
    // be read, one is no JSON, and the last reports a completed activity, which is not yet the
    // completed download.
    send("tessel.activity.error", R"({"task":{"eventStreamRequestId":6}})");
    send("tessel.activity.aborted", R"({"task":{"eventStreamRequestId":6}})");
    send("tessel.activity.error", R"({"task":{"context":"x","eventStreamRequestId":5}})");
    send("tessel.activity.progress", "not json");
    send("tessel.activity.completed", R"({"task":{"eventStreamRequestId":5}})");
    EXPECT_FALSE(context.done);
    // The same event with the matching number does end it, as an error and not as a cancellation.
    send("tessel.activity.error", R"({"task":{"eventStreamRequestId":5}})");
    EXPECT_TRUE(context.done);
    EXPECT_EQ(context.error, "general error");
    EXPECT_FALSE(context.cancelled);

    // The completion event carries no request number, so this context needs no connectionId.
    PackageDownloadCommand::DownloadEventContext completed;
    const std::string payload = R"({"downloadPath":"/var/x"})";
    // The length 10 hands over just {"download, which is no valid JSON; the callback has to go by
    // the length and not by the terminating zero.
    PackageDownloadCommand::onServerEventReceived("tessel.deploy.download_only.complete",
                                                  payload.c_str(), 10, &completed);
    EXPECT_TRUE(completed.done);  // a payload cut short still ends the wait
    EXPECT_EQ(completed.downloadPath, "");
}

// The bar gets a line of its own: nothing is drawn before the "Downloading: " line stands, nor
// when standard output is no terminal.
TEST(DownloadEventsTest, TheBarIsDrawnOnlyOnATerminalAfterTheHeader) {
    // Belongs to connection 5 and is half done, so the two flags of the context alone decide
    // whether a bar appears.
    const std::string progress =
        R"({"task":{"eventStreamRequestId":5,"percentComplete":0.5}})";
    const struct {
        bool terminal;
        bool headerShown;
        bool drawn;
    } cases[] = {{true, false, false}, {false, true, false}, {true, true, true}};
    for (const auto& c : cases) {
        PackageDownloadCommand::DownloadEventContext context;
        context.connectionId = 5;
        context.terminal = c.terminal;
        context.headerShown = c.headerShown;
        PackageDownloadCommand::onServerEventReceived("tessel.activity.progress", progress.c_str(),
                                                      progress.size(), &context);
        // The bar is created on its first drawing, so its existence shows that something was
        // drawn. barLineOpen must agree with it.
        EXPECT_EQ(static_cast<bool>(context.progressBar), c.drawn)
            << c.terminal << c.headerShown;
        EXPECT_EQ(context.barLineOpen, c.drawn);
    }
}

// One staging folder, the files already in the target, and what the move must return, print and
// carry over.
struct MoveCase {
    const char* name;
    std::vector<std::string> files;  // in the staging folder; "name/" is a folder, "name@" a link
    std::vector<std::string> existing;  // already in the target
    int result;
    std::string err;
    std::vector<std::string> moved;
};

// A file that already exists is skipped with a message and still counts as success, but a folder,
// a link or an empty staging folder gives 1.
TEST(MoveContentTest, MovesRegularFilesAndNeverReplaces) {
    const MoveCase cases[] = {
        {"files", {"a.zip", "b"}, {}, 0, "", {"a.zip", "b"}},
        {"existing file", {"a.zip"}, {"a.zip"}, 0, "skipping file since it already exists: a.zip\n",
         {}},
        {"folder", {"sub/"}, {}, 1, "error writing file: sub\n", {}},
        {"link", {"l@"}, {}, 1, "error writing file: l\n", {}},
        {"empty", {}, {}, 1, "content was not downloaded\n", {}},
    };
    int round = 0;
    for (const MoveCase& c : cases) {
        const std::string source = ZT::test::TestRoot::makeFolder("src" + std::to_string(round));
        // The number rises only here, so both folders of a case share it and no case sees the
        // files of another.
        const std::string target = ZT::test::TestRoot::makeFolder("dst" + std::to_string(round++));
        for (const std::string& file : c.files) {
            // Drops the marker at the end of the name, so this path is right for folders and
            // links; the branch for plain files builds its own from the whole name.
            const std::string path = source + "/" + file.substr(0, file.size() - 1);
            if (file.back() == '/') {
                ::mkdir(path.c_str(), 0755);
            } else if (file.back() == '@') {
                ASSERT_EQ(::symlink("/etc/hostname", path.c_str()), 0);
            } else {
                // The temporary stream closes at the end of the statement, so the content is on
                // disk before the move starts. "new" and "old" tell later which file survived.
                std::ofstream(source + "/" + file) << "new";
            }
        }
        for (const std::string& file : c.existing) {
            std::ofstream(target + "/" + file) << "old";
        }
        qv1::CommonRuntimeOptions options;
        std::ostringstream out;
        // Sends the normal output into a string, so that the "transferred" lines can be checked.
        options.outputStream = &out;
        SerializableJsonObject report;
        // Capturing starts after the set-up and ends right after the call, so the text compared is
        // that of the move alone.
        testing::internal::CaptureStderr();
        const int result =
            PackageDownloadCommand::moveContentFromPath(source, target, report, false, options);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        for (const std::string& file : c.moved) {
            std::ifstream moved(target + "/" + file);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "new") << c.name;
            EXPECT_NE(out.str().find("transferred '" + file + "'"), std::string::npos) << c.name;
        }
        // The file in the target must still hold its old content after the skip.
        for (const std::string& file : c.existing) {
            std::ifstream kept(target + "/" + file);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old") << c.name;
        }
    }
    qv1::CommonRuntimeOptions options;
    SerializableJsonObject report;
    // A staging folder that does not exist is a failure as well.
    EXPECT_EQ(PackageDownloadCommand::moveContentFromPath(ZT::test::TestRoot::path() + "/none", ".",
                                                          report, false, options),
              1);
}

}  // namespace download_parts_test
}  // namespace
