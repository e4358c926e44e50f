// The subscription API's "authorize" and "user" resources in the running service: a program
// registers, then reads the profile of its machine user's account or signs that user in.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/Url.h"
#include "foundation/json/Elements.h"
#include "foundation/json/picojson.h"
#include "messaging/ServerRequest.h"
#include "model/QVErrorResponse.h"
#include "model/TesselUserAccount.h"
#include "service/accounts/AuthorizationResource.h"
#include "service/accounts/QVUserLoginRequest.h"
#include "service/accounts/QVUserProfileResponse.h"
#include "service/accounts/UserAccountResource.h"
#include "service/accounts/UserResource.h"
#include "service/accounts/tests/AccountsFixture.h"
#include "service/host/ApiClientRegistry.h"
#include "service/host/QVAuthRequest.h"
#include "service/host/RequestPeer.h"
#include "service/host/ServiceComposition.h"
#include "service/host/TesselServer.h"
#include "testing/LogCapture.h"
#include "testing/RecordingWriter.h"
#include "testing/ServiceHarness.h"

namespace ZT {
namespace test {
namespace {

// The service's tree with the two resources of the subscription API that this library makes.
class SubscriptionComposition : public ServiceComposition {
  public:
    void startProductDatabase(TesselServer&) override {}  // the test's keyed database is shared
    // Paths are compared as a whole, and a path outside these two gets a null reference, meaning
    // that this composition has no resource for it.
    RefPtr<ServerResourceHandlerBase> createResource(const std::string& path,
                                                     TesselServer&) override {
        if (path == "/qvo/v1/user") {
            return RefPtr<ServerResourceHandlerBase>(new Plenora::UserResource());
        }
        if (path == "/qvo/v1/authorize") {
            return RefPtr<ServerResourceHandlerBase>(new Plenora::AuthorizationResource());
        }
        return RefPtr<ServerResourceHandlerBase>();
    }
};

// A peer other than the user running the tests, used to try that user's registrations from
// outside.
constexpr uid_t kSubscriptionNobody = 65534;
// The one answer for a token that is absent, unknown, lapsed or registered by another peer, so a
// caller cannot tell these cases apart.
constexpr const char* kMissing = "Auth session is missing";

struct SubscriptionReply {
    int status = 0;
    std::string body;
};

// Offers two ways into the service. frame() goes over the socket, where the peer is the test
// process itself; requestAs() stays in process and can claim any uid. Most tests register first
// and then use the token they get back.
class SubscriptionApiTest : public AccountsTest {
  protected:
    // The composition goes to the base constructor, so it is already in place when the base set-up
    // runs.
    SubscriptionApiTest() : AccountsTest(std::make_shared<SubscriptionComposition>()) {}

    void SetUp() override {
        AccountsTest::SetUp();
        // The name that belongs to this process's own uid. Accounts are stored under it because
        // requests over the socket come from this user.
        _me = RequestPeer(::getuid(), ::getpid()).getUserName();
        IdentityServiceStandIn::User user;
        user.id = "u1";
        user.firstName = "Ada";
        // A last name of two words, so that the split of the full name is tested on more than the
        // simple case.
        user.lastName = "Byron King";
        user.email = "ada@example.invalid";
        user.password = "pw";
        _identity.addUser(user);
    }
    void TearDown() override {
        // The query is static and would outlive the test: without this, the flags set by one test
        // would show up in the next one's profiles.
        UserAccountResource::setOptOutQuery(nullptr);
        AccountsTest::TearDown();
    }

    // A frame on the service socket.
    SubscriptionReply frame(const std::string& resource, _zt_server_request_methods action,
                            const std::string& content = "{}") {
        // Sends and waits in one step. If nothing is received, the check below reports it and
        // names the resource.
        const ServiceReply reply = harness()->send(resource, action, content);
        EXPECT_TRUE(reply.received) << resource;
        return SubscriptionReply{reply.status, reply.body};
    }

