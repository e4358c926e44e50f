#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/controller/TesselServiceWebConfig.h"
#include "app/services/OAuth2Authorization.h"
#include "foundation/Promise.h"
#include "foundation/TaskClock.h"
#include "foundation/json/Serializable.h"
#include "testing/IdentityServiceStandIn.h"
#include "testing/PromiseWait.h"
#include "testing/TestRoot.h"

namespace {

using ZT::OAuth2Authorization;
using ZT::OAuth2config;
using ZT::OAuth2Credentials;
using ZT::TesselServiceWebConfig;
using ZT::test::IdentityServiceStandIn;
using ZT::test::TestRoot;

// What the configuration is expected to use for fields left empty. These have to match the
// built-in fallback settings.
constexpr const char* kFallbackClientId = "7E3D90B2-4C1F-4A6E-9D25-61F0B8C4A3E7";
constexpr const char* kFallbackSecret = "2B8F6C14-D0A9-4E73-8B52-C97E1D046F38";
constexpr const char* kFallbackOrigin = "https://identity.tarnby.invalid";
constexpr const char* kEncodedRedirect = "qvapp%3A%2F%2Flocalhost%2Fidentity%2Fv1%2Fveltro";

TEST(AuthorizeUrlTest, PlaceholdersAreReplacedInOrder) {
    // The redirect address is percent-encoded byte by byte, except for letters, digits and "-._~",
    // so the two UTF-8 bytes of an accented e become %C3%A9. The scope goes in unchanged, as its
    // plus signs already stand for blanks. A placeholder that occurs twice is replaced twice.
    struct Case {
        std::string authorizeUrl;
        std::string redirectUri;
        std::string scope;
        std::string expected;
    } cases[] = {
        {"o/?c=$client_id&s=$state&r=$redirect_uri&sc=$scope",
         "qvapp://localhost/identity/v1/veltro", "openid+profile+email+name+given_name",
         std::string("o/?c=cid&s=st&r=") + kEncodedRedirect +
             "&sc=openid+profile+email+name+given_name"},
        {"$state/$state", "", "", "st/st"},
        {"r=$redirect_uri", "a-b.c_d~e f\ng\xC3\xA9", "", "r=a-b.c_d~e%20f%0Ag%C3%A9"},
        {"no placeholders", "x", "y", "no placeholders"},
        {"$client_id", "", "", "cid"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        OAuth2config config;
        config.authorizeUrl = c.authorizeUrl;
        config.clientId = "cid";
        config.state = "st";
        config.redirectUri = c.redirectUri;
        config.scope = c.scope;
        EXPECT_EQ(OAuth2Authorization::buildAuthorizeUrl(config), c.expected) << c.authorizeUrl;
    }
}

TEST(WebConfigTest, SignInConfiguration) {
    // Each of the three fields falls back on its own: setting only the client id keeps the
    // fallback origin and secret.
    struct Case {
        const char* name;
        std::string urlIdP;
        std::string clientId;
        std::string secret;
        std::string origin;
        std::string expectedId;
        std::string expectedSecret;
    } cases[] = {
        {"empty", "", "", "", kFallbackOrigin, kFallbackClientId, kFallbackSecret},
        {"origin only", "https://id.example.test", "", "", "https://id.example.test",
         kFallbackClientId, kFallbackSecret},
        {"client id only", "", "mine", "", kFallbackOrigin, "mine", kFallbackSecret},
        {"secret only", "", "", "hush", kFallbackOrigin, kFallbackClientId, "hush"},
        {"all", "https://o.test", "mine", "hush", "https://o.test", "mine", "hush"},
    };
    for (const Case& c : cases) {
        TesselServiceWebConfig web;
        web.urlIdP = c.urlIdP;
        web.o2ClientId = c.clientId;
        web.o2ClientSec = c.secret;
        const OAuth2config config = web.toOAuth2Config();
        // The configuration still holds the placeholders. They are filled in only by
        // buildAuthorizeUrl, which the last check of the loop covers.
        EXPECT_EQ(config.authorizeUrl,
                  c.origin +
                      "/oauth2/authz/?response_type=code&client_id=$client_id&state=$state"
                      "&redirect_uri=$redirect_uri&scope=$scope")
            << c.name;
        EXPECT_EQ(config.tokenUrl, c.origin + "/oauth2/access") << c.name;
        EXPECT_EQ(config.clientId, c.expectedId) << c.name;
        EXPECT_EQ(config.clientSecret, c.expectedSecret) << c.name;
        EXPECT_EQ(config.redirectUri, "qvapp://localhost/identity/v1/veltro");
        EXPECT_EQ(config.scope, "openid+profile+email+name+given_name");
        EXPECT_EQ(OAuth2Authorization::buildAuthorizeUrl(config),
                  c.origin + "/oauth2/authz/?response_type=code&client_id=" + c.expectedId +
                      "&state=" + config.state + "&redirect_uri=" + kEncodedRedirect +
                      "&scope=openid+profile+email+name+given_name")
            << c.name;
    }
}

TEST(WebConfigTest, EachConfigurationHasItsOwnState) {
    const TesselServiceWebConfig web;
    const OAuth2config first = web.toOAuth2Config();
    const OAuth2config second = web.toOAuth2Config();
    EXPECT_NE(first.state, second.state);
    EXPECT_GE(first.state.size(), 32u);
    std::string a = OAuth2Authorization::buildAuthorizeUrl(first);
    std::string b = OAuth2Authorization::buildAuthorizeUrl(second);
    // Both states are replaced by the same letter, so the comparison shows that nothing else in
    // the two URLs differs.
    a.replace(a.find(first.state), first.state.size(), "S");
    b.replace(b.find(second.state), second.state.size(), "S");
    EXPECT_EQ(a, b);
}

TEST(WebConfigTest, FallbackIsASetting) {
    // The fallback is shared by the whole process, so the old value is kept and put back before
    // the first check. The tests that follow then see the usual settings whatever the outcome
    // here.
    const TesselServiceWebConfig::SignInFallback saved =
        TesselServiceWebConfig::getSignInFallback();
    TesselServiceWebConfig::SignInFallback other;
    other.identityOrigin = "https://elsewhere.test";
    other.clientId = "other-id";
    TesselServiceWebConfig::setSignInFallback(other);
    const OAuth2config config = TesselServiceWebConfig().toOAuth2Config();
    TesselServiceWebConfig::setSignInFallback(saved);
    EXPECT_EQ(config.tokenUrl, "https://elsewhere.test/oauth2/access");
    EXPECT_EQ(config.clientId, "other-id");
    // The secret was not set in the new fallback, so a default-constructed one already carries the
    // built-in value.
    EXPECT_EQ(config.clientSecret, kFallbackSecret);
}

TEST(WebConfigTest, PageJsonHoldsNoSecret) {
    struct Case {
        TesselServiceWebConfig web;
        std::string expected;
    } cases[2];
    // Cleared so that the expected text does not depend on the field's default.
    cases[0].web.serviceVariation.clear();
    cases[0].expected =
        "{\"endpoint\":{\"qv\":{\"urlIdP\":\"\",\"urlStore\":\"\",\"urlProfile\":\"\","
        "\"o2ClientId\":\"\",\"o2ClientSec\":\"\"},\"serviceVariation\":\"\",\"authToken\":\"\"}}";
    TesselServiceWebConfig& full = cases[1].web;
    full.urlIdP = "https://id.test";
    full.urlStore = "https://store.test";
    full.urlProfile = "https://profile.test";
    full.o2ClientId = "client";
    // The secret and the service token are set here, yet both are expected as empty strings in the
    // JSON. The keys themselves stay, so the page finds the same structure in either case.
    full.o2ClientSec = "very-secret";
    full.serviceVariation = "stage";
    full.authToken = "token-of-the-service";
    cases[1].expected =
        "{\"endpoint\":{\"qv\":{\"urlIdP\":\"https://id.test\",\"urlStore\":\"https://store.test\","
        "\"urlProfile\":\"https://profile.test\",\"o2ClientId\":\"client\",\"o2ClientSec\":\"\"},"
        "\"serviceVariation\":\"stage\",\"authToken\":\"\"}}";
    for (const Case& c : cases) {
        SerializableJsonObject object;
        ASSERT_TRUE(c.web.populateJsonObject(object));
        std::string text = object.toJson();
        // Compare without the writer's layout blanks.
        std::string compact;
        bool inString = false;
        for (size_t i = 0; i < text.size(); ++i) {
            const char ch = text[i];
            // Tracks whether the position is inside a string, where blanks belong to the value and
            // must be kept. A quote after a backslash is part of the string and does not end it.
            if (ch == '"' && (i == 0 || text[i - 1] != '\\')) {
                inString = !inString;
            }
            if (inString || (ch != ' ' && ch != '\n' && ch != '\t')) {
                compact += ch;
            }
        }
        EXPECT_EQ(compact, c.expected);
        // Searches the raw text and not the compacted copy, so the secrets are shown to be missing
        // from what the page would really get.
        EXPECT_EQ(text.find("very-secret"), std::string::npos);
        EXPECT_EQ(text.find("token-of-the-service"), std::string::npos);
    }
}

// The code exchange against the identity stand-in.
class CodeExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock stands still at this time, so the expiry of a token can be checked to the
        // second.
        clock = std::make_shared<ZT::ManualTaskClock>(1700000000);
        ZT::TaskClock::install(clock);
        // Issued states are kept for the whole process, and those of earlier tests would count
        // towards the limit on outstanding ones.
        OAuth2Authorization::forgetStates();
        identity.start(TestRoot::makeFolder("identity"));
        IdentityServiceStandIn::User user;
        user.id = "u1";
        user.email = "u1@example.test";
        identity.addUser(user);
        web.urlIdP = identity.urlIdP();
        web.o2ClientId = IdentityServiceStandIn::kClientId;
        web.o2ClientSec = IdentityServiceStandIn::kClientSecret;
        config = web.toOAuth2Config();
    }
    void TearDown() override {
        identity.stop();
        ZT::TaskClock::install(nullptr);
    }

