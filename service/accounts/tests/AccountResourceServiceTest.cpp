// The "useraccount" resource mounted in the real service, driven over its socket by the client
// library the way the desktop application and the command-line tool drive it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Url.h"
#include "foundation/json/picojson.h"
#include "messaging/KXSerializable.h"
#include "messaging/ServerRequest.h"
#include "messaging/TesselAuthSession.h"
#include "messaging/TesselCommand.h"
#include "messaging/TesselConnection.h"
#include "messaging/TesselConnectionException.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/KXAuthClientInfo.h"
#include "messaging/client/TesselClient.h"
#include "model/QVErrorResponse.h"
#include "model/UserAccount.h"
#include "service/accounts/AccountsSettings.h"
#include "service/accounts/UserAccountResource.h"
#include "service/accounts/UserController.h"
#include "service/accounts/tests/AccountsFixture.h"
#include "service/host/RequestPeer.h"
#include "service/host/ServiceComposition.h"
#include "service/host/TesselServer.h"
#include "testing/LegacyStoreStandIn.h"
#include "testing/LogCapture.h"
#include "testing/RecordingStreamListener.h"
#include "testing/RecordingWriter.h"
#include "testing/ServiceHarness.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace test {
namespace {

using Endpoint = IdentityServiceStandIn::Endpoint;

// The service's tree with the account resource; the test's keyed database is the shared one.
class AccountResourceComposition : public ServiceComposition {
  public:
    // Left empty on purpose: AccountsTest::SetUp() has already configured the shared database
    // instance before the harness starts, and the tests must read the same database that the
    // service writes.
    void startProductDatabase(TesselServer&) override {}
    RefPtr<ServerResourceHandlerBase> createResource(const std::string& path,
                                                     TesselServer&) override {
        // The match is on the resource's base path only, so the actions below it, such as "get" or
        // "logout", are told apart by the resource itself. Other paths get a null handler.
        if (path == "/tessel/v1/useraccount") {
            return RefPtr<ServerResourceHandlerBase>(new UserAccountResource());
        }
        return RefPtr<ServerResourceHandlerBase>();
    }
};

// Turns each notification into one string, kind plus machine user, such as "login:alice", so that
// a test can compare content and order in a single vector comparison. The mutex is needed because
// notifications arrive on a strand while the test thread reads.
class RecordingVisitor : public UserNotificationVisitor {
  public:
    void visitLogin(const UserNotifications::Login& n) override { add("login:", n); }
    void visitLogout(const UserNotifications::Logout& n) override { add("logout:", n); }
    void visitRefreshed(const UserNotifications::Refreshed& n) override { add("refreshed:", n); }
    std::vector<std::string> seen() {
        // Draining comes before the lock: a notification still waiting on the strand needs the
        // same mutex in add(), so draining with it held could block.
        RecordingStreamListener::drain();  // visitors are told on the same strand
        std::lock_guard<std::mutex> lock(_mutex);
        return _seen;
    }

  private:
    void add(const char* kind, const UserNotification& n) {
        std::lock_guard<std::mutex> lock(_mutex);
        _seen.push_back(kind + n.account().machineUser);
    }
    std::mutex _mutex;
    std::vector<std::string> _seen;
};

// Stands for an ordinary peer, in contrast to uid 0, which the opt-in test uses to act for another
// user.
constexpr uid_t kNobody = 65534;

// Status 0 is success. Both request helpers below fill it that way, so a test can compare status
// and body without knowing which route the request took.
struct Reply {
    int status = 0;
    std::string body;
};

// Runs every test against a started service. _client checks what the client library makes of a
// reply, signedPost() shows the raw reply to a signed request, and requestAs() lets a test choose
// the peer's uid. Plain unsigned requests go through harness()->send().
class AccountResourceServiceTest : public AccountsTest {
  protected:
    // Passing a composition is what makes the base SetUp() start a service; without one harness()
    // would be null, and signedPost() and requestAs() both dereference it.
    AccountResourceServiceTest() : AccountsTest(std::make_shared<AccountResourceComposition>()) {}

