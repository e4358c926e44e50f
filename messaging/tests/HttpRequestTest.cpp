/*
 * Runs real queries and downloads against a small HTTP server on loopback and checks what the
 * caller gets back. A request is built from parameters, started with Query or DownloadFile, and
 * awaited through its promise. HTTP errors, refused URLs and broken transfers all resolve the
 * promise, with the outcome in the status and error text; only a failing auth provider rejects it.
 * Downloads are also judged by the folder they write to, which must hold the whole file or no
 * trace of the attempt. Callbacks run away from the test thread, so tests read what they recorded
 * after settling or through atomics.
 */
#include "messaging/HttpRequest.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/InterfaceStore.h"
#include "foundation/ThreadUtils.h"
#include "messaging/HttpRequestAuth.h"
#include "messaging/IHttpRequest.h"
#include "testing/FileSizeLimit.h"
#include "testing/HttpTestServer.h"
#include "testing/PromiseWait.h"
#include "testing/TestCertificates.h"
#include "testing/TestRoot.h"

namespace {

using ZT::HttpRequest;
using ZT::HttpRequestParams;
using ZT::HttpResponse;
using ZT::test::HttpTestRequest;
using ZT::test::HttpTestResponse;
using ZT::test::HttpTestServer;
using namespace std::chrono_literals;

// Waits for the promise and hands out its response. A rejected promise records a test failure and
// yields a default response, so the caller's later checks still run instead of reading a missing
// result. Tests that expect a rejection wait for the promise themselves.
HttpResponse settle(const RefPtr<ZT::Promise<HttpResponse>>& promise) {
    ZT::test::WaitForPromise(promise, "the HTTP request");
    EXPECT_TRUE(promise->resolved()) << promise->error().message;
    return promise->resolved() ? promise->getResult() : HttpResponse();
}

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened reads as an
// empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Lists hidden files too, so a leftover temporary file shows up whatever its name. A folder that
// cannot be opened gives an empty list, so a check for "nothing left" means something only while
// the folder exists.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return names;
}

// A port on loopback where nothing listens.
uint16_t closedPort() {
    // Starting the server gives it a port and stopping it frees that port again, so a connection
    // there should be refused rather than left to time out.
    HttpTestServer probe;
    probe.start();
    const uint16_t port = probe.port();
    probe.stop();
    return port;
}

// Gives each test a running server and a download folder. The server has to start before a URL is
// built, because the URL carries its port.
class HttpRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.start();
        folder = ZT::test::TestRoot::makeFolder("downloads");
    }
    void TearDown() override { server.stop(); }

    HttpRequestParams params(const std::string& path, const std::string& method = "get") {
        return HttpRequestParams(server.url(path), method);
    }
    // Setting the destination path is what prepares the parameters for DownloadFile; everything
    // else is the same as for a query.
    HttpRequestParams download(const std::string& path, const std::string& name = "file.bin") {
        HttpRequestParams p = params(path);
        p.destinationPath = folder + "/" + name;
        return p;
    }

    HttpTestServer server;
    std::string folder;
};

TEST_F(HttpRequestTest, QueryResolvesWithEveryStatusAndItsBody) {
    const int statuses[] = {200, 201, 304, 403, 404, 500, 503};
    for (int status : statuses) {
        HttpTestResponse answer;
        answer.status = status;
        // HTTP allows no body with a 304, so that case expects an empty one.
        answer.body = status == 304 ? "" : "body of " + std::to_string(status);
        server.on("/s" + std::to_string(status), answer);
        HttpResponse response = settle(HttpRequest::Query(params("/s" + std::to_string(status))));
        EXPECT_EQ(response.statusCode, status);
        EXPECT_EQ(response.body, answer.body);
        // An error status is still a complete answer: the error text is kept for transfers that
        // failed, so even a 503 leaves it empty.
        EXPECT_TRUE(response.error.empty()) << response.error;
        EXPECT_FALSE(response.offline);
        EXPECT_FALSE(response.request.isNull());
    }
    // A settled request must no longer be held as running, otherwise finished requests would pile
    // up in the holder.
    EXPECT_EQ(ZT::HttpRequestHolder::getInstance().runningCount(), 0u);
}