    // A state that went out in an authorize URL.
    std::string issuedState() {
        // Starts from a new configuration each time, because a state is used up by its exchange.
        // The URL is not needed, only the fact that it was built with this state.
        OAuth2config fresh = web.toOAuth2Config();
        OAuth2Authorization::buildAuthorizeUrl(fresh);
        return fresh.state;
    }

    struct Outcome {
        bool resolved = false;
        OAuth2Credentials credentials;
        std::string error;
    };
    Outcome exchange(const std::string& code, const std::string& state) {
        // The request always uses the fixture's configuration. The state is passed separately, so
        // a test can combine any code with any state.
        auto promise = OAuth2Authorization::exchangeCode(config, code, state);
        ZT::test::WaitForPromise(promise, "the code exchange");
        Outcome outcome;
        outcome.resolved = promise->resolved();
        if (outcome.resolved) {
            // The promise is settled by now, so the callback fills the local outcome before it is
            // returned.
            promise->then([&](const OAuth2Credentials& c) { outcome.credentials = c; });
        } else {
            outcome.error = promise->error().message;
        }
        return outcome;
    }

    std::shared_ptr<ZT::ManualTaskClock> clock;
    IdentityServiceStandIn identity;
    TesselServiceWebConfig web;
    OAuth2config config;
};