    void SetUp() override {
        ZTL::SetSessionPublicKey("");  // trust the key the service signs its sessions with
        AccountsTest::SetUp();
        addUser("u1");
        addUser("u2");
        _listener = RecordingStreamListener::attach();
        static RecordingVisitor* visitor = new RecordingVisitor();  // lives with the controller
        // SetUp() runs once per test, but the visitor must be registered only once, or each
        // notification would be recorded several times. The static pointer remembers this across
        // fixture objects. One visitor serves all tests of the process, so its recorded entries
        // carry over.
        if (_visitor == nullptr) {
            UserController::getInstance().addVisitor(visitor);
        }
        _visitor = visitor;
        // Resolved through RequestPeer from this process's own uid, so it is the name under which
        // the client's socket requests count as the user's own. Another spelling of the name could
        // make the service treat _me as somebody else.
        _me = RequestPeer(::getuid(), ::getpid()).getUserName();
    }
    void TearDown() override {
        _listener->detach();
        // The query is set statically and outlives the test, and the opt-in test installs lambdas
        // that hold a reference to a local string. Clearing it here also covers a test that
        // returned early on a failed assertion.
        UserAccountResource::setOptOutQuery(nullptr);
        AccountsTest::TearDown();
    }

    static std::string path(const std::string& action) {
        return "/tessel/v1/useraccount/" + action;
    }
    // The name is pasted in without JSON escaping, so it must hold no quote or backslash. For
    // "bob" the result is {"useracct_machineUSER": "bob"}.
    static std::string userContent(const std::string& machineUser) {
        return R"({"useracct_machineUSER": ")" + machineUser + "\"}";
    }

    // One POST as the client library sends a sign-in: encrypted in a signed session.
    Reply signedPost(const std::string& action, const KXSerializable& content) {
        // Each call opens its own connection and session, so one request leaves nothing behind for
        // the next.
        TesselConnection connection(harness()->socketPath());
        connection.connect();
        const TesselAuthSession session = CreateTesselAuthSession(KXAuthClientInfo("qv1", "1.0"));
        Reply reply;
        try {
            // send() reports a refusal by throwing, so on a normal return the status keeps its
            // initial 0 and only the body is filled.
            reply.body = connection.send(TesselCommand(path(action)), content, kx_action_post,
                                         &session, true)
                             ->getText();
        } catch (const TesselConnectionException& error) {
            // The exception carries the service's status and reply text. Moving them into the
            // Reply lets a test examine a refusal, for example status 400 with a JSON body, like
            // any other answer.
            reply.status = error.getCode();
            reply.body = error.getDetail();
        }
        return reply;
    }

    // Through the whole tree as a peer of that uid reaches it; waits for the single reply.
    Reply requestAs(uid_t uid, const std::string& action, const std::string& content) {
        RefPtr<ServerRequest> request(
            new ServerRequest(Url::CreateFromAbsoluteURL("ds://localhost" + path(action)),
                              eServerRequestPost, content));
        // The request is handed straight to the server object instead of the socket, so the peer's
        // identity comes from these headers. That allows a test to appear as any uid without
        // changing the user of the process.
        request->setHeader(RequestPeer::kUidHeader, std::to_string(uid));
        request->setHeader(RequestPeer::kPidHeader, "4242");
        auto* writer = new RecordingWriter();
        // The record is fetched before the writer is given away to the request. It is held
        // separately, so the reply can still be read after the request and its writer are gone.
        auto record = writer->record();
        request->setMessageWriter(RefPtr<MessageWriter>(writer));
        const int16_t returned = harness()->server().handleClientRequest(request);
        // Gives up the test's own reference before waiting; from here on the request lives only as
        // long as the service holds it.
        request.reset();
        EXPECT_TRUE(RecordingWriter::waitSent(record, std::chrono::seconds(30))) << action;
        std::lock_guard<std::mutex> lock(record->mutex);
        // A refusal may come through the writer or as the return value, so the written status wins
        // when it is not 0 and the returned one is used otherwise. Written 0 and returned 403
        // gives 403; 0 and 0 gives success.
        return Reply{record->status != 0 ? record->status : returned, record->body};
    }

    // Checks the account's own tokens and the nested legacy ones, since a reply that hid only one
    // pair would still give away a usable sign-in.
    static bool tokensEmpty(const ZTL::UserAccount& account) {
        return account.serverToken.empty() && account.refreshToken.empty() &&
               account.tarnby.serverToken.empty() && account.tarnby.refreshToken.empty();
    }

