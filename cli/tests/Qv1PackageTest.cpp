// The package module, qv1 run as a process against a fake service and event stream in the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/json/picojson.h"
#include "testing/FakeEventStream.h"
#include "testing/FakeService.h"
#include "cli/tests/Qv1Run.h"
#include "testing/Eventually.h"
#include "testing/RunProgram.h"
#include "testing/TestRoot.h"

namespace {
namespace qv1_package_test {

using ZT::test::CannedReply;
using ZT::test::ChildProgram;
using ZT::test::FakeEventStream;
using ZT::test::FakeService;
using ZT::test::ProgramResult;
using qv1test::describe;
using qv1test::join;
using qv1test::qv1;

// The reply to the handshake, registered with every service these tests build.
const char kHandshake[] = R"({"tessel.api.version":"2.0","tessel.session":"tok"})";
// A successful query prints this body unchanged with a newline added, so the tests compare
// standard output with this very text.
const char kManifest[] = R"({"releases":[{"version":"2.1"}]})";
// Braces and mixed-case digits are deliberate input: the id has to reach the service, and the
// error messages, exactly as typed.
const char kGuid[] = "{0123abcd-4567-89ab-cdef-0123456789AB}";

// The temporary stream is closed when the statement ends, so the text is on disk before a child
// process or a later check looks at the file.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Reads through stream buffer iterators, which keep white space and line ends. A file that cannot
// be opened gives an empty string, the same as an empty file, so use exists() where the difference
// matters.
std::string readFile(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool exists(const std::string& path) {
    // Asks about the name itself: lstat does not follow a symbolic link, so a dangling link counts
    // as existing. Any error from the call counts as absent.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Plays both sides a qv1 process talks to. The service answers requests with canned replies and
// records them, the stream pushes events, and a test reads the recorded download request to learn
// which id its events must carry.
class Qv1PackageTest : public ::testing::Test {
  protected:
    // Status 0 stands for success and sends the manifest; any other status is sent with an error
    // body in its place. Handshake and download succeed either way. The cancel path has no reply
    // here, so a test that needs one adds it. The stream is attached before the service starts, so
    // a child cannot connect too early to find it.
    void start(int16_t manifestStatus = 0) {
        _service = std::make_unique<FakeService>(std::vector<CannedReply>{
            {"/tessel/v1/handshake", ZT::eServerRequestPost, 0, kHandshake},
            {"/tessel/v1/products/releaseManifest", ZT::eServerRequestPost, manifestStatus,
             manifestStatus == 0 ? kManifest : R"({"message":"unknown"})"},
            {"/tessel/v1/products/download", ZT::eServerRequestPost, 0, R"({"taskId":12})"},
        });
        _stream = std::make_unique<FakeEventStream>(*_service);
        ASSERT_TRUE(_service->start());
    }

    // Returns the parsed bodies of the requests to one path, in the order the service lists them.
    // The list covers the service's whole life, so a test with several runs compares sizes before
    // and after. A body that does not parse still gets an entry, which keeps the size equal to the
    // number of requests.
    std::vector<picojson::value> sent(const std::string& path) {
        std::vector<picojson::value> out;
        for (const auto& r : _service->received()) {
            if (r.path == path) {
                picojson::value content;
                picojson::parse(content, r.content);
                out.push_back(content);
            }
        }
        return out;
    }

    // Waits for the download request and answers the tap's registration id it carried.
    int64_t waitForDownloadRequest() {
        // The steady clock keeps the 60 second limit independent of changes to the system time.
        // When it runs out the result is 0, so callers must assert that the id is above 0 before
        // they use it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto requests = sent("/tessel/v1/products/download");
            if (!requests.empty()) {
                // Takes the first request the service ever got, so this suits a test with a single
                // download; tests that loop over downloads look at the newest request instead.
                // JSON numbers are doubles in picojson, hence the cast.
                return static_cast<int64_t>(requests[0].get("eventStreamRequestId").get<double>());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    // The extra text is spliced in right after the id, inside the "task" object, so it must be
    // empty or begin with a comma. For id 5 and ,"percentComplete":0.5 the result is
    // {"task":{"eventStreamRequestId":5,"percentComplete":0.5}}.
    static std::string taskEvent(int64_t id, const std::string& extra = "") {
        return R"({"task":{"eventStreamRequestId":)" + std::to_string(id) + extra + "}}";
    }

    // A staging folder under the root holding the given files ("name/" makes a folder).
    static std::string staging(const std::vector<std::string>& names) {
        // Static, so each call in this process gets a new folder name (staging0, staging1 and so
        // on) and files left behind by one download cannot show up in the next.
        static int count = 0;
        const std::string folder = ZT::test::TestRoot::makeFolder("staging" + std::to_string(count++));
        for (const std::string& name : names) {
            // Looks at the last character, so a name must not be empty.
            if (name.back() == '/') {
                ::mkdir((folder + "/" + name).c_str(), 0755);
            } else {
                // The content depends on the name, which lets a test recognise a moved file and
                // work out its size: "content of " is 11 bytes, and the name is added to that.
                writeFile(folder + "/" + name, "content of " + name);
            }
        }
        return folder;
    }

    std::unique_ptr<FakeService> _service;
    // Declared after the service it is built on, so when a test leaves both in place the stream is
    // destroyed first.
    std::unique_ptr<FakeEventStream> _stream;
};

// One query with its expected result. In the first test an empty request list means that the
// command must be turned down without asking the service for a manifest.
struct QueryCase {
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err;
    std::vector<std::pair<std::string, std::string>> request;  // members of the request sent
};

// Friendly names are matched by case: "vexa" and "vk" become the full identifier, while "Vexa" is
// sent on as typed. Text in the form of a release id goes into packageUUID instead of identifier.
// Without -v and -p the request carries "*" and an empty platform.
TEST_F(Qv1PackageTest, QueryByFriendlyNameIdentifierOrReleaseId) {
    start();
    const QueryCase cases[] = {
        {{"package", "query", "vexa"}, 0, std::string(kManifest) + "\n", "",
         {{"identifier", "net.veltro.vexa-installer"}, {"version", "*"}, {"platform", ""}}},
        {{"package", "query", "vk", "-v", ">=2.0", "-p", "linux"}, 0, std::string(kManifest) + "\n",
         "", {{"identifier", "net.veltro.vexa-installer"}, {"version", ">=2.0"}, {"platform", "linux"}}},
        {{"package", "query", "Vexa"}, 0, std::string(kManifest) + "\n", "",
         {{"identifier", "Vexa"}}},
        {{"package", "query", kGuid}, 0, std::string(kManifest) + "\n", "",
         {{"packageUUID", kGuid}}},
        // One hexadecimal digit short: a product identifier.
        {{"package", "query", "0123abcd-4567-89ab-cdef-0123456789A"}, 0,
         std::string(kManifest) + "\n", "", {{"identifier", "0123abcd-4567-89ab-cdef-0123456789A"}}},
        {{"package", "query"}, 1, "", "Missing product or release-uuid for query\n", {}},
        {{"package", "list", "anything"}, 1, "",
         "package list is not available; run \"qv1 package query <name>\" for the releases of a "
         "package.\n",
         {}},
    };
    // One service runs through all cases and its record only grows, so this counts the manifest
    // requests expected so far.
    size_t requests = 0;
    for (const QueryCase& c : cases) {
        const ProgramResult r = ZT::test::RunProgram(qv1(c.words));
        EXPECT_TRUE(r.exited(c.status)) << c.words.back() << "\n" << describe(r);
        EXPECT_EQ(r.out, c.out) << c.words.back();
        EXPECT_EQ(r.err, c.err) << c.words.back();
        const auto all = sent("/tessel/v1/products/releaseManifest");
        if (c.request.empty()) {
            // The command was refused, so the count must not have moved.
            EXPECT_EQ(all.size(), requests) << c.words.back();
            continue;
        }
        // Exactly one new request per accepted query. This is an ASSERT because the loop below
        // reads the last element, which an empty list does not have.
        ASSERT_EQ(all.size(), ++requests) << c.words.back();
        for (const auto& member : c.request) {
            // Only the members a case lists are compared; others in the request are ignored.
            EXPECT_EQ(all.back().get(member.first).to_str(), member.second) << member.first;
        }
    }
}

TEST_F(Qv1PackageTest, FailedQueriesNameWhatWasAsked) {
    // Every manifest request is answered with 500, which the command turns into exit status 110.
    // The message must repeat the resolved identifier or the id as typed, and mentions a platform
    // only when one was given.
    start(500);
    const QueryCase cases[] = {
        {{"package", "query", "vexa"}, 110, "",
         "package-query: could not find 'net.veltro.vexa-installer' with version-criteria='*'\n",
         {}},
        {{"package", "query", "vexa", "-p", "linux"}, 110, "",
         "package-query: could not find 'net.veltro.vexa-installer' with version-criteria='*' "
         "for platform=linux\n",
         {}},
        {{"package", "query", kGuid}, 110, "",
         std::string("package-query: could not find '") + kGuid +
             "' with version-criteria='*'\n",
         {}},
    };
    for (const QueryCase& c : cases) {
        const ProgramResult r = ZT::test::RunProgram(qv1(c.words));
        EXPECT_TRUE(r.exited(c.status)) << c.words.back() << "\n" << describe(r);
        EXPECT_EQ(r.err, c.err) << c.words.back();
    }
    // With the service gone the command fails while connecting, before it can ask for a product,
    // so the message names no package and the exit status is 255.
    _service.reset();
    const ProgramResult r = ZT::test::RunProgram(qv1({"package", "query", "vexa"}));
    EXPECT_TRUE(r.exited(255)) << describe(r);
    EXPECT_EQ(r.err, "Could not connect to the service\n");
}

// What the service answered decides the cause line under the fixed "could not find" line.
TEST_F(Qv1PackageTest, FailedQueriesSayWhy) {
    const std::string notFound = "package-query: could not find 'net.veltro.vexa-installer' "
                                 "with version-criteria='*'\n";
    // Each case brings its own status and body. The two with status 0 cover a call that succeeds
    // but brings no manifest: an empty body and one of white space only count the same, giving
    // exit status 254 and no cause line, as there is nothing to explain it with.
    const struct {
        const char* name;
        int16_t status;
        std::string body;
        int exit;
        std::string err;
    } cases[] = {
        {"signed out", 400,
         R"({"errorDomain":"user","identifier":"user.notfound","overview":"User has not logged in"})",
         10, notFound + "Cause: no user is signed in (sign in with \"qv1 user login\")\n"},
        {"stand-in stopped", 400, "Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused",
         10, notFound + "Cause: the Veltro web services cannot be reached: Failed to connect to "
                        "127.0.0.1 port 9 after 0 ms: Connection refused\n"},
        {"stand-in frozen", 400, "Operation timed out after 30001 milliseconds with 0 bytes received",
         10, notFound + "Cause: the Veltro web services did not answer in time: Operation timed "
                        "out after 30001 milliseconds with 0 bytes received\n"},
        {"unknown product", 400,
         R"({"errorDomain":"releases","identifier":"product.not-found","details":"x"})", 10,
         notFound + "Cause: no such product or release\n"},
        {"no body", 0, "", 254, notFound},
        {"blank body", 0, " \n", 254, notFound},
    };
    for (const auto& c : cases) {
        // The reply differs per case, so each round builds its own service in place of the one
        // from start(). A query needs no event stream, so none is made.
        _service = std::make_unique<FakeService>(std::vector<CannedReply>{
            {"/tessel/v1/handshake", ZT::eServerRequestPost, 0, kHandshake},
            {"/tessel/v1/products/releaseManifest", ZT::eServerRequestPost, c.status, c.body},
        });
        ASSERT_TRUE(_service->start());
        const ProgramResult r = ZT::test::RunProgram(qv1({"package", "query", "vexa"}));
        EXPECT_TRUE(r.exited(c.exit)) << c.name << "\n" << describe(r);
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // Ends this service before the next round. Without it the assignment above would construct
        // the new service while the old one was still running.
        _service.reset();
    }
}

// A query whose answer is slow (the service waiting on a frozen web service) says so meanwhile.
TEST_F(Qv1PackageTest, ASlowAnswerIsAnnouncedWhileItIsAwaited) {
    start();
    // Set before the child starts, so the answer cannot slip through before the hold is in place.
    _service->holdReplies("/tessel/v1/products/releaseManifest", true);
    // A ChildProgram is used because the test has to act while qv1 is still running; RunProgram
    // returns only with the finished result.
    ChildProgram child(qv1({"package", "query", "vexa"}));
    ASSERT_TRUE(child.start());
    EXPECT_TRUE(child.waitForOutput("Still waiting for the Veltro service to answer", 60000))
        << child.err();
    // The answer is let go only after the notice was seen, which proves that the notice came
    // during the wait and not along with the result.
    _service->holdReplies("/tessel/v1/products/releaseManifest", false);
    _service->releaseHeld();
    const ProgramResult r = child.wait();
    EXPECT_TRUE(r.exited(0)) << describe(r);
    // An exact match, so the waiting notice must stay out of standard output, where a script would
    // read the manifest.
    EXPECT_EQ(r.out, std::string(kManifest) + "\n");
}

// Follows one download through: the request, progress events, the completion event with the
// staging folder, and the move into the working folder. Events for other tasks are mixed in to
// show that only the child's own id counts.
TEST_F(Qv1PackageTest, DownloadDrawsProgressAndMovesTheFilesIntoTheWorkingFolder) {
    start();
    ChildProgram::Options options;
    options.workingDirectory = ZT::test::TestRoot::makeFolder("work");
    // Put in place before the child starts, so the download meets a file of the same name that it
    // must not overwrite.
    writeFile(options.workingDirectory + "/kept.txt", "mine");
    ChildProgram child(qv1({"package", "download", "vexa"}), options);
    ASSERT_TRUE(child.start());
    const int64_t id = waitForDownloadRequest();
    ASSERT_GT(id, 0) << child.err();
    const auto request = sent("/tessel/v1/products/download")[0];
    EXPECT_EQ(request.get("package_identifier").to_str(), "net.veltro.vexa-installer");
    EXPECT_EQ(request.get("version_criteria").to_str(), "*");
    EXPECT_EQ(request.get("deployment_type").to_str(), "download");
    // Events are sent only once this line is out, so they reach a child that has already announced
    // its download.
    ASSERT_TRUE(child.waitForOutput("Downloading: net.veltro.vexa-installer\n"));

    // Standard output is a pipe here: no bar is drawn into it.
    _stream->sendEvent("tessel.activity.progress", taskEvent(id, R"(,"percentComplete":0.5)"));
    // Another task's failure, and a progress beyond the end, change nothing here.
    _stream->sendEvent("tessel.activity.error", taskEvent(id + 1));
    _stream->sendEvent("tessel.activity.progress", taskEvent(id, R"(,"percentComplete":7.5)"));
    // Covers a name with an extension, one without, and one that is already taken in the working
    // folder.
    const std::string folder = staging({"a.zip", "notes", "kept.txt"});
    // The completion event names the staging folder and the task id 12 from the canned download
    // reply, not the registration id the progress events carry. The path is inserted into the JSON
    // unescaped, so it must hold no quotes or backslashes.
    _stream->sendEvent("tessel.deploy.download_only.complete",
                       R"({"downloadPath":")" + folder + R"(","taskId":12})");

    const ProgramResult r = child.wait();
    EXPECT_TRUE(r.exited(0)) << describe(r);
    // Looks for the two traces a drawn bar would leave: a percentage followed by a space, and the
    // carriage return that redraws a line.
    EXPECT_EQ(r.out.find("% "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("transferred 'a.zip' to '.' size: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("transferred 'notes' to '.' size: "), std::string::npos) << r.out;
    // A skipped file is reported on standard error but is no failure; the exit status above is
    // still 0.
    EXPECT_EQ(r.err, "skipping file since it already exists: kept.txt\n");
    EXPECT_EQ(readFile(options.workingDirectory + "/a.zip"), "content of a.zip");
    EXPECT_EQ(readFile(options.workingDirectory + "/kept.txt"), "mine");
    // The file was moved, not copied, so it is gone from staging, while the skipped one is still
    // there and nothing is lost.
    EXPECT_FALSE(exists(folder + "/a.zip"));
    EXPECT_TRUE(exists(folder + "/kept.txt"));
}

// The first round moves a single file and checks the JSON report. The second adds a folder to the
// staging area, which the command does not move: it names the folder on standard error and exits
// with 1.
TEST_F(Qv1PackageTest, DownloadReportsAsJsonAndFailsOnWhatItCannotMove) {
    start();
    for (const bool withFolder : {false, true}) {
        ChildProgram::Options options;
        options.workingDirectory = ZT::test::TestRoot::makeFolder(withFolder ? "w2" : "w1");
        ChildProgram child(qv1({"-j", "package", "download", "-q", "vexa"}), options);
        ASSERT_TRUE(child.start());
        const auto before = sent("/tessel/v1/products/download").size();
        int64_t id = 0;
        for (int i = 0; i < 6000 && id == 0; ++i) {
            const auto all = sent("/tessel/v1/products/download");
            if (all.size() > before || (!withFolder && !all.empty())) {
                id = static_cast<int64_t>(all.back().get("eventStreamRequestId").get<double>());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(id, 0);
        const std::string folder =
            staging(withFolder ? std::vector<std::string>{"sub/", "c.bin"} : std::vector<std::string>{"c.bin"});
        // Carries no task id this time; the folder alone is enough for the child to finish.
        _stream->sendEvent("tessel.deploy.download_only.complete",
                           R"({"downloadPath":")" + folder + R"("})");
        const ProgramResult r = child.wait();
        if (withFolder) {
            EXPECT_TRUE(r.exited(1)) << describe(r);
            EXPECT_EQ(r.err, "error writing file: sub\n");
        } else {
            EXPECT_TRUE(r.exited(0)) << describe(r);
            EXPECT_EQ(r.err, "");
        }
        picojson::value report;
        // Parsed only in the round without a folder, since the condition stops at withFolder
        // otherwise. An empty string from picojson::parse means success.
        ASSERT_TRUE(withFolder || picojson::parse(report, r.out).empty()) << r.out;
        if (!withFolder) {
            EXPECT_EQ(report.get("numFiles").get<double>(), 1.0);
            EXPECT_EQ(report.get("files").get(0).get("filename").to_str(), "c.bin");
            EXPECT_EQ(report.get("files").get(0).get("extension").to_str(), "bin");
            // The staged text is "content of c.bin": 11 bytes plus 5 for the name makes 16.
            EXPECT_EQ(report.get("files").get(0).get("sizeInBytes").get<double>(), 16.0);
            EXPECT_EQ(report.get("targetFolder").to_str(), ".");
        }
        // Holds in both rounds: the folder that could not be moved does not keep the file beside
        // it from arriving.
        EXPECT_TRUE(exists(options.workingDirectory + "/c.bin"));
    }
}

// The cause comes from the wording of the error, not from its type: two httpFailure records give
// different causes because their reasons differ. The wording may be the "context" itself or a
// "reason" within it. An unrecognised text such as "checksum mismatch" adds no cause line, and the
// general error line appears in every case.
TEST_F(Qv1PackageTest, ADownloadThatFailedSaysWhyWhenItsErrorTells) {
    start();
    const struct {
        const char* error;
        std::string cause;
    } cases[] = {
        {R"({"domain":"download","type":"write","context":"writing /d/a.zip: No space left on device"})",
         "Cause: the disk is full\n"},
        {R"({"domain":"download","type":"http","context":"Operation timed out after 60000 ms"})",
         "Cause: the Veltro web services did not answer in time\n"},
        // The service's record of a payload download that got no complete answer.
        {R"({"domain":"tessel.manifest.download","type":"httpFailure","context":{"url":)"
         R"("https://h/p.zip","httpRc":500,"reason":"Operation too slow. Less than 1 )"
         R"(bytes/sec transferred the last 60 seconds"}})",
         "Cause: the Veltro web services did not answer in time\n"},
        {R"({"domain":"tessel.manifest.download","type":"httpFailure","context":{"url":)"
         R"("https://h/p.zip","httpRc":500,"reason":"writing /d/p.zip: No space left on device"}})",
         "Cause: the disk is full\n"},
        {R"({"domain":"download","type":"other","context":"checksum mismatch"})", ""},
    };
    for (const auto& c : cases) {
        // Counted before the child starts, so a larger count can only come from this child's
        // request.
        const size_t before = sent("/tessel/v1/products/download").size();
        ChildProgram child(qv1({"package", "download", "vexa"}));
        ASSERT_TRUE(child.start());
        int64_t id = 0;
        // At most 6000 rounds with a 10 ms pause, about a minute. If no request arrives the id
        // stays 0 and the assertion below ends the test.
        for (int i = 0; i < 6000 && id == 0; ++i) {
            const auto all = sent("/tessel/v1/products/download");
            if (all.size() > before) {
                id = static_cast<int64_t>(all.back().get("eventStreamRequestId").get<double>());
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ASSERT_GT(id, 0);
        ASSERT_TRUE(child.waitForOutput("Downloading: net.veltro.vexa-installer\n"));
        // Built by hand because taskEvent puts its extra text inside "task", while "error" has to
        // stand beside it. The error is inserted without quotes, as it is a JSON object already.
        _stream->sendEvent("tessel.activity.error",
                           R"({"task":{"eventStreamRequestId":)" + std::to_string(id) +
                               R"(},"error":)" + c.error + "}");
        const ProgramResult r = child.wait();
        EXPECT_TRUE(r.exited(1)) << describe(r);
        EXPECT_EQ(r.err,
                  "error downloading: 'net.veltro.vexa-installer' reason:general error\n" + c.cause)
            << c.error;
    }
}

// No completion or error event is ever sent here, so the child can only end by noticing that its
// registration is gone. Without that it would wait for good.
TEST_F(Qv1PackageTest, DownloadEndsWhenTheServiceForgetsTheTap) {
    start();
    ChildProgram child(qv1({"package", "download", "vexa"}));
    ASSERT_TRUE(child.start());
    ASSERT_GT(waitForDownloadRequest(), 0);
    // Called once the request has been seen, so there is a registration to forget.
    _stream->forgetAll();
    const ProgramResult r = child.wait();
    EXPECT_TRUE(r.exited(1)) << describe(r);
    EXPECT_NE(r.err.find("lost the connection to the service"), std::string::npos) << r.err;
}

// Ctrl-C, a kill or a closed terminal while the service downloads: the task is cancelled, not left
// to finish.
TEST_F(Qv1PackageTest, AnInterruptedDownloadCancelsItsTask) {
    start();
    // start() registers no reply for cancelling, so it is added here before any child can ask for
    // it.
    _service->addReply({"/tessel/v1/products/cancel", ZT::eServerRequestPost, 0, "{}"});
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // All three rounds share one service, so requests are counted relative to this round.
        const size_t before = sent("/tessel/v1/products/download").size();
        ChildProgram child(qv1({"package", "download", "vexa"}));
        ASSERT_TRUE(child.start());
        ASSERT_TRUE(ZT::test::Eventually(
            [&] { return sent("/tessel/v1/products/download").size() > before; }));
        // The cancel request has to name the task, which the child learns from the download reply.
        // The signal is therefore held back until the request was seen and this line was printed.
        ASSERT_TRUE(child.waitForOutput("Downloading: ")) << child.err();
        const size_t cancelsBefore = sent("/tessel/v1/products/cancel").size();
        ASSERT_TRUE(child.signal(signal));
        const ProgramResult r = child.wait();
        // Signal 0 means the process ended by itself rather than being killed. It has to catch the
        // signal to have time for the cancel request, and must still report failure through its
        // exit status.
        EXPECT_EQ(r.signal, 0) << ::strsignal(signal) << "\n" << describe(r);
        EXPECT_NE(r.exitStatus, 0) << ::strsignal(signal);
        EXPECT_NE(r.err.find("download was cancelled"), std::string::npos) << r.err;
        const auto cancels = sent("/tessel/v1/products/cancel");
        // Exactly one cancel per interruption. It is an ASSERT because the check below reads the
        // last entry.
        ASSERT_EQ(cancels.size(), cancelsBefore + 1) << ::strsignal(signal);
        // The 12 is the taskId from the canned download reply; picojson writes a whole number
        // without a decimal part.
        EXPECT_EQ(cancels.back().get("taskIds").serialize(), "[12]");
    }
}

// None of these runs gets as far as waiting for events, so each ends by itself and RunProgram is
// enough.
TEST_F(Qv1PackageTest, DownloadFailuresBeforeTheWait) {
    start();
    ProgramResult r = ZT::test::RunProgram(qv1({"package", "download"}));
    EXPECT_TRUE(r.exited(1)) << describe(r);
    EXPECT_EQ(r.err, "Missing product or release-uuid for query\n");
    // With the same canned replies that let a download by name go ahead, one by release id ends in
    // the query's "could not find" message and exit status 255.
    r = ZT::test::RunProgram(qv1({"package", "download", kGuid}));
    EXPECT_TRUE(r.exited(255)) << describe(r);
    EXPECT_EQ(r.err, std::string("package-query: could not find '") + kGuid +
                         "' with version-criteria='*'\n");
    // Without a service, download has its own wording and adds a cause line, while a query in the
    // same state prints a single, different line. Both exit with 255.
    _service.reset();
    r = ZT::test::RunProgram(qv1({"package", "download", "vexa"}));
    EXPECT_TRUE(r.exited(255)) << describe(r);
    EXPECT_EQ(r.err, "Error connecting to the service.\n"
                     "Cause: the Veltro service is not running or cannot be reached\n");
}

}  // namespace qv1_package_test
}  // namespace