TEST_F(HttpRequestTest, RequestCarriesMethodBodyAndHeadersAsBuilt) {
    server.on("/echo", HttpTestResponse{});
    HttpRequestParams form = params("/echo", "POST");
    form.contentType = "application/x-www-form-urlencoded";
    form.body = "a=1&b=2";
    form.authorization = ZT::MakeAuth("tok", "dXNlcjpwdw==");
    form.headers["X-Extra"] = "yes";
    settle(HttpRequest::Query(form));

    HttpRequestParams plain = params("/echo");
    // The lower-case name must replace the default User-Agent rather than add a second header
    // beside it.
    plain.headers["user-agent"] = "replaced/2";
    settle(HttpRequest::Query(plain));

    // The first request was settled before the second began, so the recorded order is the order of
    // the calls.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const HttpTestRequest& post = requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.body, "a=1&b=2");
    EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.header("Authorization"), "Basic dXNlcjpwdw==,Bearer tok");
    EXPECT_EQ(post.header("User-Agent"), "ztf/linux/1.0");
    EXPECT_EQ(post.header("X-Extra"), "yes");

    const HttpTestRequest& get = requests[1];
    EXPECT_EQ(get.method, "GET");
    EXPECT_TRUE(get.body.empty());
    EXPECT_EQ(get.header("Content-Type"), "application/json");
    EXPECT_EQ(get.header("User-Agent"), "replaced/2");
    // Without credentials the header is left out, not sent empty.
    EXPECT_FALSE(get.hasHeader("Authorization"));
}

TEST_F(HttpRequestTest, BodyThatIsNotUtf8KeepsItsBytes) {
    // The length is passed because the text holds a zero byte: without it the string would end
    // after two bytes. The 13 bytes are four escaped ones, a space, "latin1", a space and a last
    // escaped one.
    const std::string bytes("\xff\xfe\x00\x80 latin1 \xe9", 13);
    HttpTestResponse answer;
    answer.body = bytes;
    server.on("/binary", answer);
    EXPECT_EQ(settle(HttpRequest::Query(params("/binary"))).body, bytes);
}

TEST_F(HttpRequestTest, RedirectsAreFollowed) {
    HttpTestResponse moved;
    moved.status = 302;
    // The location has no host, so it must be resolved against the URL that was asked for.
    moved.headers = {{"Location", "/target"}};
    server.on("/old", moved);
    HttpTestResponse target;
    target.body = "arrived";
    server.on("/target", target);
    HttpResponse response = settle(HttpRequest::Query(params("/old")));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, "arrived");
}

// The two entry points report the same failure differently: a query keeps 0 for "no status", while
// a download turns it into 500. Callers that test the status depend on this difference.
TEST_F(HttpRequestTest, NoResponseGivesZeroForQueriesAnd500ForDownloads) {
    const std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x";
    HttpResponse query = settle(HttpRequest::Query(HttpRequestParams(url)));
    EXPECT_EQ(query.statusCode, 0);
    EXPECT_FALSE(query.error.empty());
    // A refused connection on loopback says nothing about the network being down.
    EXPECT_FALSE(query.offline);

    HttpRequestParams get(url);
    get.destinationPath = folder + "/never";
    HttpResponse fetched = settle(HttpRequest::DownloadFile(get));
    EXPECT_EQ(fetched.statusCode, 500);
    EXPECT_FALSE(fetched.error.empty());
    EXPECT_TRUE(folderEntries(folder).empty());
}

TEST_F(HttpRequestTest, UrlsOutsideTheRulesAreRefusedWithoutContact) {
    // The first is plain http to a host that is not loopback, the next two use other schemes
    // although they point at loopback, and the last does not parse as a URL.
    const char* refused[] = {"http://example.test/", "ftp://127.0.0.1/", "gopher://127.0.0.1/",
                             "::"};
    for (const char* url : refused) {
        HttpResponse response = settle(HttpRequest::Query(HttpRequestParams(url)));
        EXPECT_EQ(response.statusCode, 0) << url;
        EXPECT_FALSE(response.error.empty()) << url;
    }
    // The error text gives the rule that was broken, so a caller can tell a refusal from a
    // connection failure; both have status 0.
    EXPECT_NE(settle(HttpRequest::Query(HttpRequestParams("http://example.test/")))
                  .error.find("loopback"),
              std::string::npos);
}