    RefPtr<RecordingStreamListener> _listener;
    static RecordingVisitor* _visitor;
    std::string _me;
    ZTL::TesselClient _client;
};

RecordingVisitor* AccountResourceServiceTest::_visitor = nullptr;

TEST_F(AccountResourceServiceTest, SignInByCodeStoresTheProfileAndAnnouncesItToTheRequester) {
    // The machine user starts out signed in as u2, so signing in as u1 has to replace an account.
    // That is where the logout event ahead of the login events comes from.
    insertRow(identityAccount(_me, "u2"));
    const IdentityServiceStandIn::Tokens tokens = _identity.issueTokens("u1");
    ZTL::UserAccount account;
    // The expiry is an absolute time, one hour after the fixture's frozen clock. The listener's id
    // names the requester to whom the result is announced.
    _client.LoginUserOAuth2({tokens.accessToken, tokens.refreshToken,
                             static_cast<int32_t>(kNow + 3600), kServer},
                            account, _me, _listener->id, true);
    EXPECT_EQ(account.cid, "u1");
    EXPECT_EQ(account.email, "u1@example.invalid");
    EXPECT_EQ(account.fullname, "First-u1 Last-u1");
    EXPECT_TRUE(tokensEmpty(account));

    ZTL::UserAccount row;
    ASSERT_TRUE(readRow(_me, row));
    EXPECT_EQ(row.cid, "u1");
    EXPECT_EQ(row.serverToken, tokens.accessToken);  // kept in the database only
    // The order matters: the old account is announced as signed out before the new one is
    // announced as signed in, so that a listener never has two accounts for one machine user.
    EXPECT_EQ(_listener->names(),
              (std::vector<std::string>{"tessel.accounts.logout", "zta.user.login.succeeded",
                                        "tessel.accounts.login"}));
    EXPECT_EQ(_visitor->seen(), (std::vector<std::string>{"logout:" + _me, "login:" + _me}));
}

TEST_F(AccountResourceServiceTest, LookupRefreshAndSignOutThroughTheClient) {
    insertRow(identityAccount(_me, "u1"));
    ZTL::UserAccount account;
    ASSERT_EQ(_client.GetUserSession(account, _me), 0);
    // identityAccount() fills in tokens but no cid, so an empty value shows that the lookup
    // answered from the row without asking the identity service.
    EXPECT_EQ(account.cid, "");  // as stored: the profile comes with a refresh
    EXPECT_EQ(account.machineUser, _me);
    EXPECT_TRUE(tokensEmpty(account));

    ASSERT_EQ(_client.RefreshUserSession(account, _me), 0);
    EXPECT_EQ(account.cid, "u1");
    EXPECT_TRUE(tokensEmpty(account));
    // Drops the events of the refresh, so that the count of one below belongs to the sign-out
    // alone.
    _listener->clear();

    // The sign-out is announced before its reply goes out.
    ASSERT_EQ(_client.LogOutUser(_me), 0);
    const std::vector<RecordingStreamListener::Event> events = _listener->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "tessel.accounts.logout");
    // The row is deleted, not just stripped of its tokens, which is why the lookup and the second
    // sign-out that follow both fail.
    EXPECT_EQ(accountRows(), 0u);
    EXPECT_NE(_client.GetUserSession(account, _me), 0);  // 404
    EXPECT_NE(_client.LogOutUser(_me), 0);                // 500
}

// A refresh the identity service could not serve keeps the account, and the client hears that
// it failed (it is not answered with the old account as if refreshed), with the reason.
TEST_F(AccountResourceServiceTest, ASkippedRefreshKeepsTheAccountAndFailsTheRequest) {
    insertRow(identityAccount(_me, "u1"));
    // Only the profile endpoint fails, and with a 503, which says nothing about whether the tokens
    // are valid. The account must therefore survive, where a real sign-out would remove its row.
    _identity.setFault(IdentityServiceStandIn::Endpoint::Profile,
                       ZT::test::HttpTestResponse::Text(503, "down for maintenance"));
    ZTL::UserAccount account;
    EXPECT_NE(_client.RefreshUserSession(account, _me), 0);
    EXPECT_NE(_client.LastFailure().cause, ZTL::FailureCause::kNone);
    EXPECT_EQ(accountRows(), 1u);
    EXPECT_EQ(_listener->names(), (std::vector<std::string>{"tessel.accounts.skipped"}));

    // With the fault gone the same stored account refreshes, which shows its tokens were kept. The
    // success must also reset LastFailure(), or a caller would read the old cause.
    _identity.clearFault(IdentityServiceStandIn::Endpoint::Profile);
    EXPECT_EQ(_client.RefreshUserSession(account, _me), 0);
    EXPECT_EQ(_client.LastFailure().cause, ZTL::FailureCause::kNone);
}

