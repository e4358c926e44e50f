/*
 * Checks when a request goes out with the stored access token and when a refresh comes first, what
 * that refresh sends, and how each answer settles the promise and reaches the observer. A test
 * sets the server's reply for the token path, builds an authoriser around stored credentials,
 * calls authenticateRequest() and waits for the promise to settle. Times are seconds counted from
 * kNow on a manual clock, which is installed before a test and removed after it. The last test
 * reads token responses directly, without a server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "foundation/TaskClock.h"
#include "messaging/HttpResponse.h"
#include "service/host/OAuth2RequestAuth.h"
#include "testing/HttpTestServer.h"
#include "testing/PromiseWait.h"

using ZT::HttpAuthorization;
using ZT::OAuth2Credentials;
using ZT::Promise;
using ZT::test::HttpTestResponse;
using ZT::test::HttpTestServer;

namespace {

// The manual clock starts here and does not run by itself, so an expiry can be compared exactly
// and not within a tolerance.
constexpr int64_t kNow = 1700000000;
const char kTokenPath[] = "/oauth2/access";
// The lifetime of 3600 has to turn into the expiry kNow + 3600 in what the observer is told.
const char kFreshTokens[] =
    R"({"access_token": "new-access", "refresh_token": "new-refresh", "expires_in": 3600})";

// One call of the observer. The two flags are separate: a received token set gives refreshed, a
// refused refresh token gives rejected, and a failure that says nothing about the token gives
// neither.
struct ObservedRefresh {
    OAuth2Credentials tokens;
    bool refreshed;
    bool rejected;
    bool hadResponse;
};

// A loopback token endpoint, a driven clock and an observer that records every refresh.
class OAuth2RequestAuthTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock is shared by the whole process and not handed to the authoriser, so it has to
        // be in place before a test asks for an authorization.
        ZT::TaskClock::install(_clock);
        _server.start();
        _config.tokenUrl = _server.url(kTokenPath);
        _config.clientId = "client-id";
        _config.clientSecret = "client-secret";
    }
    void TearDown() override {
        _server.stop();
        // Takes the shared clock away again, so that it does not stay installed for tests that
        // follow.
        ZT::TaskClock::install(nullptr);
    }

    // The lifetime is relative and may be negative: -5 gives an expiry of kNow - 5, a token that
    // ran out five seconds ago.
    static OAuth2Credentials tokens(const std::string& access, int64_t expiresFromNow,
                                    const std::string& refresh = "refresh-1") {
        OAuth2Credentials credentials;
        credentials.access_token = access;
        credentials.refresh_token = refresh;
        credentials.expiry = kNow + expiresFromNow;
        return credentials;
    }

    RefPtr<ZT::OAuth2RequestAuth> authoriser(const OAuth2Credentials& stored) {
        // The credentials are captured by value because the source can be called after the
        // argument is gone. It gives the same stored set at each call, so a finished refresh does
        // not change what the next request starts from.
        return authoriser([stored] { return Promise<OAuth2Credentials>::Resolved(stored); });
    }

    RefPtr<ZT::OAuth2RequestAuth> authoriser(ZT::OAuth2RequestAuth::CredentialSource source) {
        // The observer captures the fixture, so the fixture has to outlive its calls. It notes
        // just whether there was a response and does not keep the pointer. The lock is there
        // because the call may come from another thread than the one running the test.
        return RefPtr<ZT::OAuth2RequestAuth>(new ZT::OAuth2RequestAuth(
            _config, std::move(source),
            [this](const OAuth2Credentials& t, bool refreshed, bool rejected, void*,
                   const ZT::HttpResponse* response) {
                std::lock_guard<std::mutex> lock(_mutex);
                _observed.push_back({t, refreshed, rejected, response != nullptr});
            }));
    }

    // The result of the wait is dropped here, so callers have to assert resolved() or rejected()
    // themselves before they read a result or an error.
    static RefPtr<Promise<HttpAuthorization>> settled(RefPtr<Promise<HttpAuthorization>> p) {
        ZT::test::WaitForPromise(p, "the request's authorization");
        return p;
    }

    // Returns a copy made under the lock, so a test can go through the records without holding the
    // mutex.
    std::vector<ObservedRefresh> observed() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _observed;
    }

    std::shared_ptr<ZT::ManualTaskClock> _clock = std::make_shared<ZT::ManualTaskClock>(kNow);
    HttpTestServer _server;
    ZT::OAuth2config _config;
    std::mutex _mutex;
    std::vector<ObservedRefresh> _observed;
};

TEST_F(OAuth2RequestAuthTest, TokenIsUsedUntilSixtySecondsBeforeItsExpiry) {
    _server.on(kTokenPath, HttpTestResponse::Text(200, kFreshTokens));
    // The limit itself counts as too late: with 61 s left the token is used, with 60 s left it is
    // replaced. An empty access token is refreshed too, although its expiry is an hour away.
    struct Case {
        const char* name;
        OAuth2Credentials stored;
        const char* bearer;
        size_t refreshes;
    } cases[] = {
        {"61 s left", tokens("old-access", 61), "old-access", 0},
        {"60 s left", tokens("old-access", 60), "new-access", 1},
        {"expired", tokens("old-access", -5), "new-access", 1},
        {"no access token", tokens("", 3600), "new-access", 1},
    };
    // The server counts hits over the whole test, so the expected number is a running total: 0, 1,
    // 2 and 3 after the four cases.
    size_t refreshes = 0;
    for (const Case& c : cases) {
        auto result = settled(authoriser(c.stored)->authenticateRequest(ZT::HttpRequestParams()));
        ASSERT_TRUE(result->resolved()) << c.name << ": " << result->error().message;
        EXPECT_EQ(result->getResult().getHeaderValue(), std::string("Bearer ") + c.bearer)
            << c.name;
        refreshes += c.refreshes;
        EXPECT_EQ(_server.hits(kTokenPath), refreshes) << c.name;
    }
    // Every refresh told the observer of the new tokens, with their expiry from now.
    ASSERT_EQ(observed().size(), 3u);
    for (const ObservedRefresh& o : observed()) {
        EXPECT_TRUE(o.refreshed);
        EXPECT_FALSE(o.rejected);
        EXPECT_EQ(o.tokens.refresh_token, "new-refresh");
        EXPECT_EQ(o.tokens.expiry, kNow + 3600);
    }
}

TEST_F(OAuth2RequestAuthTest, RefreshSendsTheGrantAsAFormWithEveryValueEncoded) {
    _server.on(kTokenPath, HttpTestResponse::Text(200, kFreshTokens));
    // The refresh token holds characters that have a meaning in a form body. Unencoded, the "&"
    // would end the value early and the "+" would be read as a space. Expected are %26, %2B and
    // %3D, and %20 for the space.
    auto result = settled(authoriser(tokens("", 0, "a&b+c=d e"))->authenticateRequest({}));
    ASSERT_TRUE(result->resolved());
    const auto request = _server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body,
              "grant_type=refresh_token&refresh_token=a%26b%2Bc%3Dd%20e"
              "&client_id=client-id&client_secret=client-secret");
}

TEST_F(OAuth2RequestAuthTest, EachRefusalRejectsWithItsKeyAndTellsTheObserverWhatItMeans) {
    struct Case {
        const char* name;
        HttpTestResponse reply;
        const char* key;
        const char* message;
        // The HTTP status of the refusal, also when that is 200. The timeout is the exception,
        // with code 0 and the status in its key and message.
        int32_t code;
        size_t observerCalls;
        // True just for the 401. The key "invalid-refresh-token" also comes with the 200 replies,
        // so the key alone does not say that the refresh token was refused; this flag does.
        bool refreshTokenRejected;
        // A readable token set is reported as received, even without an access token, so that
        // the account drops it as invalid; an unreadable body says nothing about the token.
        bool reportedAsRefreshed;
    } cases[] = {
        {"401", HttpTestResponse::Text(401, R"({"error":"invalid_grant"})"),
         "oauth2.400.invalid-refresh-token", "Error Refreshing token", 401, 1, true, false},
        {"408", HttpTestResponse::Text(408, "slow"), "oauth2.408.timeout",
         "408: connection timeout", 0, 0, false, false},
        {"200 without a token set", HttpTestResponse::Text(200, "<html>"),
         "oauth2.400.invalid-refresh-token", "Error Refreshing token", 200, 1, false, false},
        {"200 with an empty object", HttpTestResponse::Text(200, "{}"),
         "oauth2.400.invalid-refresh-token", "Error Refreshing token", 200, 1, false, true},
        {"200 with an empty access token",
         HttpTestResponse::Text(200, R"({"access_token":"","refresh_token":"r","expires_in":60})"),
         "oauth2.400.invalid-refresh-token", "Error Refreshing token", 200, 1, false, true},
    };
    for (const Case& c : cases) {
        // The cases share one fixture, so earlier records have to go for the count and the index 0
        // below to belong to this case.
        _observed.clear();
        _server.on(kTokenPath, c.reply);
        auto result = settled(authoriser(tokens("", 0))->authenticateRequest({}));
        ASSERT_TRUE(result->rejected()) << c.name;
        EXPECT_EQ(result->error().key, c.key) << c.name;
        EXPECT_EQ(result->error().message, c.message) << c.name;
        EXPECT_EQ(result->error().code, c.code) << c.name;
        // The body of the refusal travels in the error's context, so the server's own reason is
        // still there for the caller.
        if (c.code == 401) {
            EXPECT_EQ(result->error().context, R"({"error":"invalid_grant"})");
        }
        ASSERT_EQ(observed().size(), c.observerCalls) << c.name;
        // The timeout case makes no observer call, so there is no record to look at.
        if (c.observerCalls > 0) {
            EXPECT_EQ(observed()[0].refreshed, c.reportedAsRefreshed) << c.name;
            EXPECT_EQ(observed()[0].rejected, c.refreshTokenRejected) << c.name;
            EXPECT_TRUE(observed()[0].tokens.access_token.empty()) << c.name;
        }
    }
}

TEST_F(OAuth2RequestAuthTest, FailuresWithoutAVerdictOnTheTokenKeepTheUserSignedIn) {
    // The credential source fails.
    auto noCredentials =
        settled(authoriser([] {
                    return Promise<OAuth2Credentials>::Rejected("could not find user");
                })->authenticateRequest({}));
    ASSERT_TRUE(noCredentials->rejected());
    EXPECT_EQ(noCredentials->error().key, "oauth2.400.invalid-refresh-token");
    EXPECT_EQ(noCredentials->error().message, "no credentials to refresh");
    EXPECT_EQ(noCredentials->error().context, "could not find user");
    EXPECT_EQ(noCredentials->error().code, 500);
    EXPECT_TRUE(observed().empty());

    // The token endpoint goes away without an answer.
    HttpTestResponse dropped;
    dropped.dropConnection = true;
    _server.on(kTokenPath, dropped);
    auto noAnswer = settled(authoriser(tokens("", 0))->authenticateRequest({}));
    ASSERT_TRUE(noAnswer->rejected());
    EXPECT_NE(noAnswer->error().key, "oauth2.400.invalid-refresh-token");
    ASSERT_EQ(observed().size(), 1u);
    EXPECT_FALSE(observed()[0].refreshed);
    EXPECT_FALSE(observed()[0].rejected);
}

TEST_F(OAuth2RequestAuthTest, ConcurrentRequestsShareOneRefreshOfTheirToken) {
    HttpTestResponse slow = HttpTestResponse::Text(200, kFreshTokens);
    // Keeps the first refresh open for 300 ms, so that the other two requests arrive while it is
    // still under way.
    slow.delayBeforeHeaders = std::chrono::milliseconds(300);
    _server.on(kTokenPath, slow);
    auto shared = authoriser(tokens("old", 10));
    // A second authoriser with the same refresh token: the sharing has to work across objects, not
    // just within one.
    auto other = authoriser(tokens("old", 10));
    // The three requests start before the first wait. Waiting in between would let one refresh
    // finish before the next request and there would be nothing to share.
    auto first = shared->authenticateRequest({});
    auto second = other->authenticateRequest({});
    auto third = shared->authenticateRequest({});
    for (auto* p : {&first, &second, &third}) {
        ASSERT_TRUE(ZT::test::WaitForPromise(*p, "the request's authorization"));
        ASSERT_TRUE((*p)->resolved()) << (*p)->error().message;
        EXPECT_EQ((*p)->getResult().getHeaderValue(), "Bearer new-access");
    }
    EXPECT_EQ(_server.hits(kTokenPath), 1u);
    // Both authorisers report into the same list, so a single record means that one observer call
    // was made for the three requests.
    EXPECT_EQ(observed().size(), 1u);

    // Once it has settled, a later expiry refreshes again.
    auto later = settled(shared->authenticateRequest({}));
    EXPECT_TRUE(later->resolved());
    EXPECT_EQ(_server.hits(kTokenPath), 2u);
}

TEST(OAuth2Credentials, TokenResponseReadingTakesWhatIsThereAndADefaultLifetime) {
    // This test has no fixture, so it installs the clock itself and takes it away at its end.
    auto clock = std::make_shared<ZT::ManualTaskClock>(kNow);
    ZT::TaskClock::install(clock);
    // 120.9 is cut to 120. A lifetime that is missing, is a string or does not fit, such as 1e300,
    // gives the default one. The largest 64-bit lifetime would overflow when added to kNow, so the
    // expiry stays at INT64_MAX.
    struct Case {
        const char* json;
        const char* access;
        int64_t expiry;
    } cases[] = {
        {R"({"access_token":"a","expires_in":120.9})", "a", kNow + 120},
        {R"({"access_token":"a"})", "a", kNow + OAuth2Credentials::kDefaultLifetimeSeconds},
        {R"({"access_token":5,"expires_in":"60"})", "",
         kNow + OAuth2Credentials::kDefaultLifetimeSeconds},
        {R"({"expires_in":1e300})", "", kNow + OAuth2Credentials::kDefaultLifetimeSeconds},
        {R"({"expires_in":9223372036854775807})", "", INT64_MAX},
    };
    for (const Case& c : cases) {
        OAuth2Credentials credentials;
        // Fields that are missing or of the wrong type do not make the reading fail; they leave an
        // empty access token or the default lifetime. False is kept for text that cannot be read,
        // as checked below.
        ASSERT_TRUE(credentials.initWithJson(c.json)) << c.json;
        EXPECT_EQ(credentials.access_token, c.access) << c.json;
        EXPECT_EQ(credentials.expiry, c.expiry) << c.json;
    }
    OAuth2Credentials credentials;
    EXPECT_FALSE(credentials.initWithJson("not json"));
    EXPECT_FALSE(credentials.initWithJson(""));
    ZT::TaskClock::install(nullptr);
}

}  // namespace