TEST_F(CodeExchangeTest, GoodCodeGivesTokens) {
    struct Case {
        std::optional<int64_t> lifetime;
        int64_t expectedExpiry;
    } cases[] = {
        {3600, 1700000000 + 3600},
        // Without "expires_in" the token set takes the model's default lifetime.
        {std::nullopt, 1700000000 + OAuth2Credentials::kDefaultLifetimeSeconds},
    };
    for (const Case& c : cases) {
        identity.setTokenLifetime(c.lifetime);
        const std::string code = identity.issueAuthorizationCode("u1", config.redirectUri);
        const Outcome outcome = exchange(code, issuedState());
        ASSERT_TRUE(outcome.resolved) << outcome.error;
        EXPECT_FALSE(outcome.credentials.access_token.empty());
        EXPECT_FALSE(outcome.credentials.refresh_token.empty());
        EXPECT_EQ(outcome.credentials.expiry, c.expectedExpiry);
    }
    const auto requests = identity.requests();
    ASSERT_FALSE(requests.empty());
    const auto& last = requests.back();
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.header("content-type"), "application/x-www-form-urlencoded");
    auto form = IdentityServiceStandIn::decodeForm(last.body);
    EXPECT_EQ(form["grant_type"], "authorization_code");
    EXPECT_EQ(form["redirect_uri"], "qvapp://localhost/identity/v1/veltro");
}