// A failed account request tells the client why, in words the client reads as its cause.
TEST_F(AccountResourceServiceTest, FailedRequestsTellTheClientWhy) {
    using ZTL::FailureCause;
    // No row has been inserted yet, so both kinds of sign-out meet a machine user without an
    // account and must give the same cause.
    EXPECT_NE(_client.LogOutUser(_me), 0);
    EXPECT_EQ(_client.LastFailure().cause, FailureCause::kNotSignedIn)
        << _client.LastFailure().detail;
    EXPECT_NE(_client.LegacyLogOut(_me), 0);
    EXPECT_EQ(_client.LastFailure().cause, FailureCause::kNotSignedIn)
        << _client.LastFailure().detail;

    IdentityServiceStandIn::User user;
    user.id = "w1";
    user.email = "w1@example.invalid";
    user.password = "right";
    _identity.addUser(user);
    EXPECT_NE(_client.loginUserWithPasswordGrant(user.email, "wrong", _me), 0);
    EXPECT_EQ(_client.LastFailure().cause, FailureCause::kWrongCredentials)
        << _client.LastFailure().detail;

    // The identity service gone: the refresh names it, with the transport's words.
    insertRow(identityAccount(_me, "u1"));
    _identity.stop();
    ZTL::UserAccount account;
    EXPECT_NE(_client.RefreshUserSession(account, _me), 0);
    EXPECT_EQ(_client.LastFailure().cause, FailureCause::kWebServiceUnreachable)
        << _client.LastFailure().detail;
    // The password is the right one this time, so the cause can only come from the failed
    // connection and must not be reported as wrong credentials.
    EXPECT_NE(_client.loginUserWithPasswordGrant(user.email, "right", _me), 0);
    EXPECT_EQ(_client.LastFailure().cause, FailureCause::kWebServiceUnreachable)
        << _client.LastFailure().detail;
}

// With a legacy row the call succeeds yet changes nothing, while the same call without any row
// fails as not signed in. Success here therefore does not mean that the account is gone.
TEST_F(AccountResourceServiceTest, LegacySignOutKeepsALegacyAccountAndPostsNothing) {
    insertRow(legacyAccount(_me, "l@example.invalid"));
    EXPECT_EQ(_client.LegacyLogOut(_me), 0);
    EXPECT_EQ(accountRows(), 1u);
    EXPECT_TRUE(_listener->events().empty());
}

TEST_F(AccountResourceServiceTest, PasswordSignInRepliesWithoutTokensAndARefusalWithItsMessage) {
    IdentityServiceStandIn::User user;
    user.id = "p1";
    user.email = "p1@example.invalid";
    // Contains characters with a meaning in form encoding: plus, ampersand, equals, percent and
    // space. Sent unencoded, "a+b&c" would arrive as "a b" followed by a separate field, and the
    // sign-in would fail.
    user.password = "a+b&c=d%e f";
    _identity.addUser(user);
    LogCapture log("user");
    ASSERT_EQ(_client.loginUserWithPasswordGrant(user.email, user.password, _me), 0);
    ZTL::UserAccount row;
    ASSERT_TRUE(readRow(_me, row));
    EXPECT_EQ(row.cid, "p1");

    _JSON_BUILDER_KX content;
    content.string("useracct_machineUSER", _me)
        .string("username", user.email)
        .string("password", user.password);
    // The same sign-in is repeated without TesselClient, because the client call above returns
    // only a code and the reply body has to be checked for tokens.
    const Reply again = signedPost("passwordlogin", content);
    EXPECT_EQ(again.status, 0);
    ZTL::UserAccount replied;
    ASSERT_TRUE(replied.SetFromJson(again.body)) << again.body;
    EXPECT_EQ(replied.cid, "p1");
    EXPECT_TRUE(tokensEmpty(replied));

    _JSON_BUILDER_KX wrong;
    wrong.string("useracct_machineUSER", _me)
        .string("username", user.email)
        .string("password", "wrong");
    const Reply refused = signedPost("passwordlogin", wrong);
    // Two codes are in play: the request itself fails with 400, while the 401 of the identity
    // service travels inside the body.
    EXPECT_EQ(refused.status, 400);
    picojson::value body;
    ASSERT_EQ(picojson::parse(body, refused.body), "") << refused.body;
    ASSERT_TRUE(body.get("msg").is<std::string>()) << refused.body;
    Plenora::QVErrorResponse error;
    // The body has to be parsed twice: "msg" is a JSON string whose text is itself a JSON
    // document, the error object with its code and context.
    ASSERT_TRUE(error.initWithJson(body.get("msg").get<std::string>())) << refused.body;
    EXPECT_EQ(error.errorCode, 401);
    EXPECT_EQ(error.context, R"({"error": "invalid_grant"})");
    EXPECT_FALSE(log.contains(user.password));
    // The encoded form of the password's beginning, "a+b&c", is looked for as well, because a
    // logged request body would contain that and not the plain text.
    EXPECT_FALSE(log.contains("a%2Bb%26c"));
}