    // Through the whole tree in process, as a peer of that uid, with a header of our own.
    SubscriptionReply requestAs(uid_t uid, const std::string& path,
                                _zt_server_request_methods action, const std::string& content = "",
                                const std::string& bearer = "") {
        // The path is made into an absolute URL, so a query string such as "?accessToken=..." at
        // its end is parsed as one.
        RefPtr<ServerRequest> request(new ServerRequest(
            Url::CreateFromAbsoluteURL("ds://localhost" + path), action, content));
        request->setHeader(RequestPeer::kUidHeader, std::to_string(uid));
        request->setHeader(RequestPeer::kPidHeader, "4242");
        // The header is left out altogether for an empty token, since an empty "Bearer" value
        // would be a different request.
        if (!bearer.empty()) {
            request->setHeader("Authorization", "Bearer " + bearer);
        }
        auto* writer = new RecordingWriter();
        // Taken before the writer is handed over; the shared record stays readable after the
        // writer is gone.
        auto record = writer->record();
        request->setMessageWriter(RefPtr<MessageWriter>(writer));
        const int16_t returned = harness()->server().handleClientRequest(request);
        request.reset();
        EXPECT_TRUE(RecordingWriter::waitSent(record, std::chrono::seconds(30))) << path;
        // The record is filled from another thread, so its status and body are read together under
        // its mutex.
        std::lock_guard<std::mutex> lock(record->mutex);
        // Folds the two ways of failing into one number. A status that was written wins; if it is
        // 0, the handler's return value counts, so a handler that returns 403 and writes no status
        // comes out as 403.
        return SubscriptionReply{record->status != 0 ? record->status : returned, record->body};
    }

    // A registration for the machine user; its access token.
    std::string authorize(const std::string& machineUser) {
        const SubscriptionReply reply = frame("/qvo/v1/authorize", eServerRequestPost,
                                              R"({"machineUser": ")" + machineUser + "\"}");
        EXPECT_EQ(reply.status, 0) << reply.body;
        picojson::value parsed;
        picojson::parse(parsed, reply.body);
        // If the reply has no token text the result is an empty string, and the caller's next
        // request then fails for want of a session.
        return parsed.get("accessToken").is<std::string>()
                   ? parsed.get("accessToken").get<std::string>()
                   : std::string();
    }

    // Carries the token in the query string; the other way, in a header, needs requestAs().
    SubscriptionReply profileByParameter(const std::string& token) {
        return frame("/qvo/v1/user?accessToken=" + token, eServerRequestGet);
    }

    // The two spaces in the full name and the company name are deliberate inputs: the profile has
    // to split the first correctly and must not show the second as the organization.
    void storeAccount(const std::string& machineUser) {
        TesselUserAccount account = identityAccount(machineUser, "u1");
        account.email = "ada@example.invalid";
        account.cid = "u1";
        account.fullname = "Ada  Byron King";
        account.companyName = "Analytical Engines";
        insertRow(account);
    }