TEST_F(HttpRequestTest, AuthProviderSuppliesTheHeaderOrItsFailureRejects) {
    server.on("/private", HttpTestResponse{});
    HttpRequestParams withToken = params("/private");
    withToken.authProvider =
        RefPtr<ZT::HttpRequestAuth>(new ZT::HttpRequestAuthStaticCredentials("tok", ""));
    EXPECT_EQ(settle(HttpRequest::Query(withToken)).statusCode, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok");

    HttpRequestParams without = params("/private");
    without.authProvider =
        RefPtr<ZT::HttpRequestAuth>(new ZT::HttpRequestAuthStaticCredentials("", ""));
    // This waits directly because settle would count the expected rejection as a test failure.
    auto promise = HttpRequest::Query(without);
    ASSERT_TRUE(ZT::test::WaitForPromise(promise, "the HTTP request"));
    ASSERT_TRUE(promise->rejected());
    EXPECT_EQ(promise->error().message, "missing static auth credentials");
    // The one hit belongs to the first request.
    EXPECT_EQ(server.hits("/private"), 1u);  // never sent
    EXPECT_EQ(ZT::HttpRequestHolder::getInstance().runningCount(), 0u);
}

TEST_F(HttpRequestTest, HandlersRunOnTheQueueThread) {
    server.on("/t", HttpTestResponse{});
    // Shared: a request that outlives a failed wait must not write into the ended test.
    auto threadName = std::make_shared<std::string>();
    auto promise = HttpRequest::Query(params("/t"));
    promise->then(
        [threadName](const HttpResponse&) { *threadName = ZT::ThreadUtils::GetThreadName(); });
    ASSERT_TRUE(ZT::test::WaitForPromise(promise, "the HTTP request"));
    EXPECT_EQ(*threadName, "HttpRequestsQueue");
}

TEST_F(HttpRequestTest, CancelEndsAWaitingQueryWithoutAStatus) {
    HttpTestResponse slow;
    // One minute is far longer than the test should take, so only the cancel can end the request
    // early.
    slow.delayBeforeHeaders = std::chrono::milliseconds(60000);
    server.on("/slow", slow);
    RefPtr<HttpRequest> request;
    // The second argument receives the request object at once, while the promise is still pending;
    // without it there would be nothing to call cancel on.
    auto promise = HttpRequest::Query(params("/slow"), &request);
    // Waiting for the hit makes sure that a request in flight is cancelled, not one that is still
    // queued.
    ASSERT_TRUE(server.waitForHits("/slow", 1, 10s));
    request->cancel();
    HttpResponse response = settle(promise);
    // No headers had arrived, so there is no status to turn into 408. The download cancelled
    // further down has its headers already and ends with 408.
    EXPECT_EQ(response.statusCode, 0);
    EXPECT_EQ(response.error, "cancelled");
    EXPECT_TRUE(response.request == request);
}

TEST_F(HttpRequestTest, StalledTransferEndsAtTheLowSpeedLimit) {
    HttpTestResponse stalled;
    stalled.generatedSize = 1 << 20;
    // The server announces 1 MiB and then sends none of it. The client has seen a 200 by then, and
    // the failure that follows turns it into 408.
    stalled.stallAfterBytes = 0;
    server.on("/stall", stalled);

    HttpRequestParams query = params("/stall");
    // One second keeps the test short; the stall would otherwise last for the default low-speed
    // time.
    query.lowSpeedTimeSeconds = 1;
    HttpResponse queried = settle(HttpRequest::Query(query));
    EXPECT_EQ(queried.statusCode, 408);  // not a 200 with half a body
    EXPECT_FALSE(queried.error.empty());

    HttpRequestParams get = download("/stall");
    get.lowSpeedTimeSeconds = 1;
    HttpResponse fetched = settle(HttpRequest::DownloadFile(get));
    EXPECT_EQ(fetched.statusCode, 408);
    EXPECT_TRUE(folderEntries(folder).empty());
}

// The limit is inclusive: 65536 bytes fit and 65537 do not. The case without a length sends 4 MiB,
// and because no size is announced, the excess can be noticed only by counting the bytes as they
// arrive.
TEST_F(HttpRequestTest, QueryAnswerBeyondItsSizeLimitFailsNamingTheLimit) {
    const int64_t limit = 64 * 1024;
    struct Case {
        const char* path;
        uint64_t size;
        bool withLength;
        bool fits;
    } cases[] = {
        {"/exact", static_cast<uint64_t>(limit), true, true},
        {"/over", static_cast<uint64_t>(limit) + 1, true, false},
        {"/big-unannounced", 4u << 20, false, false},
    };
    for (const Case& c : cases) {
        HttpTestResponse answer;
        answer.generatedSize = c.size;
        answer.omitContentLength = !c.withLength;
        server.on(c.path, answer);
        HttpRequestParams query = params(c.path);
        query.maxResponseBytes = limit;
        HttpResponse response = settle(HttpRequest::Query(query));
        if (c.fits) {
            EXPECT_EQ(response.statusCode, 200) << c.path;
            EXPECT_EQ(response.body.size(), c.size) << c.path;
            EXPECT_TRUE(response.error.empty()) << c.path << ": " << response.error;
        } else {
            // The exact status is left open; what matters is that a caller checking for 200 cannot
            // take a cut answer for a whole one.
            EXPECT_NE(response.statusCode, 200) << c.path;  // never a 200 with half a body
            EXPECT_EQ(response.error, "the answer is larger than the limit of 65536 bytes")
                << c.path;
            EXPECT_LE(response.body.size(), static_cast<size_t>(limit)) << c.path;
        }
    }
}

TEST_F(HttpRequestTest, DownloadLandsWholeWithProgress) {
    // The odd 17 bytes keep the size from being a multiple of a round buffer size, so a last,
    // partly filled piece has to be written as well. The total is 3145745 bytes.
    const uint64_t size = 3 * 1024 * 1024 + 17;
    HttpTestResponse big;
    big.generatedSize = size;
    server.on("/big", big);

    HttpRequestParams get = download("/big");
    // The progress callback runs on another thread while the test waits, hence the atomics.
    std::atomic<int64_t> lastWritten{0};
    std::atomic<int64_t> lastExpected{0};
    std::atomic<double> lastFraction{0};
    std::atomic<bool> grew{true};
    get.progressCallback = [&](double fraction, int64_t written, int64_t expected) {
        // Progress may repeat a value but must never go back.
        if (written < lastWritten) {
            grew = false;
        }
        lastWritten = written;
        lastExpected = expected;
        lastFraction = fraction;
    };
    std::string observed;
    get.bodyObserver = [&observed](const char* data, size_t length) {
        observed.append(data, length);
    };
    HttpResponse response = settle(HttpRequest::DownloadFile(get));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(response.error.empty()) << response.error;
    // The content goes to the file and to the observer; the response body stays empty, so a large
    // download is not held there too.
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(readFile(get.destinationPath), HttpTestServer::Pattern(0, size));
    // One entry means that any temporary file used on the way has been renamed or removed.
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"file.bin"});
    EXPECT_TRUE(grew);
    EXPECT_EQ(lastWritten, static_cast<int64_t>(size));
    EXPECT_EQ(lastExpected, static_cast<int64_t>(size));
    EXPECT_DOUBLE_EQ(lastFraction, 1.0);
    EXPECT_EQ(observed, HttpTestServer::Pattern(0, size));
}