TEST_F(AccountResourceServiceTest, LegacySignInRepliesWithTheStoredAccountWithoutTokens) {
    LegacyStoreStandIn store;
    store.start(TestRoot::makeFolder("legacy-store"));
    // The settings are copied, changed in one field and set again as a whole, so the other values
    // stay as they were. This happens while the service is already running.
    AccountsSettings settings = AccountsSettings::get();
    settings.legacyStoreUrl = store.productionUrl();
    AccountsSettings::set(settings);
    LegacyStoreStandIn::Account legacy;
    legacy.password = "pw";
    legacy.id = "L1";
    legacy.fullName = "Legacy One";
    store.addAccount("l1@example.invalid", legacy);

    ZTL::UserAccount account;
    // The refused attempt comes first, while the table is empty, so the row count of 0 proves that
    // a failed sign-in stores nothing.
    EXPECT_NE(_client.LoginUser("l1@example.invalid", "wrong", account, _me, 0), 0);
    EXPECT_EQ(accountRows(), 0u);
    ASSERT_EQ(_client.LoginUser("l1@example.invalid", "pw", account, _me, 0), 0);
    // A legacy sign-in fills the nested legacy part, so the id is found in tarnby.cid and not in
    // the account's own cid.
    EXPECT_EQ(account.tarnby.cid, "L1");
    EXPECT_TRUE(tokensEmpty(account));
    EXPECT_EQ(accountRows(), 1u);
    store.stop();
}

TEST_F(AccountResourceServiceTest, SignInsNeedASignedSessionAndOtherStatusesReachTheClientAs404) {
    LogCapture log("user");
    // The rows cover three kinds of refusal: sign-ins without a signed session (400), a wrong
    // method or unknown action (404), and a known action whose content names no machine user
    // (400).
    struct Case {
        const char* name;
        const char* resource;
        _zt_server_request_methods action;
        const char* content;
        int status;
    } cases[] = {
        {"o2login in plain text", "/tessel/v1/useraccount/o2login", eServerRequestPost,
         R"({"useracct_machineUSER": "x"})", 400},
        {"passwordlogin in plain text", "/tessel/v1/useraccount/passwordlogin",
         eServerRequestPost, R"({"useracct_machineUSER": "x"})", 400},
        {"GET on an action", "/tessel/v1/useraccount/get", eServerRequestGet, "{}", 404},
        {"an unknown action", "/tessel/v1/useraccount/whoami", eServerRequestPost, "{}", 404},
        {"the resource itself", "/tessel/v1/useraccount", eServerRequestPost, "{}", 404},
        {"get {}", "/tessel/v1/useraccount/get", eServerRequestPost, "{}", 400},
    };
    for (const Case& c : cases) {
        const ServiceReply reply = harness()->send(c.resource, c.action, c.content);
        ASSERT_TRUE(reply.received) << c.name;
        EXPECT_EQ(reply.status, c.status) << c.name;
        // The client gets no reason with these refusals; for the sign-ins it is written to the
        // service's log instead, which is checked after the loop.
        EXPECT_EQ(reply.body, "") << c.name;
    }
    EXPECT_TRUE(log.contains("User account login failed: non-authorized request"));
}