TEST_F(CodeExchangeTest, RefusedRepliesCarryTheirStatus) {
    // The error is the status, a colon and the reply's body. A 200 whose body cannot be read as
    // tokens is the exception: its body is left out, because it may hold part of a token, as in
    // the fourth case.
    struct Case {
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {401, "{\"error\":\"invalid_client\"}", "401: {\"error\":\"invalid_client\"}"},
        {400, "bad", "400: bad"},
        {200, "", "200: "},
        {200, "not json {\"access_token\":\"leak\"", "200: "},
        {204, "", "204: "},
        {500, "", "500: "},
    };
    for (const Case& c : cases) {
        // The fault answers in place of the token endpoint, so the code may be any text. The state
        // still has to be a good one, or the exchange would end before a request is sent.
        identity.setFault(IdentityServiceStandIn::Endpoint::Token,
                          ZT::test::HttpTestResponse::Text(c.status, c.body));
        const Outcome outcome = exchange("any", issuedState());
        EXPECT_FALSE(outcome.resolved);
        EXPECT_EQ(outcome.error, c.expected);
    }
}

TEST_F(CodeExchangeTest, CodeIsSentAsOneValue) {
    // If the code went into the form unencoded, the ampersand would end it and x would arrive as a
    // parameter of its own.
    const std::string code = identity.issueAuthorizationCode("u1", config.redirectUri) + "&x=1";
    const Outcome outcome = exchange(code, issuedState());
    // The stand-in knows no such code: it arrived whole, not as a code plus a parameter.
    EXPECT_EQ(outcome.error, "400: {\"error\": \"invalid_grant\"}");
    auto form = IdentityServiceStandIn::decodeForm(identity.requests().back().body);
    EXPECT_EQ(form["code"], code);
    EXPECT_EQ(form.count("x"), 0u);
    EXPECT_EQ(form["client_secret"], IdentityServiceStandIn::kClientSecret);
}

TEST_F(CodeExchangeTest, StateMustBeIssuedAndUnused) {
    const std::string state = issuedState();
    const std::string code = identity.issueAuthorizationCode("u1", config.redirectUri);
    // The hits are compared with this number to tell a refusal made on this side, which sends
    // nothing, from one made by the service.
    const size_t before = identity.hits(IdentityServiceStandIn::Endpoint::Token);
    EXPECT_EQ(exchange(code, "never-issued").error, "state mismatch");
    EXPECT_EQ(exchange(code, "").error, "state mismatch");
    EXPECT_EQ(identity.hits(IdentityServiceStandIn::Endpoint::Token), before);
    // The two mismatches before did not use up the code or the state, so the proper pair still
    // works.
    EXPECT_TRUE(exchange(code, state).resolved);
    // The code is new and only the state is used, so the refusal is due to the state.
    EXPECT_EQ(exchange(identity.issueAuthorizationCode("u1", config.redirectUri), state).error,
              "state mismatch");
    EXPECT_EQ(identity.hits(IdentityServiceStandIn::Endpoint::Token), before + 1);

    // States expire, and only the newest ones are kept.
    const std::string old = issuedState();
    // One second past the lifetime, which is enough for the state to be refused.
    clock->advance(OAuth2Authorization::kStateLifetimeSeconds + 1);
    EXPECT_EQ(exchange("c", old).error, "state mismatch");
    const std::string oldest = OAuth2Authorization::issueState();
    // With the one before the loop, this issues one state more than may be outstanding, so the
    // oldest has to give way. No time passes here, so it cannot have expired instead.
    for (size_t i = 0; i < OAuth2Authorization::kMaxOutstandingStates; ++i) {
        OAuth2Authorization::issueState();
    }
    EXPECT_EQ(exchange("c", oldest).error, "state mismatch");
    EXPECT_EQ(identity.hits(IdentityServiceStandIn::Endpoint::Token), before + 1);
}

TEST_F(CodeExchangeTest, StoppedServiceGivesTheClientsError) {
    const std::string state = issuedState();
    identity.stop();
    const Outcome outcome = exchange("code", state);
    EXPECT_FALSE(outcome.resolved);
    EXPECT_FALSE(outcome.error.empty());
    // The error has to come from the failed request. This text would mean that the promise was
    // dropped without ever being settled.
    EXPECT_EQ(outcome.error.find("Promise Went Out of Scope"), std::string::npos) << outcome.error;
}

}  // namespace