// Without a Content-Length there is no total, so the callback gets -1 as the expected size and a
// negative fraction. Code that draws a progress bar must check for this before using the fraction.
TEST_F(HttpRequestTest, DownloadOfUnknownLengthReportsNegativeFraction) {
    HttpTestResponse unsized;
    unsized.body = "abc";
    unsized.omitContentLength = true;
    server.on("/unsized", unsized);
    HttpRequestParams get = download("/unsized");
    double fraction = 0;
    int64_t expected = 0;
    get.progressCallback = [&](double f, int64_t, int64_t e) {
        fraction = f;
        expected = e;
    };
    EXPECT_EQ(settle(HttpRequest::DownloadFile(get)).statusCode, 200);
    EXPECT_EQ(readFile(get.destinationPath), "abc");
    EXPECT_EQ(expected, -1);
    EXPECT_LT(fraction, 0);
}

// The error page is not the file that was asked for, so its body must not be saved under the
// destination name.
TEST_F(HttpRequestTest, DownloadWithAnErrorStatusWritesNothing) {
    HttpTestResponse forbidden;
    forbidden.status = 403;
    forbidden.body = "no";
    server.on("/forbidden", forbidden);
    HttpResponse response = settle(HttpRequest::DownloadFile(download("/forbidden")));
    EXPECT_EQ(response.statusCode, 403);
    EXPECT_TRUE(folderEntries(folder).empty());
}