TEST_F(AccountResourceServiceTest, AnUnprivilegedPeerActsOnlyForItsOwnUser) {
    insertRow(identityAccount(_me, "u1"));
    const std::string nobody = RequestPeer(kNobody, 1).getUserName();
    // Each action is sent twice. Naming _me must end in 403 before any account is touched; naming
    // the peer's own user gets past that check and ends in the action's usual status for a missing
    // account.
    struct Case {
        const char* action;
        int ownUserStatus;  // its own user has no account
    } cases[] = {{"get", 404}, {"refresh", 404}, {"logout", 500}, {"logoutlegacy", 500},
                 {"optin", 404}};
    for (const Case& c : cases) {
        EXPECT_EQ(requestAs(kNobody, c.action, userContent(_me)).status, 403) << c.action;
        EXPECT_EQ(requestAs(kNobody, c.action, userContent(nobody)).status, c.ownUserStatus)
            << c.action;
    }
    // The sign-out actions were among those refused, so the remaining row and the absence of
    // events show that the refusal came before any effect.
    EXPECT_EQ(accountRows(), 1u);
    EXPECT_TRUE(_listener->events().empty());
}

TEST_F(AccountResourceServiceTest, OptInAnswersTheAnalyticsChoicesOfAStoredAccount) {
    insertRow(identityAccount(_me, "u1"));
    // No analytics in this service: a clear error, not an empty success.
    LogCapture log("user");
    // No query has been set at this point. Uid 0 may ask on behalf of _me, so the 500 comes from
    // the missing query and not from the peer check.
    EXPECT_EQ(requestAs(0, "optin", userContent(_me)).status, 500);
    EXPECT_TRUE(log.contains("analytics"));

    // The stored values say "opted out" and the answers say "opted in", so each flag is inverted:
    // {0, 1} gives analytics true and consent false. That mixed row would expose swapped flags.
    struct Case {
        int32_t optedOut;
        int32_t commOptedOut;
        bool analyticsOptIn;
        bool consent;
    } cases[] = {{0, 0, true, true}, {1, 1, false, false}, {0, 1, true, false}};
    for (const Case& c : cases) {
        std::string asked;
        // The case is captured by copy and the string by reference, so the lambda may only be
        // called within its own round of the loop. The next round replaces it.
        UserAccountResource::setOptOutQuery([c, &asked](const ZTL::UserAccount& account) {
            asked = account.machineUser;
            RefPtr<Promise<UserAccountResource::OptOut>> state(
                new Promise<UserAccountResource::OptOut>());
            state->resolve(UserAccountResource::OptOut{c.optedOut, c.commOptedOut});
            return state;
        });
        // Both results start as the opposite of what is expected, so the checks pass only if the
        // client has really written them.
        bool analyticsOptIn = !c.analyticsOptIn;
        bool consent = !c.consent;
        _JSON_BUILDER_KX content;
        content.string("useracct_machineUSER", _me);
        ASSERT_EQ(_client.QueryUserOptIn(content, analyticsOptIn, consent), 0);
        EXPECT_EQ(asked, _me);
        EXPECT_EQ(analyticsOptIn, c.analyticsOptIn) << c.optedOut;
        EXPECT_EQ(consent, c.consent) << c.commOptedOut;
    }

    // A failed query: the empty reply of status 0.
    UserAccountResource::setOptOutQuery([](const ZTL::UserAccount&) {
        RefPtr<Promise<UserAccountResource::OptOut>> state(
            new Promise<UserAccountResource::OptOut>());
        state->reject("analytics store closed");
        return state;
    });
    // Sent with requestAs() because the raw reply matters: a rejected query still gives status 0,
    // and only the empty body distinguishes it from an answer.
    const Reply failed = requestAs(0, "optin", userContent(_me));
    EXPECT_EQ(failed.status, 0);
    EXPECT_EQ(failed.body, "");
    // The failing query is still installed, so a 404 here shows that the account is looked up
    // before the query is asked.
    EXPECT_EQ(requestAs(0, "optin", userContent("nobody-here")).status, 404);
}

}  // namespace
}  // namespace test
}  // namespace ZT