    std::string _me;
};

// The reply states an expiry of kNow + 600, but the token is honoured for a shorter time: it still
// works after 499 seconds and is refused after 500. Clients that renew by the stated time alone
// would therefore be late.
TEST_F(SubscriptionApiTest, AuthorizeAnswersAFreshTokenThatLivesUnder500Seconds) {
    const SubscriptionReply reply = frame("/qvo/v1/authorize", eServerRequestPost, "{}");
    ASSERT_EQ(reply.status, 0);
    // Allows any spacing but fixes the order of the members, the token's form of 32 upper-case hex
    // digits, and an empty machine user when none was sent.
    EXPECT_TRUE(std::regex_search(
        reply.body, std::regex(R"(\{\s*"accessToken"\s*:\s*"[0-9A-F]{32}",\s*"expiresAt"\s*:\s*)" +
                               std::to_string(kNow + 600) + R"(,\s*"machineUser"\s*:\s*""\s*\})")))
        << reply.body;

    storeAccount(_me);
    const std::string first = authorize(_me);
    const std::string second = authorize(_me);
    // Registering again for the same user gives another token and leaves the first one valid, as
    // the two reads below show.
    EXPECT_NE(first, second);
    _clock->advance(499);
    EXPECT_EQ(profileByParameter(first).status, 0);
    EXPECT_EQ(profileByParameter(second).status, 0);
    // One more second reaches 500. Both tokens were used a second ago, so use does not prolong
    // them.
    _clock->advance(1);
    for (const std::string& token : {first, second}) {
        const SubscriptionReply lapsed = profileByParameter(token);
        EXPECT_EQ(lapsed.status, 404);
        EXPECT_EQ(lapsed.body, kMissing);
    }
}

// A member of another JSON type keeps its default: a process id sent as text registers the
// client with process id 0.
TEST_F(SubscriptionApiTest, AProcessIdSentAsTextRegistersWithItsDefault) {
    storeAccount(_me);
    const SubscriptionReply reply =
        frame("/qvo/v1/authorize", eServerRequestPost,
              R"({"clientProcessId": "4242", "machineUser": ")" + _me + "\"}");
    ASSERT_EQ(reply.status, 0) << reply.body;
    picojson::value parsed;
    picojson::parse(parsed, reply.body);
    ASSERT_TRUE(parsed.get("accessToken").is<std::string>()) << reply.body;
    EXPECT_EQ(parsed.get("machineUser").to_str(), _me);
    // The reply does not show the process id, so the registration is looked up in the registry
    // itself.
    RefPtr<Promise<Plenora::QVAuthRequest>> registered =
        Plenora::ApiClientRegistry::getInstance().findClient(
            parsed.get("accessToken").get<std::string>());
    // The lookup has to be settled already, because getResult() is called below without waiting.
    ASSERT_TRUE(registered->resolved());
    EXPECT_EQ(registered->getResult().clientProcessId, 0);
    EXPECT_EQ(profileByParameter(parsed.get("accessToken").get<std::string>()).status, 0);
}

// An unreadable body gives 400 and an unsupported method 404, both with an empty body. A wrong
// type for client, parentHost or xlink is refused, unlike the process id above, which falls back
// to its default.
TEST_F(SubscriptionApiTest, UnreadableRegistrationsAre400AndOtherMethods404) {
    // Bodies that are no JSON object reach the resource only in process: the socket's
    // transport refuses them itself.
    struct Case {
        const char* name;
        bool overSocket;
        const char* resource;
        _zt_server_request_methods action;
        const char* content;
        int status;
    } const cases[] = {
        {"an array", false, "/qvo/v1/authorize", eServerRequestPost, "[1]", 400},
        {"not JSON", false, "/qvo/v1/authorize", eServerRequestPost, "{not json", 400},
        {"client a text", true, "/qvo/v1/authorize", eServerRequestPost, R"({"client": "x"})", 400},
        {"parentHost a number", true, "/qvo/v1/authorize", eServerRequestPost,
         R"({"parentHost": 1})", 400},
        {"xlink an array", true, "/qvo/v1/authorize", eServerRequestPost, R"({"xlink": []})", 400},
        {"GET authorize", true, "/qvo/v1/authorize", eServerRequestGet, "{}", 404},
        {"DELETE user", true, "/qvo/v1/user", eServerRequestDelete, "{}", 404},
        {"UPDATE user", true, "/qvo/v1/user", eServerRequestUpdate, "{}", 404},
        {"POST user, an array", false, "/qvo/v1/user", eServerRequestPost, "[]", 400},
        {"POST user, no body", false, "/qvo/v1/user", eServerRequestPost, "", 400},
        {"POST user, not JSON", false, "/qvo/v1/user", eServerRequestPost, "nope", 400},
    };
    for (const Case& c : cases) {
        // Cases in process run as uid 0; those over the socket run as the test's own user.
        const SubscriptionReply reply = c.overSocket
                                            ? frame(c.resource, c.action, c.content)
                                            : requestAs(0, c.resource, c.action, c.content);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, "") << c.name;
    }
}

