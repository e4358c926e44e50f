/*
 * Runs two download jobs, one that keeps the answer in memory and one that writes it to a file,
 * against a scripted local HTTP server, and checks status, body, credentials, progress reports and
 * what is left on disk. The fixture starts a server before each test and stops it afterwards; a
 * test scripts paths with server.on, calls executeJob directly on its own thread, and compares the
 * job's getters with what the server recorded. Both kinds of job start at status 500, so one that
 * never got an answer still shows 500 and only the result of executeJob tells the two apart. The
 * last test needs a second thread, because executeJob blocks until the transfer ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Activity.h"
#include "foundation/Base64.h"
#include "foundation/RefPtr.h"
#include "messaging/HttpRequestParams.h"
#include "service/catalogue/HTTPDownloadJob.h"
#include "service/catalogue/HTTPFileDownloadJob.h"
#include "testing/Eventually.h"
#include "testing/HttpTestServer.h"
#include "testing/LogCapture.h"

using namespace ZT;
using ZT::test::HttpTestRequest;
using ZT::test::HttpTestResponse;
using ZT::test::HttpTestServer;

namespace {

class HTTPDownloadJobTest : public ::testing::Test {
  protected:
    void SetUp() override { server.start(); }
    void TearDown() override { server.stop(); }

    // The Authorization header the server received for the last request.
    std::string lastAuthorization() {
        const auto requests = server.requests();
        return requests.empty() ? "<none>" : requests.back().header("authorization");
    }

    HttpTestServer server;
};

}  // namespace

// An HTTP error is still an answer: executeJob returns eJobSuccess for 404 and 500 alike, and a
// caller has to look at getStatusCode. The "/unscripted" row has no server.on and relies on the
// server's own 404 text.
TEST_F(HTTPDownloadJobTest, AnyAnswerIsASuccessWithItsStatusAndBody) {
    server.on("/missing", HttpTestResponse::Text(404, "no such payload"));
    server.on("/link", HttpTestResponse::Text(200, "{\"download_url\":\"x\"}"));
    server.on("/broken", HttpTestResponse::Text(500, "oops"));
    struct Case {
        const char* path;
        int64_t status;
        const char* body;
    } cases[] = {
        {"/missing", 404, "no such payload"},
        {"/link", 200, "{\"download_url\":\"x\"}"},
        {"/broken", 500, "oops"},
        {"/unscripted", 404, "no script for /unscripted"},
    };
    for (const Case& c : cases) {
        RefPtr<HTTPDownloadJob> job(new HTTPDownloadJob(server.url(c.path)));
        // These are the values before the run. In the "/broken" row the status is 500 before and
        // after, so there only the job's result and the body show that an answer came.
        EXPECT_EQ(job->getStatusCode(), 500);
        EXPECT_EQ(job->getReceivedBytes(), -1);
        EXPECT_EQ(job->getFinalSize(), 0);
        EXPECT_EQ(job->executeJob(), eJobSuccess) << c.path;
        EXPECT_EQ(job->getStatusCode(), c.status) << c.path;
        EXPECT_EQ(job->getResponseBody(), c.body) << c.path;
        EXPECT_EQ(job->getUrl(), server.url(c.path));
        EXPECT_EQ(server.requests().back().method, "GET");
    }
}

TEST_F(HTTPDownloadJobTest, NoAnswerFailsAndLeavesStatus500AndAnEmptyBody) {
    HttpTestResponse dropped;
    dropped.dropConnection = true;
    server.on("/drop", dropped);
    // The address is kept as text while the server runs, so the second job below goes to the same
    // port after the server has stopped.
    const std::string closedPort = server.url("/drop");
    RefPtr<HTTPDownloadJob> unanswered(new HTTPDownloadJob(closedPort));
    EXPECT_EQ(unanswered->executeJob(), eJobFailed);
    EXPECT_EQ(unanswered->getStatusCode(), 500);
    EXPECT_EQ(unanswered->getResponseBody(), "");

    // TearDown stops the server once more, so stop() has to bear being called twice.
    server.stop();  // nothing listens on the port any more
    RefPtr<HTTPDownloadJob> unreachable(new HTTPDownloadJob(closedPort));
    EXPECT_EQ(unreachable->executeJob(), eJobFailed);
    EXPECT_EQ(unreachable->getStatusCode(), 500);
    EXPECT_EQ(unreachable->getResponseBody(), "");

    // Plain http goes to loopback only.
    RefPtr<HTTPDownloadJob> remote(new HTTPDownloadJob("http://192.0.2.1/payload"));
    EXPECT_EQ(remote->executeJob(), eJobFailed);
    EXPECT_EQ(remote->getStatusCode(), 500);
}

TEST_F(HTTPDownloadJobTest, TheTokenWinsOverUserAndPasswordAndNoSecretIsLogged) {
    server.on("/auth", HttpTestResponse::Text(200, "ok"));
    // Attached before the first job runs, so the search for secrets at the end covers the
    // successful requests as well as the refused one.
    test::LogCapture jobLog(HTTPDownloadJob::kLogComponent);
    // The rows go down in precedence. A token gives Bearer even with user and password set;
    // without it, user and password are joined by a colon and sent in Base64, so "ada:s3cret"
    // becomes "YWQsHlJqG4JjuY=="; a password without a user follows "Basic" exactly as it was
    // given; with nothing set there is no header.
    struct Case {
        const char* token;
        const char* user;
        const char* password;
        std::string header;
    } cases[] = {
        {"tok-123", "ada", "s3cret", "Bearer tok-123"},
        {"", "ada", "s3cret", "Basic " + std::string("YWQsHlJqG4JjuY==")},
        {"", "", "c2DesydnCM62n3aiyl==", "Basic c2DesydnCM62n3aiyl=="},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        RefPtr<HTTPDownloadJob> job(new HTTPDownloadJob(server.url("/auth")));
        job->setAuthToken(c.token);
        job->setAuthUser(c.user);
        job->setAuthPassword(c.password);
        // The header is checked at both ends: here as the job builds it before the run, and below
        // as the server received it.
        EXPECT_EQ(job->getAuthorization().getHeaderValue(), c.header);
        ASSERT_EQ(job->executeJob(), eJobSuccess);
        EXPECT_EQ(lastAuthorization(), c.header) << c.header;
    }
    // A failing request is logged with its address, and still without the credentials.
    RefPtr<HTTPDownloadJob> refused(new HTTPDownloadJob("http://192.0.2.1/payload"));
    refused->setAuthToken("tok-123");
    refused->setAuthPassword("s3cret");
    EXPECT_EQ(refused->executeJob(), eJobFailed);
    EXPECT_TRUE(jobLog.contains("http://192.0.2.1/payload")) << jobLog.text();
    // Both the plain and the encoded forms are looked for. The encoded ones leave out their
    // closing "=" signs, so a log line without the padding would be found too.
    for (const char* secret : {"tok-123", "s3cret", "c2DesydnCM62n3aiyl", "YWRhOnMzY3JldA"}) {
        EXPECT_FALSE(jobLog.contains(secret)) << secret;
    }
}

// The jobs are built but never executed, so neither host is contacted and no file is written; only
// the state left by the constructors is read.
TEST_F(HTTPDownloadJobTest, BothJobsAnswerTheDownloadIdentifier) {
    HTTPDownloadJob query("https://example.invalid/a");
    HTTPFileDownloadJob file("https://example.invalid/b", "/tmp/b.zip", true);
    EXPECT_STREQ(query.getJobIdentifier(), "zt.http.download");
    EXPECT_STREQ(file.getJobIdentifier(), "zt.http.download");

    EXPECT_EQ(file.getUrl(), "https://example.invalid/b");
    EXPECT_EQ(file.getDestinationPath(), "/tmp/b.zip");
    EXPECT_TRUE(file.getOverwrite());
    // The abort flag is optional and starts out null. A caller who wants to stop the job assigns
    // one before running it, as the last test does.
    EXPECT_TRUE(file.cancelFlag.isNull());
    EXPECT_EQ(file.getStatusCode(), 500);
    EXPECT_EQ(file.getReceivedBytes(), -1);
    EXPECT_EQ(file.getFinalSize(), 0);
}

namespace {

// A fresh folder under the test root for downloads.
std::string downloadFolder() {
    // TARNBY_ROOT must be set in the environment, because a std::string cannot be built from the
    // null pointer getenv returns otherwise.
    const std::string folder = std::string(std::getenv("TARNBY_ROOT")) + "/downloads";
    ::mkdir(folder.c_str(), 0755);
    // The result of mkdir is not looked at, so a repeated call finds the folder already there and
    // returns the same path.
    return folder;
}

// A file that cannot be opened reads as an empty string, so tests that expect no file ask exists()
// instead.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses lstat, which does not follow links, so a symbolic link left at the path counts as existing
// even when its target is gone.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The arguments of one progress call, stored so that the sequence can be examined after the run.
struct Report {
    long long received;
    long long total;
};

}  // namespace

TEST_F(HTTPDownloadJobTest, FileDownloadWritesTheBodyAndRepeatsTheSizeInItsLastReport) {
    HttpTestResponse payload;
    // The server generates this body of 307200 bytes itself; Pattern(0, size) below yields the
    // same bytes for the comparison.
    payload.generatedSize = 300 * 1024;
    server.on("/payload.zip", payload);
    HttpTestResponse unsized = payload;
    // Without a Content-Length the job cannot know the total in advance, yet its last report must
    // still give the real size.
    unsized.omitContentLength = true;
    server.on("/unsized.zip", unsized);

    for (const char* path : {"/payload.zip", "/unsized.zip"}) {
        const std::string destination = downloadFolder() + path;
        RefPtr<HTTPFileDownloadJob> job(
            new HTTPFileDownloadJob(server.url(path), destination, false));
        std::vector<Report> reports;
        job->addProgressCallback([&](long long received, long long total) {
            reports.push_back({received, total});
        });
        ASSERT_EQ(job->executeJob(), eJobSuccess) << path;
        EXPECT_EQ(job->getStatusCode(), 200);
        EXPECT_EQ(readFile(destination), HttpTestServer::Pattern(0, payload.generatedSize));
        // Two at the least: one while data arrives and the closing one that repeats the size.
        ASSERT_GE(reports.size(), 2u) << path;
        // The last report repeats the real size, not 0 of 0.
        EXPECT_EQ(reports.back().received, static_cast<long long>(payload.generatedSize));
        EXPECT_EQ(reports.back().total, static_cast<long long>(payload.generatedSize));
        EXPECT_EQ(job->getReceivedBytes(), static_cast<long long>(payload.generatedSize));
        EXPECT_EQ(job->getFinalSize(), static_cast<long long>(payload.generatedSize));
        EXPECT_EQ(server.requests().back().header("content-type"), "");
    }
}

TEST_F(HTTPDownloadJobTest, AnAttachedActivityRecordFollowsTheTransferAndEndsFinished) {
    HttpTestResponse payload;
    payload.generatedSize = 300 * 1024;
    server.on("/sized.zip", payload);
    HttpTestResponse unsized = payload;
    unsized.omitContentLength = true;
    server.on("/unsized.zip", unsized);
    const long long size = static_cast<long long>(payload.generatedSize);

    struct Case {
        const char* path;
        int64_t knownTotal;    // what the record held before the run
        int64_t runningTotal;  // the total it shows while the transfer runs
    } cases[] = {
        {"/sized.zip", 0, size},
        // Without a length from the server the record keeps the size it knew.
        {"/unsized.zip", 777, 777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RefPtr<HTTPFileDownloadJob> job(
            new HTTPFileDownloadJob(server.url(c.path), downloadFolder() + c.path, false));
        auto activity = std::make_shared<Activity>();
        // Done before the observer is attached, so this starting value does not show up among the
        // recorded states and totals.
        activity->setProgress(0, c.knownTotal);
        std::vector<int64_t> runningTotals;
        std::vector<int> states;
        activity->setObserver([&](const Activity& record) {
            states.push_back(record.state());
            // The record stays in kStateNew while data arrives, which separates the running
            // reports from the finishing one.
            if (record.state() == Activity::kStateNew) {
                runningTotals.push_back(record.total());
            }
        });
        job->setActivity(activity);
        ASSERT_EQ(job->executeJob(), eJobSuccess);
        ASSERT_FALSE(runningTotals.empty());
        // Compares with a list of the same length filled with one value, so each running report
        // must have shown that total. Three reports for "/unsized.zip" would have to read 777,
        // 777, 777.
        EXPECT_EQ(runningTotals, std::vector<int64_t>(runningTotals.size(), c.runningTotal));
        EXPECT_EQ(states.back(), Activity::kStateFinished);
        // The last report gives the size the file has.
        EXPECT_EQ(activity->state(), Activity::kStateFinished);
        // The finishing report overrides whatever total was shown before: for "/unsized.zip" 777
        // gives way to 307200.
        EXPECT_EQ(activity->done(), size);
        EXPECT_EQ(activity->total(), size);
    }
}

TEST_F(HTTPDownloadJobTest, FileDownloadKeepsOrReplacesAnExistingFileAsAsked) {
    server.on("/new.zip", HttpTestResponse::Text(200, "new"));
    const std::string destination = downloadFolder() + "/new.zip";
    // The temporary stream is closed at the end of this statement, so "old" is on disk before the
    // job looks for the file.
    std::ofstream(destination) << "old";

    RefPtr<HTTPFileDownloadJob> kept(new HTTPFileDownloadJob(server.url("/new.zip"), destination, false));
    // With overwrite off, an existing file fails the job before any request goes out, which is why
    // the status keeps its initial 500.
    EXPECT_EQ(kept->executeJob(), eJobFailed);
    EXPECT_EQ(kept->getStatusCode(), 500);
    EXPECT_EQ(server.hits("/new.zip"), 0u);  // nothing was sent
    EXPECT_EQ(readFile(destination), "old");

    RefPtr<HTTPFileDownloadJob> replaced(
        new HTTPFileDownloadJob(server.url("/new.zip"), destination, true));
    EXPECT_EQ(replaced->executeJob(), eJobSuccess);
    EXPECT_EQ(readFile(destination), "new");
}

TEST_F(HTTPDownloadJobTest, FileDownloadCompletesWithAnErrorStatusAndWritesNoFile) {
    server.on("/gone.zip", HttpTestResponse::Text(404, "no such payload"));
    const std::string destination = downloadFolder() + "/gone.zip";
    RefPtr<HTTPFileDownloadJob> job(new HTTPFileDownloadJob(server.url("/gone.zip"), destination, false));
    int reports = 0;
    job->addProgressCallback([&](long long, long long) { ++reports; });
    // As with the in-memory job, a 404 counts as a completed request. The caller must check the
    // status before using the destination, because no file is there.
    EXPECT_EQ(job->executeJob(), eJobSuccess);
    EXPECT_EQ(job->getStatusCode(), 404);
    EXPECT_FALSE(exists(destination));
    EXPECT_EQ(reports, 0);  // no file arrived: nothing to report as finished

    // A transfer that gets no answer fails and leaves the status at 500.
    HttpTestResponse dropped;
    dropped.dropConnection = true;
    server.on("/drop.zip", dropped);
    RefPtr<HTTPFileDownloadJob> unanswered(
        new HTTPFileDownloadJob(server.url("/drop.zip"), downloadFolder() + "/drop.zip", false));
    EXPECT_EQ(unanswered->executeJob(), eJobFailed);
    EXPECT_EQ(unanswered->getStatusCode(), 500);
    EXPECT_FALSE(exists(downloadFolder() + "/drop.zip"));
}

TEST_F(HTTPDownloadJobTest, AThrowingCallbackIsReportedOncePerCallAndTheOthersStillRun) {
    server.on("/small.zip", HttpTestResponse::Text(200, "payload"));
    RefPtr<HTTPFileDownloadJob> job(
        new HTTPFileDownloadJob(server.url("/small.zip"), downloadFolder() + "/small.zip", false));
    std::vector<std::string> calls;
    job->addProgressCallback([&](long long, long long) {
        calls.push_back("first");
        throw std::runtime_error("listener broke");
    });
    job->addProgressCallback(HTTPFileDownloadJob::ProgressCallback());  // empty: throws too
    job->addProgressCallback([&](long long, long long) { calls.push_back("last"); });

    ::testing::internal::CaptureStdout();
    ASSERT_EQ(job->executeJob(), eJobSuccess);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    ASSERT_FALSE(calls.empty());
    // Two of the three callbacks record themselves, so each report adds a "first" and a "last".
    const size_t reports = calls.size() / 2;
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], i % 2 == 0 ? "first" : "last") << i;
    }
    std::string expected;
    // Two callbacks fail in each report, the throwing one and the empty one. Calls of first, last,
    // first, last mean two reports and so four printed lines.
    for (size_t i = 0; i < 2 * reports; ++i) {
        expected += std::string(HTTPFileDownloadJob::kCallbackFailed) + "\n";
    }
    EXPECT_EQ(printed, expected);
}

TEST_F(HTTPDownloadJobTest, RaisingTheAbortFlagStopsAStalledTransferAndLeavesNoFile) {
    HttpTestResponse stalled;
    stalled.generatedSize = 1024 * 1024;
    // The server sends 65536 of the 1048576 bytes and then goes silent, so the job cannot end by
    // itself in success.
    stalled.stallAfterBytes = 64 * 1024;
    server.on("/stalled.zip", stalled);
    const std::string destination = downloadFolder() + "/stalled.zip";
    RefPtr<HTTPFileDownloadJob> job(new HTTPFileDownloadJob(server.url("/stalled.zip"), destination, false));
    job->cancelFlag = RefPtr<SharedState<bool>>(new SharedState<bool>(false));
    // A second reference to the same flag, so the raising thread shares the state without touching
    // the job object.
    RefPtr<SharedState<bool>> flag = job->cancelFlag;
    // Written by the progress callback and read by the raising thread, hence atomic.
    std::atomic<long long> received{0};
    job->addProgressCallback([&](long long bytes, long long) { received = bytes; });
    // Raised from outside while no data arrives.
    // Bounded, so that a download that ends before the stall cannot leave it spinning.
    std::thread raiser([&] {
        ZT::test::Eventually([&] { return received.load() >= 64 * 1024; });
        // Reached even when the wait above runs out, so executeJob is told to stop in either case.
        flag->set(true);
    });
    EXPECT_EQ(job->executeJob(), eJobFailed);
    // Joined before the test ends, since the thread uses flag and received by reference.
    raiser.join();
    EXPECT_EQ(job->getStatusCode(), 500);
    // The bytes that had already arrived must not stay behind as a partial file.
    EXPECT_FALSE(exists(destination));
}