TEST_F(HttpRequestTest, DownloadOntoAnExistingFileFailsBeforeFetching) {
    server.on("/file", HttpTestResponse::Text(200, "new"));
    HttpRequestParams get = download("/file", "taken");
    std::ofstream(get.destinationPath) << "old";
    HttpResponse response = settle(HttpRequest::DownloadFile(get));
    EXPECT_EQ(response.statusCode, 500);
    EXPECT_NE(response.error.find("exists"), std::string::npos) << response.error;
    // No hit shows that the destination is checked before the request goes out.
    EXPECT_EQ(server.hits("/file"), 0u);
    EXPECT_EQ(readFile(get.destinationPath), "old");
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"taken"});
}

TEST_F(HttpRequestTest, FileAppearingDuringTheDownloadIsNotReplaced) {
    const std::string destination = folder + "/late";
    // The handler creates the file while the request is being served, which is after the check
    // made before fetching. The final step that puts the download in place therefore has to refuse
    // an existing name by itself.
    server.on("/late", [destination](const HttpTestRequest&) {
        std::ofstream(destination) << "someone else's";
        return HttpTestResponse::Text(200, "downloaded");
    });
    HttpRequestParams get = download("/late", "late");
    HttpResponse response = settle(HttpRequest::DownloadFile(get));
    EXPECT_EQ(response.statusCode, 500);
    EXPECT_FALSE(response.error.empty());
    EXPECT_EQ(readFile(destination), "someone else's");
    // Only the other writer's file remains, so the download also cleaned up its own partial data.
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"late"});
}

TEST_F(HttpRequestTest, DownloadIntoAMissingFolderFails) {
    server.on("/file", HttpTestResponse::Text(200, "x"));
    HttpRequestParams get = params("/file");
    get.destinationPath = folder + "/missing/file";
    HttpResponse response = settle(HttpRequest::DownloadFile(get));
    EXPECT_EQ(response.statusCode, 500);
    EXPECT_FALSE(response.error.empty());
    // A folder that cannot take the file is noticed before the server is contacted.
    EXPECT_EQ(server.hits("/file"), 0u);
}