// Reads one profile by both routes and expects the same bytes, then checks the members, the log
// and the three ways to get no profile.
TEST_F(SubscriptionApiTest, TheProfileComesByHeaderOrParameterWithTheTenMembersInOrder) {
    storeAccount(_me);
    const std::string token = authorize(_me);
    // The capture starts after the registration, so it covers the two profile requests and what
    // follows them.
    LogCapture log("user");
    const SubscriptionReply byParameter = profileByParameter(token);
    const SubscriptionReply byHeader =
        requestAs(::getuid(), "/qvo/v1/user", eServerRequestGet, "", token);
    ASSERT_EQ(byParameter.status, 0) << byParameter.body;
    EXPECT_EQ(byHeader.status, 0) << byHeader.body;
    EXPECT_EQ(byHeader.body, byParameter.body);

    Plenora::QVUserProfileResponse profile;
    ASSERT_TRUE(profile.initWithJson(byParameter.body));
    std::vector<std::string> order;
    // Matches quoted letters only when a colon follows the closing quote, so a value such as a URL
    // is not taken for a member name. The body is scanned as text because a parsed object would
    // not preserve the order.
    const std::regex member(R"re("([A-Za-z]+)"\s*:)re");
    for (auto it = std::sregex_iterator(byParameter.body.begin(), byParameter.body.end(), member);
         it != std::sregex_iterator(); ++it) {
        order.push_back((*it)[1]);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"analyticsOptIn", "domain", "email", "firstname",
                                               "lastname", "organization", "token",
                                               "userTrialCommConsent", "username", "uuid"}));
    EXPECT_EQ(profile.email, "ada@example.invalid");
    EXPECT_EQ(profile.username, profile.email);
    EXPECT_EQ(profile.firstname, "Ada");
    EXPECT_EQ(profile.lastname, "Byron King");
    // Stays empty although the stored account has a company name.
    EXPECT_EQ(profile.organization, "");
    EXPECT_EQ(profile.uuid, "u1");
    EXPECT_FALSE(profile.token.empty());
    EXPECT_EQ(profile.domain, _identity.urlIdP());
    EXPECT_FALSE(profile.analyticsOptIn);  // no analytics in this service
    EXPECT_FALSE(profile.userTrialCommConsent);
    // The profile hands the token to the client, but neither it nor the registration's token may
    // reach the log.
    EXPECT_FALSE(log.contains(profile.token));
    EXPECT_FALSE(log.contains(token));

    // Without a token, with an unknown one, and for a machine user without an account.
    EXPECT_EQ(frame("/qvo/v1/user", eServerRequestGet).body, kMissing);
    // Has the right form but was not issued, so it is answered like a missing one.
    EXPECT_EQ(profileByParameter("0123456789ABCDEF0123456789ABCDEF").body, kMissing);
    // This registration is valid and only the account is missing. The status is 404 as before, but
    // the body is an error document, which lets a client tell "not signed in" from "no session".
    const SubscriptionReply none = profileByParameter(authorize("nobody-here"));
    EXPECT_EQ(none.status, 404);
    Plenora::QVErrorResponse error;
    ASSERT_TRUE(error.initWithJson(none.body)) << none.body;
    EXPECT_EQ(error.identifier, "user.notfound");
}

