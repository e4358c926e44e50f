/*
 * Runs the HTTP download jobs against a local test server and checks both ends of the exchange.
 * Each test has its own running server from the fixture, scripts answers by path, executes a job
 * on the test's thread, and then compares the job's getters with what the server recorded. The
 * last test builds its jobs without executing them.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/Base64.h"
#include "foundation/RefPtr.h"
#include "messaging/HttpRequestParams.h"
#include "service/tasks/HTTPDownloadJob.h"
#include "service/tasks/HTTPFileDownloadJob.h"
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

TEST_F(HTTPDownloadJobTest, AnyAnswerIsASuccessWithItsStatusAndBody) {
    server.on("/missing", HttpTestResponse::Text(404, "no such payload"));
    server.on("/link", HttpTestResponse::Text(200, "{\"download_url\":\"x\"}"));
    server.on("/broken", HttpTestResponse::Text(500, "oops"));
    // Job success means that an answer arrived, whatever its status: 404 and 500 still give
    // eJobSuccess. The last path has no script, so its 404 and body come from the server's own
    // fallback.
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
        // These are the values before execution. Since 500 is also the starting status, the
        // "/broken" case relies on the job result and the body to show that a real 500 was
        // received.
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
    // The address is taken while the server runs, so the same one can be tried again after the
    // stop.
    const std::string closedPort = server.url("/drop");
    RefPtr<HTTPDownloadJob> unanswered(new HTTPDownloadJob(closedPort));
    EXPECT_EQ(unanswered->executeJob(), eJobFailed);
    EXPECT_EQ(unanswered->getStatusCode(), 500);
    EXPECT_EQ(unanswered->getResponseBody(), "");

    // TearDown stops the server once more, so stop() has to accept a second call.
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
    // The capture starts before the first job runs, so the checks at the end cover the log of
    // every job in this test.
    test::LogCapture jobLog(HTTPDownloadJob::kLogComponent);
    // The cases go down the order of precedence. A token gives Bearer even with a user and
    // password present; a user and password give Basic with the encoded pair; a password without a
    // user goes after Basic exactly as given, so it must already be encoded; nothing set gives an
    // empty header.
    struct Case {
        const char* token;
        const char* user;
        const char* password;
        std::string header;
    } cases[] = {
        {"tok-123", "ada", "s3cret", "Bearer tok-123"},
        {"", "ada", "s3cret", "Basic " + std::string("YWRhOnMzY3JldA==")},
        {"", "", "c2DesydnCM62n3aiyl==", "Basic c2DesydnCM62n3aiyl=="},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        RefPtr<HTTPDownloadJob> job(new HTTPDownloadJob(server.url("/auth")));
        job->setAuthToken(c.token);
        job->setAuthUser(c.user);
        job->setAuthPassword(c.password);
        // The header is compared twice, as the job computes it and as the server received it.
        EXPECT_EQ(job->getAuthorization().getHeaderValue(), c.header);
        // A failure has to end the test here, since lastAuthorization() would otherwise return the
        // header of the previous case.
        ASSERT_EQ(job->executeJob(), eJobSuccess);
        EXPECT_EQ(lastAuthorization(), c.header) << c.header;
    }
    // A failing request is logged with its address, and still without the credentials.
    RefPtr<HTTPDownloadJob> refused(new HTTPDownloadJob("http://192.0.2.1/payload"));
    refused->setAuthToken("tok-123");
    refused->setAuthPassword("s3cret");
    EXPECT_EQ(refused->executeJob(), eJobFailed);
    // Finding the address proves that the capture works; without that, the absence of the secrets
    // below would show nothing.
    EXPECT_TRUE(jobLog.contains("http://192.0.2.1/payload")) << jobLog.text();
    // The encoded forms are listed without their trailing padding, so they would be found in the
    // log with or without it.
    for (const char* secret : {"tok-123", "s3cret", "c2DesydnCM62n3aiyl", "YWRhOnMzY3JldA"}) {
        EXPECT_FALSE(jobLog.contains(secret)) << secret;
    }
}

TEST_F(HTTPDownloadJobTest, BothJobsAnswerTheDownloadIdentifier) {
    // Nothing is executed here, so the addresses need not resolve and no file is written.
    HTTPDownloadJob query("https://example.invalid/a");
    HTTPFileDownloadJob file("https://example.invalid/b", "/tmp/b.zip", true);
    EXPECT_STREQ(query.getJobIdentifier(), "zt.http.download");
    EXPECT_STREQ(file.getJobIdentifier(), "zt.http.download");

    EXPECT_EQ(file.getUrl(), "https://example.invalid/b");
    EXPECT_EQ(file.getDestinationPath(), "/tmp/b.zip");
    EXPECT_TRUE(file.getOverwrite());
    // The cancel flag is null after construction; code that wants to cancel the download has to
    // assign one.
    EXPECT_TRUE(file.cancelFlag.isNull());
    EXPECT_EQ(file.getStatusCode(), 500);
    EXPECT_EQ(file.getReceivedBytes(), -1);
    EXPECT_EQ(file.getFinalSize(), 0);
}