// A file that cannot take the bytes (here the process's file size limit) ends the download with
// the reason and leaves nothing behind, whether the write fails in the middle of the transfer or
// at its end, where the last gathered piece is written.
TEST_F(HttpRequestTest, DownloadThatCannotBeWrittenFailsWithTheReasonAndNoFile) {
    const struct {
        const char* name;
        uint64_t size;
        uint64_t fileLimit;
    } cases[] = {
        {"at the end", 1000, 100},
        {"midway", 3 * 1024 * 1024 + 17, 1536 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestResponse big;
        big.generatedSize = c.size;
        server.on("/big", big);

        HttpResponse response;
        {
            // The limit applies to the whole process, so it lives only in this block. The request
            // is settled inside it, which keeps the limit in force until the last write.
            const ZT::test::FileSizeLimit limit(c.fileLimit);
            ASSERT_TRUE(limit.isSet());
            response = settle(HttpRequest::DownloadFile(download("/big")));
        }

        // The server's 200 had already arrived when the write failed, so this counts as a
        // broken-off transfer and not as the 500 of a download that never began.
        EXPECT_EQ(response.statusCode, 408);
        // The error must carry both the destination path and the system's reason, so a full or
        // limited disk can be told from a network fault.
        EXPECT_NE(response.error.find("writing " + folder + "/file.bin"), std::string::npos)
            << response.error;
        EXPECT_NE(response.error.find(std::strerror(EFBIG)), std::string::npos) << response.error;
        EXPECT_TRUE(folderEntries(folder).empty());
    }
}

TEST_F(HttpRequestTest, CancelFlagEndsADownloadAfterItsStartWith408AndNoFile) {
    HttpTestResponse stalled;
    // The server announces 8 MiB and stops after 64 KiB: enough for progress to be reported, but
    // never enough to finish before the flag is set.
    stalled.generatedSize = 8 << 20;
    stalled.stallAfterBytes = 64 * 1024;
    server.on("/stall", stalled);

    HttpRequestParams get = download("/stall");
    // The flag is shared by reference, so setting it through the second pointer reaches the
    // request that is already running.
    get.cancelFlag = RefPtr<bool>(new bool(false));
    RefPtr<bool> flag = get.cancelFlag;
    std::atomic<bool> progressed{false};
    get.progressCallback = [&progressed](double, int64_t, int64_t) { progressed = true; };
    auto promise = HttpRequest::DownloadFile(get);
    // Waits up to about ten seconds for the first progress, so that the flag is set during the
    // transfer and not before it.
    for (int i = 0; i < 1000 && !progressed; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(progressed);
    ZT::SetHttpCancelFlag(flag);
    HttpResponse response = settle(promise);
    EXPECT_EQ(response.statusCode, 408);
    EXPECT_EQ(response.error, "cancelled");
    EXPECT_TRUE(folderEntries(folder).empty());
}

TEST_F(HttpRequestTest, InterfaceStoreGivesOneProxyThatQueries) {
    server.on("/via", HttpTestResponse::Text(200, "proxied"));
    ZT::IHttpRequest& client = ZT::GetInterface<ZT::IHttpRequest>();
    // Each lookup must give the same object; a caller may keep the reference.
    EXPECT_EQ(&client, &ZT::GetInterface<ZT::IHttpRequest>());
    EXPECT_NE(dynamic_cast<ZT::HttpRequestProxy*>(&client), nullptr);
    RefPtr<HttpRequest> request;
    HttpResponse response = settle(client.Query(params("/via"), &request));
    EXPECT_EQ(response.body, "proxied");
    EXPECT_TRUE(response.request == request);
}

// The server is held by pointer because it needs the certificate files when it is constructed, and
// those are created only in SetUp.
class HttpsRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        certificates = ZT::test::TestCertificates::Create(ZT::test::TestRoot::makeFolder("tls"));
        server.reset(new HttpTestServer(HttpTestServer::TlsFiles{certificates.certificateChainFile,
                                                                 certificates.privateKeyFile}));
        server->start();
        server->on("/secure", HttpTestResponse::Text(200, "over tls"));
    }
    void TearDown() override { server->stop(); }

    ZT::test::TestCertificates certificates;
    std::unique_ptr<HttpTestServer> server;
};

TEST_F(HttpsRequestTest, TrustedOnlyThroughTheTestAuthority) {
    HttpRequestParams trusted(server->url("/secure"));
    trusted.caFile = certificates.caFile;
    HttpResponse ok = settle(HttpRequest::Query(trusted));
    EXPECT_EQ(ok.statusCode, 200) << ok.error;
    EXPECT_EQ(ok.body, "over tls");

    // Same URL without the test authority: the certificate cannot be verified, so the handshake
    // fails before a request is sent. That is why the status is 0 and the hit count below stays at
    // one.
    HttpResponse untrusted = settle(HttpRequest::Query(HttpRequestParams(server->url("/secure"))));
    EXPECT_EQ(untrusted.statusCode, 0);
    EXPECT_FALSE(untrusted.error.empty());
    EXPECT_EQ(server->hits("/secure"), 1u);

    // The name must match too: the certificate is for 127.0.0.1 and localhost only.
    HttpRequestParams download(server->url("/secure"));
    // Downloads take the authority file from the same parameter as queries.
    download.caFile = certificates.caFile;
    download.destinationPath = ZT::test::TestRoot::makeFolder("tlsdownload") + "/file";
    HttpResponse fetched = settle(HttpRequest::DownloadFile(download));
    EXPECT_EQ(fetched.statusCode, 200) << fetched.error;
    EXPECT_EQ(readFile(download.destinationPath), "over tls");
}

}  // namespace