// The query reports opting out while the profile reports opting in, so each value is inverted: 1
// for analytics gives analyticsOptIn false and leaves the consent flag true. A rejected query
// gives false for both, although its numbers in the table are 0.
TEST_F(SubscriptionApiTest, TheFlagsFollowTheOptOutQueryAndAFailedQueryLeavesThemFalse) {
    storeAccount(_me);
    const std::string token = authorize(_me);
    struct Case {
        bool resolves;
        int32_t optedOut;
        int32_t commOptedOut;
        bool analyticsOptIn;
        bool consent;
    } const cases[] = {
        {true, 0, 0, true, true},
        {true, 1, 0, false, true},
        {true, 0, 1, true, false},
        {false, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        // The case is captured by copy, so the query does not depend on the loop variable. The
        // promise is settled before it is returned, so the request does not have to wait for it.
        UserAccountResource::setOptOutQuery([c](const ZTL::UserAccount&) {
            RefPtr<Promise<UserAccountResource::OptOut>> state(
                new Promise<UserAccountResource::OptOut>());
            if (c.resolves) {
                state->resolve(UserAccountResource::OptOut{c.optedOut, c.commOptedOut});
            } else {
                state->reject("analytics store closed");
            }
            return state;
        });
        // The same token serves all four cases, so the flags must be asked for anew with each
        // request.
        const SubscriptionReply reply = profileByParameter(token);
        // A failed query must not fail the request: the profile is still delivered.
        ASSERT_EQ(reply.status, 0);
        Plenora::QVUserProfileResponse profile;
        ASSERT_TRUE(profile.initWithJson(reply.body));
        EXPECT_EQ(profile.analyticsOptIn, c.analyticsOptIn) << c.optedOut << c.resolves;
        EXPECT_EQ(profile.userTrialCommConsent, c.consent) << c.commOptedOut << c.resolves;
    }
}

// The machine user comes from the registration and not from the body, which holds only the sign-in
// data. A refused password, a missing token and a success are tried in turn.
TEST_F(SubscriptionApiTest, PostSignsTheRegisteredMachineUserInWithAPasswordGrant) {
    const std::string token = authorize(_me);
    const SubscriptionReply refused =
        frame("/qvo/v1/user?accessToken=" + token, eServerRequestPost,
              R"({"username": "ada@example.invalid", "password": "wrong"})");
    EXPECT_EQ(refused.status, 404);
    Plenora::QVErrorResponse error;
    ASSERT_TRUE(error.initWithJson(refused.body)) << refused.body;
    // The identity service's 401 sits inside the error document, while the reply itself has status
    // 404.
    EXPECT_EQ(error.errorCode, 401);
    EXPECT_EQ(accountRows(), 0u);

    const SubscriptionReply missing =
        frame("/qvo/v1/user", eServerRequestPost,
              R"({"username": "ada@example.invalid", "password": "pw"})");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, kMissing);

    // The token is still good after the refused attempt. The grant type "code" does not change the
    // outcome: the username and password are enough.
    const SubscriptionReply signedIn =
        frame("/qvo/v1/user?accessToken=" + token, eServerRequestPost,
              R"({"username": "ada@example.invalid", "password": "pw", "grantType": "code"})");
    EXPECT_EQ(signedIn.status, 0);
    EXPECT_EQ(signedIn.body, "");
    ZTL::UserAccount row;
    ASSERT_TRUE(readRow(_me, row));
    EXPECT_EQ(row.cid, "u1");
    EXPECT_EQ(row.email, "ada@example.invalid");
}

