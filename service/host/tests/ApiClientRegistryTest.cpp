/*
 * Exercises the registry that hands out access tokens and finds the registered request again by
 * token, along with the JSON forms of the request and response. The fixture puts a manual clock in
 * place before each test, so entries age only when a test moves the time. Its helpers turn the
 * registry's promises into plain values: one registers a request under a uid and returns the
 * response, the other looks up a token and yields either the request or the rejection's text. The
 * record tests at the end need neither clock nor registry.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>

#include "foundation/TaskClock.h"
#include "foundation/json/Elements.h"
#include "service/host/ApiClientRegistry.h"

using Plenora::ApiClientRegistry;
using Plenora::QVAuthRequest;
using Plenora::QVAuthResponse;

namespace {

constexpr int64_t kStart = 1700000000;

class ApiClientRegistryTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so tokens from one test don't count towards
    // another's cap. The installed clock is shared state outside the fixture, which is why
    // TearDown has to take it out again.
    void SetUp() override { ZT::TaskClock::install(clock); }
    void TearDown() override { ZT::TaskClock::install(nullptr); }

    QVAuthResponse issue(const QVAuthRequest& request, int64_t uid = 1000) {
        QVAuthResponse response;
        // The callback writes to a local by reference, so this relies on the promise being settled
        // already and the callback running before then() returns.
        registry.registerClient(request, uid)->then(
            [&](const QVAuthResponse& value) { response = value; });
        return response;
    }
    // The found request, or the rejection's text in `error`.
    bool find(const std::string& token, QVAuthRequest& found, std::string& error) {
        auto promise = registry.findClient(token);
        if (promise->resolved()) {
            promise->then([&](const QVAuthRequest& value) { found = value; });
            return true;
        }
        // A rejection leaves `found` as it was, and a success leaves `error` as it was, so a
        // caller reusing both must go by the returned flag.
        error = promise->error().message;
        return false;
    }

    std::shared_ptr<ZT::ManualTaskClock> clock = std::make_shared<ZT::ManualTaskClock>(kStart);
    ApiClientRegistry registry;
};

QVAuthRequest sampleRequest() {
    QVAuthRequest request;
    request.machineUser = "ada";
    request.clientProcessId = 4242;
    request.parentHost.identifier = "com.example.host";
    request.parentHost.version = "3.1";
    request.xlink.computerName = "studio";
    request.xlink.hardwareIdentifier = "hw-1";
    return request;
}

}  // namespace

TEST_F(ApiClientRegistryTest, IssuesRandomTokensThatFindTheRegisteredRequest) {
    const QVAuthResponse first = issue(sampleRequest());
    const QVAuthResponse second = issue(sampleRequest());
    for (const auto* response : {&first, &second}) {
        // regex_match has to cover the whole token: exactly 32 digits, upper case only.
        EXPECT_TRUE(std::regex_match(response->accessToken, std::regex("[0-9A-F]{32}")))
            << response->accessToken;
        // The clock stands still at kStart, so the expiry is exactly 1700000600.
        EXPECT_EQ(response->expiresAt, kStart + 600);
        EXPECT_EQ(response->machineUser, "ada");
    }
    EXPECT_NE(first.accessToken, second.accessToken);

    QVAuthRequest found;
    std::string error;
    ASSERT_TRUE(find(second.accessToken, found, error));
    EXPECT_EQ(found.machineUser, "ada");
    EXPECT_EQ(found.clientProcessId, 4242);
    EXPECT_EQ(found.parentHost.identifier, "com.example.host");
    EXPECT_EQ(found.xlink.hardwareIdentifier, "hw-1");
    EXPECT_TRUE(find(first.accessToken, found, error));  // both stay valid
    int64_t uid = 0;
    EXPECT_TRUE(registry.findClientUid(first.accessToken, uid));
    EXPECT_EQ(uid, 1000);
}

TEST_F(ApiClientRegistryTest, AnEntryGoesAHundredSecondsBeforeItsReportedExpiry) {
    const std::string token = issue(sampleRequest()).accessToken;
    QVAuthRequest found;
    std::string error;
    // The reported lifetime is 600 seconds but lookups stop at 500, so the last good second is
    // 499.
    clock->set(kStart + 499);
    EXPECT_TRUE(find(token, found, error));
    clock->set(kStart + 500);
    EXPECT_FALSE(find(token, found, error));
    EXPECT_EQ(error, "client not found or has expired");
    clock->set(kStart);
    EXPECT_FALSE(find(token, found, error));  // purged means gone, whatever the clock says now

    // A well-formed token that was never issued gets the same text as an expired one, so the
    // message doesn't tell the two apart.
    EXPECT_FALSE(find("0123456789ABCDEF0123456789ABCDEF", found, error));
    EXPECT_EQ(error, "client not found or has expired");
}

TEST_F(ApiClientRegistryTest, OneUserCannotCrowdOutAnother) {
    const std::string other = issue(sampleRequest(), 2000).accessToken;
    const std::string oldest = issue(sampleRequest(), 1000).accessToken;
    // Starts at 1 because `oldest` already counts: with a cap of 4 the loop would add 3, leaving
    // the user exactly full. The clock doesn't move here, so all entries share one time and the
    // oldest is known only by order of issue.
    for (size_t i = 1; i < ApiClientRegistry::kMaxTokensPerUid; ++i) {
        issue(sampleRequest(), 1000);
    }
    QVAuthRequest found;
    std::string error;
    EXPECT_TRUE(find(oldest, found, error));
    issue(sampleRequest(), 1000);  // one past the cap: that user's oldest goes
    EXPECT_FALSE(find(oldest, found, error));
    // This token was issued before `oldest`, so a cap counted over all users together would have
    // dropped it first.
    EXPECT_TRUE(find(other, found, error));
}

TEST(QVAuthRecords, JsonFormsReadAndWriteTheirMembers) {
    QVAuthRequest request = sampleRequest();
    request.enableEventStream = true;
    const std::string text = request.toJson();
    EXPECT_NE(text.find("\"clientProcessId\""), std::string::npos);

    QVAuthRequest read;
    ASSERT_TRUE(read.initWithJson(text));
    // Comparing the two texts covers each member that toJson writes, without naming them one by
    // one.
    EXPECT_EQ(read.toJson(), text);

    QVAuthRequest defaults;
    ASSERT_TRUE(defaults.initWithJson("{}"));
    EXPECT_EQ(defaults.client.identifier, "qv1api");
    EXPECT_EQ(defaults.client.version, "1.0");
    EXPECT_TRUE(defaults.enableAnalytics);
    EXPECT_FALSE(defaults.enableEventStream);

    // A text, flag or number of another kind keeps its default, as a missing one does.
    json::Object wrong;
    // Nothing is converted between kinds: the text "4242" leaves the id at 0, the text "false"
    // leaves analytics on, and the number 1 doesn't switch the event stream on.
    wrong["clientProcessId"] = json::String("4242");
    wrong["machineUser"] = json::Number(5);
    wrong["enableAnalytics"] = json::String("false");
    wrong["enableEventStream"] = json::Number(1);
    json::Object client;
    // Defaults apply member by member: the bad identifier falls back while the version beside it
    // is still read.
    client["identifier"] = json::Boolean(true);
    client["version"] = json::String("2.0");
    wrong["client"] = client;
    QVAuthRequest lenient;
    ASSERT_TRUE(lenient.initWithJsonObject(wrong));
    EXPECT_EQ(lenient.clientProcessId, 0);
    EXPECT_EQ(lenient.machineUser, "");
    EXPECT_TRUE(lenient.enableAnalytics);
    EXPECT_FALSE(lenient.enableEventStream);
    EXPECT_EQ(lenient.client.identifier, "qv1api");
    EXPECT_EQ(lenient.client.version, "2.0");
    // A nested part that is no object, or a number no 64-bit count holds, is the reader's error.
    json::Object part;
    part["xlink"] = json::String("x");
    EXPECT_THROW(QVAuthRequest().initWithJsonObject(part), std::runtime_error);
    json::Object huge;
    // 1e30 is far above the largest signed 64-bit value, about 9.2e18.
    huge["clientProcessId"] = json::Number(1e30);
    EXPECT_THROW(QVAuthRequest().initWithJsonObject(huge), std::runtime_error);

    QVAuthResponse response;
    // A preset value other than the default shows that the reader leaves the member alone rather
    // than resetting it.
    response.expiresAt = 77;
    ASSERT_TRUE(response.initWithJson("{\"accessToken\":\"T\",\"machineUser\":\"m\"}"));
    EXPECT_EQ(response.expiresAt, 77);  // a missing expiry leaves it as it was
    EXPECT_EQ(response.accessToken, "T");
}