// A registration is bound to the uid that made it. This is checked when registering, and again for
// each way of presenting a token.
TEST_F(SubscriptionApiTest, RegistrationsAndTokensBelongToTheirPeer) {
    // If the tests themselves run as nobody, _me would be that peer's own user and would be
    // accepted, so the request below then names root.
    const std::string nobody = RequestPeer(kSubscriptionNobody, 1).getUserName();
    // Another user's machine user: refused, and no token comes back.
    const SubscriptionReply foreign =
        requestAs(kSubscriptionNobody, "/qvo/v1/authorize", eServerRequestPost,
                  R"({"machineUser": ")" + (_me == nobody ? std::string("root") : _me) + "\"}");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "");
    // Its own user it may register for.
    EXPECT_EQ(requestAs(kSubscriptionNobody, "/qvo/v1/authorize", eServerRequestPost,
                        R"({"machineUser": ")" + nobody + "\"}")
                  .status,
              0);

    storeAccount(_me);
    const std::string mine = authorize(_me);
    // The token is genuine but comes from another uid, and the answer is the same as for an
    // unknown one. The header route and the sign-in by POST have to refuse it in the same way.
    const SubscriptionReply stolen =
        requestAs(kSubscriptionNobody, "/qvo/v1/user?accessToken=" + mine, eServerRequestGet);
    EXPECT_EQ(stolen.status, 404);
    EXPECT_EQ(stolen.body, kMissing);
    const SubscriptionReply stolenByHeader =
        requestAs(kSubscriptionNobody, "/qvo/v1/user", eServerRequestGet, "", mine);
    EXPECT_EQ(stolenByHeader.body, kMissing);
    EXPECT_EQ(requestAs(kSubscriptionNobody, "/qvo/v1/user?accessToken=" + mine, eServerRequestPost,
                        R"({"username": "ada@example.invalid", "password": "pw"})")
                  .body,
              kMissing);
    EXPECT_EQ(profileByParameter(mine).status, 0);  // still the registering user's
}

// The first space ends the first name; the remaining words are joined by single spaces. "Ada
// Byron  King " gives "Ada" and "Byron King", so repeated and trailing spaces vanish. A leading
// space leaves the first name empty: " Ada" gives "" and "Ada".
TEST(SubscriptionRecordsTest, TheFullNameSplitsIntoAFirstNameAndTheRest) {
    struct Case {
        const char* fullName;
        const char* firstname;
        const char* lastname;
    } const cases[] = {
        {"Ada", "Ada", ""},
        {"Ada Lovelace", "Ada", "Lovelace"},
        {"Ada  Lovelace", "Ada", "Lovelace"},
        {"Ada Byron King", "Ada", "Byron King"},
        {"Ada   Byron  King ", "Ada", "Byron King"},
        {" Ada", "", "Ada"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        ZTL::UserAccount account;
        account.fullname = c.fullName;
        account.email = "e";
        Plenora::QVUserProfileResponse profile;
        // Set beforehand to show that setAccount() leaves the organization as it finds it.
        profile.organization = "kept";
        profile.setAccount(account);
        EXPECT_EQ(profile.firstname, c.firstname) << '"' << c.fullName << '"';
        EXPECT_EQ(profile.lastname, c.lastname) << '"' << c.fullName << '"';
        EXPECT_EQ(profile.username, "e");
        EXPECT_EQ(profile.organization, "kept");
    }
}

// Here initWithJson() accepts members that are missing or of another type and keeps their
// defaults: an empty username, "password" as the grant type and false for the replacement flag.
// The text "yes" does not count as true. Callers must therefore not take a true result as proof
// that a username was sent.
TEST(SubscriptionRecordsTest, TheSignInBodyReadsLeniently) {
    struct Case {
        const char* json;
        const char* username;
        const char* grantType;
        bool replaces;
    } const cases[] = {
        {R"({"username": "u", "password": "p", "grantType": "code", "replacesExistingLogin": true})",
         "u", "code", true},
        {R"({"username": 5, "grantType": null, "replacesExistingLogin": "yes"})", "", "password",
         false},
        {"{}", "", "password", false},
    };
    for (const Case& c : cases) {
        Plenora::QVUserLoginRequest request;
        EXPECT_TRUE(request.initWithJson(c.json)) << c.json;
        EXPECT_EQ(request.username, c.username) << c.json;
        EXPECT_EQ(request.grantType, c.grantType) << c.json;
        EXPECT_EQ(request.replacesExistingLogin, c.replaces) << c.json;
    }
}

}  // namespace
}  // namespace test
}  // namespace ZT
