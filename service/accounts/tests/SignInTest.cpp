#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/json/Writer.h"
#include "messaging/ServerRequest.h"
#include "model/DateTime.h"
#include "model/QVErrorResponse.h"
#include "service/accounts/AccountRefreshSchedule.h"
#include "service/accounts/AccountsSettings.h"
#include "service/accounts/OAuth2LoginCredentials.h"
#include "service/accounts/UserAccountResource.h"
#include "service/accounts/UserController.h"
#include "service/accounts/VeltroAccount.h"
#include "service/accounts/tests/AccountsFixture.h"
#include "service/host/RequestPeer.h"
#include "service/host/TesselEventStream.h"
#include "testing/CompactJson.h"
#include "testing/LegacyStoreStandIn.h"
#include "testing/LogCapture.h"
#include "testing/RecordingWriter.h"
#include "testing/StrandJobs.h"
#include "testing/TestRoot.h"

using ZT::PromiseError;
using ZT::TesselUserAccount;
using ZT::UserController;
using ZT::test::AccountsTest;
using ZT::test::HttpTestResponse;
using ZT::test::IdentityServiceStandIn;

namespace {

using Endpoint = IdentityServiceStandIn::Endpoint;

// Records every event it is sent, in order, as "name {json}".
class RecordingListener : public ZT::TesselEventStreamListener {
  public:
    // Turns the content into text at once, so the log does not depend on the content object after
    // the call. The lock is needed because events come from another thread than the one that reads
    // them.
    bool send(const std::string& eventName, const Serializable& content) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(eventName + " " + ZT::test::CompactJson(content.toJson()));
        return true;
    }
    // Hands out a copy made under the lock, so a test can compare it while further events are
    // being added.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }

  private:
    std::mutex _mutex;
    std::vector<std::string> _events;
};

// Keeps notifications as "kind:machineUser" in order of arrival, for example "logout:alice", so
// that a test can check both what was announced and in which order.
class SignInCountingVisitor : public ZT::UserNotificationVisitor {
  public:
    void visitLogin(const ZT::UserNotifications::Login& n) override { add("login", n); }
    void visitLogout(const ZT::UserNotifications::Logout& n) override { add("logout", n); }
    void visitRefreshed(const ZT::UserNotifications::Refreshed& n) override { add("refreshed", n); }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _seen;
    }

  private:
    // The three visit methods all end here. The machine user is copied out of the notification
    // during the call, so nothing refers to the notification afterwards.
    void add(const char* kind, const ZT::UserNotification& n) {
        std::lock_guard<std::mutex> lock(_mutex);
        _seen.push_back(std::string(kind) + ":" + n.account().machineUser);
    }
    std::mutex _mutex;
    std::vector<std::string> _seen;
};

// Adds three users, a recording event listener and a notification visitor to the accounts fixture.
// Tests pass kListenerId to a sign-in when the request should have a listener, and 0 when it
// should have none.
class SignInTest : public AccountsTest {
  protected:
    static constexpr int64_t kListenerId = 7;

    // The base set-up comes first because the users and the rest build on the fixture it prepares.
    void SetUp() override {
        AccountsTest::SetUp();
        addUser("u1");
        addUser("u2");
        addUser("u3");
        _listener = RefPtr<RecordingListener>(new RecordingListener());
        // The id is set before the stream gets the listener, so the stream does not hold it under
        // another id at any moment.
        _listener->id = kListenerId;
        ZT::TesselEventStream::getInstance().addListener(_listener);
        // The static makes one visitor serve all the fixture tests that run in this process. Its
        // list is not cleared here, so an exact comparison of notifications() needs a list that
        // was empty when the test began.
        static SignInCountingVisitor* visitor =
            new SignInCountingVisitor();  // lives with the controller
        UserController::getInstance().addVisitor(visitor);
        _visitor = visitor;
    }

    // Everything posted so far has been delivered.
    std::vector<std::string> events() {
        drain("kx.s.p", "kx.s.n");
        return _listener->events();
    }
    // Waits on the same strand as events(), so a notification posted before this call is in the
    // returned list.
    std::vector<std::string> notifications() {
        drain("kx.s.p", "kx.s.n");
        return _visitor->seen();
    }
    // Takes the pool first and the strand second. It returns once the strand has worked off what
    // was queued, which is what makes the copies above complete.
    static void drain(const char* pool, const char* strand) {
        ZT::test::WaitForStrand(pool, strand);
    }

    // Issues a new token pair for the user and packs it as sign-in credentials. The expiry is an
    // absolute time counted from kNow and not from the wall clock: the default gives kNow + 3600.
    ZT::OAuth2LoginCredentials credentials(const std::string& userId, int64_t expiresIn = 3600) {
        const IdentityServiceStandIn::Tokens tokens = _identity.issueTokens(userId);
        ZT::OAuth2LoginCredentials c;
        c.accessToken = tokens.accessToken;
        c.refreshToken = tokens.refreshToken;
        c.expiryTime = kNow + expiresIn;
        c.serviceName = kServer;
        return c;
    }

    // Shared with the event stream; this reference keeps the recorded events readable from the
    // test.
    RefPtr<RecordingListener> _listener;
    // Not owned: it points at the static visitor from SetUp and must not be deleted.
    SignInCountingVisitor* _visitor = nullptr;
};

// The key alone decides for expired credentials: codes 0 and 403 both count as invalid. For the
// refresh token key the code matters too. With 500 the context "anything" is enough, with 400 the
// context must be JSON whose error is "invalid_grant", and that same context with 401 does not
// count. The user query key counts with code 4, but not with 5 or 2.
TEST(RefreshRuleTest, KeyCodeAndContextDecideWhetherTheAccountIsInvalid) {
    struct Case {
        const char* key;
        int32_t code;
        const char* context;
        bool invalid;
    } cases[] = {
        {"qvaccount.user.expired-credentials", 0, "", true},
        {"qvaccount.user.expired-credentials", 403, "", true},
        {"oauth2.400.invalid-refresh-token", 500, "anything", true},
        {"oauth2.400.invalid-refresh-token", 400, R"({"error": "invalid_grant"})", true},
        {"oauth2.400.invalid-refresh-token", 400, R"({"error": "invalid_request"})", false},
        {"oauth2.400.invalid-refresh-token", 400, "not json", false},
        {"oauth2.400.invalid-refresh-token", 401, R"({"error": "invalid_grant"})", false},
        {"err.quillon.queryForUser", 4, "", true},
        {"err.quillon.queryForUser", 5, "", false},
        {"err.quillon.queryForUser", 2, "", false},
        {"oauth2.408.timeout", 0, "", false},
        {"promise.err.general", 500, "", false},
    };
    for (const Case& c : cases) {
        PromiseError error("m");
        error.key = c.key;
        error.code = c.code;
        error.context = c.context;
        EXPECT_EQ(UserController::isInvalidAccountError(error), c.invalid)
            << c.key << " " << c.code << " " << c.context;
    }
}

// Runs the three outcomes of a refresh on one row: success, a passing fault and refused
// credentials. The order matters, because the last one removes the row that the first two need.
TEST_F(SignInTest, ARefreshAnnouncesItsOutcomeAndSignsOutOnlyAnInvalidAccount) {
    const TesselUserAccount alice = insertRow(identityAccount("alice", "u1"));
    const TesselUserAccount refreshed = await(
        UserController::getInstance().refreshAccount("alice", ZTL::RefreshUserAccountOptions()));
    EXPECT_EQ(refreshed.cid, "u1");

    // A 500 from the profile endpoint says nothing about the account, so the promise still
    // resolves with the stored account and the row stays. Only the "skipped" event tells it from a
    // success.
    _identity.setFault(Endpoint::Profile, HttpTestResponse::Text(500, "busy"));
    const TesselUserAccount skipped = await(
        UserController::getInstance().refreshAccount("alice", ZTL::RefreshUserAccountOptions()));
    EXPECT_EQ(skipped.cid, "u1");
    EXPECT_EQ(accountRows(), 1u);

    // A 401 means the credentials themselves are refused. The promise now rejects and the account
    // is signed out.
    _identity.setFault(Endpoint::Profile, HttpTestResponse::Text(401, ""));
    const PromiseError error = awaitFailure(
        UserController::getInstance().refreshAccount("alice", ZTL::RefreshUserAccountOptions()));
    EXPECT_EQ(error.key, ZTL::VeltroAccount::kExpiredCredentialsKey);
    // An empty job queued behind the removal: once it has run, the row count below no longer races
    // with the database work.
    onDatabaseStrand([] {});
    EXPECT_EQ(accountRows(), 0u);

    // The id comes from the account that insertRow returned, since the row is gone by now. It is
    // spliced in as a bare number, which is why the raw strings stop after the colon.
    const std::string id = std::to_string(alice.GetDatabaseID());
    EXPECT_EQ(events(),
              (std::vector<std::string>{
                  R"(tessel.accounts.synchronized {"user":"alice"})",
                  R"(tessel.accounts.skipped {"user":"alice","acct_id":)" + id + "}",
                  R"(tessel.accounts.refresh_error {"user":"alice","acct_id":)" + id + "}",
              }));
    // Only the successful run notifies the visitors. The skipped refresh does not, and neither
    // does the removal after the 401, so no "logout:alice" is expected.
    EXPECT_EQ(notifications(), std::vector<std::string>{"refreshed:alice"});
    // With the row gone, a further refresh fails at the lookup, which confirms that the account
    // was really removed.
    EXPECT_EQ(awaitFailure(UserController::getInstance().refreshAccount(
                               "alice", ZTL::RefreshUserAccountOptions()))
                      .message.find("user.notfound") != std::string::npos,
              true);
}

// One bad account among three: the combined promise rejects with that account's error, while the
// other two still run to their end.
TEST_F(SignInTest, RefreshingAllRejectsWithTheInvalidAccountAndRefreshesTheOthersSilently) {
    insertRow(identityAccount("alice", "u1"));
    // Bob's account is made with -10 and his refresh token is revoked below, so his refresh ends
    // at the refresh token and gives the 400 that counts as an invalid account.
    const TesselUserAccount bob = insertRow(identityAccount("bob", "u2", -10));
    insertRow(identityAccount("carol", "u3"));
    _identity.revokeRefreshToken(bob.refreshToken);

    const PromiseError error = awaitFailure(UserController::getInstance().refreshAllAccounts());
    EXPECT_EQ(error.key, "oauth2.400.invalid-refresh-token");
    EXPECT_EQ(error.code, 400);
    // The others finish: both are refreshed and announced.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The rejection can arrive before alice and carol are done, so the test polls for their two
    // events. If they do not come within 60 seconds the loop ends and the comparisons below report
    // it, so the test does not hang.
    while (events().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Lets database work that is already queued finish before the rows are read.
    onDatabaseStrand([] {});
    ZTL::UserAccount row;
    EXPECT_FALSE(readRow("bob", row));
    ASSERT_TRUE(readRow("carol", row));
    EXPECT_EQ(row.cid, "u3");
    // The refreshes may finish in either order, so the list is sorted before it is compared.
    // Comparing the whole list also shows that bob gets no refresh_error event: his failure
    // appears in the rejection alone.
    std::vector<std::string> seen = events();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{R"(tessel.accounts.synchronized {"user":"alice"})",
                                              R"(tessel.accounts.synchronized {"user":"carol"})"}));
}

// With an empty table there is no account whose refresh could settle the combined promise, so it
// has to resolve by itself, with an empty list and without an event.
TEST_F(SignInTest, RefreshingNoAccountsResolvesEmpty) {
    EXPECT_TRUE(await(UserController::getInstance().refreshAllAccounts()).empty());
    EXPECT_TRUE(events().empty());
}

// Goes through both triggers in turn, the delayed one at startup and the periodic one, and expects
// one "synchronized" event from each for the single stored account.
TEST_F(SignInTest, TheStartupAndHourlyRefreshesRefreshEveryAccountOnTheDatabaseStrand) {
    insertRow(identityAccount("alice", "u1"));
    // The capture has to exist before the refresh starts, or the first log line could be missed.
    ZT::test::LogCapture log("main");
    // A delay of 0 spares the test the real wait. The call gives no promise to await, so the log
    // line at the end of the refresh serves as the signal.
    ZT::AccountRefreshSchedule::refreshAllUserAccountsAfterStartupDelay(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!log.contains("startup refresh completed.") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(log.contains("Startup: user refresh"));
    EXPECT_TRUE(log.contains("startup refresh completed."));
    EXPECT_EQ(events(),
              std::vector<std::string>{R"(tessel.accounts.synchronized {"user":"alice"})"});
    // Checks the real delay as a constant, since the run above went without it: 300000 ms are five
    // minutes.
    EXPECT_EQ(ZT::AccountRefreshSchedule::kStartupDelayMs, 300000);

    const RefPtr<ZT::PeriodicTask> task = ZT::AccountRefreshSchedule::createPeriodicRefreshTask();
    // The period is in seconds, unlike the startup delay in milliseconds: 3600 is one hour.
    EXPECT_EQ(task->getPeriod(), 3600);
    EXPECT_EQ(task->getStrandName(), "kx.s.db");
    EXPECT_EQ(task->getPoolName(), "kx.p.db");
    bool ran = false;
    // Runs the task by hand, so no hour has to pass. The flag is passed by reference and starts as
    // false, so the check below proves that the call set it.
    task->call(ran);
    EXPECT_TRUE(ran);
    // Uses the deadline set at the start of the test, so both waits together have 60 seconds.
    while (events().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(events().size(), 2u);
}

// Covers the table, the event and the notification of a plain sign-out, and then a second sign-out
// of the same user.
TEST_F(SignInTest, SignOutAnnouncesTheRemovedAccountBeforeItResolves) {
    TesselUserAccount alice = identityAccount("alice", "u1");
    alice.email.clear();
    insertRow(alice);
    // The promise resolves with the machine user's name. The row count is read right after it
    // without waiting for the database strand, so the row must be gone before the promise
    // resolves.
    EXPECT_EQ(await(UserController::getInstance().logout("alice")), "alice");
    EXPECT_EQ(accountRows(), 0u);
    EXPECT_EQ(events(), std::vector<std::string>{
                            R"(tessel.accounts.logout {"machineUser":"alice","email":""})"});
    EXPECT_EQ(notifications(), std::vector<std::string>{"logout:alice"});
    // Signing out twice is an error and not a silent success: the second call finds no account.
    EXPECT_NE(
        awaitFailure(UserController::getInstance().logout("alice")).message.find("user.notfound"),
        std::string::npos);
}

// Both calls resolve with the machine user's name, so the result does not show what happened. The
// rows and the event count do: alice's legacy row stays, bob's row goes, and two calls give one
// event.
TEST_F(SignInTest, LegacySignOutKeepsALegacyAccountAndSignsAnIdentityAccountOut) {
    insertRow(legacyAccount("alice", "l@example.invalid"));
    insertRow(identityAccount("bob", "u2"));
    EXPECT_EQ(await(UserController::getInstance().legacyLogout("alice")), "alice");
    EXPECT_EQ(await(UserController::getInstance().legacyLogout("bob")), "bob");
    ZTL::UserAccount row;
    EXPECT_TRUE(readRow("alice", row));
    EXPECT_FALSE(readRow("bob", row));
    EXPECT_EQ(events().size(), 1u);
}

// The stored account belongs to u2 and the credentials to u1, both for the machine user alice. The
// sign-in must replace the row and not add a second one.
TEST_F(SignInTest, SignInStoresTheProfileAndReplacesAnEarlierIdentityAccount) {
    insertRow(identityAccount("alice", "u2"));
    const TesselUserAccount stored =
        await(UserController::getInstance().loginUser(credentials("u1"), "alice", 0));
    EXPECT_EQ(stored.cid, "u1");
    EXPECT_EQ(stored.email, "u1@example.invalid");
    // The full name is put together from the first and last name in the profile, with a space
    // between them.
    EXPECT_EQ(stored.fullname, "First-u1 Last-u1");
    EXPECT_TRUE(stored.IsVeltroBasedAccount());
    EXPECT_EQ(accountRows(), 1u);
    // The sign-in's own events go out after the earlier account's sign-out; the request's
    // listener (id 0 here) has none, so "zta.user.login.succeeded" reaches nobody.
    EXPECT_EQ(events(),
              (std::vector<std::string>{
                  R"(tessel.accounts.logout {"machineUser":"alice","email":""})",
                  R"(tessel.accounts.login {"machineUser":"alice","email":"u1@example.invalid"})",
              }));
    // The visitors see the same order as the event stream: the old account leaves before the new
    // one is announced.
    EXPECT_EQ(notifications(), (std::vector<std::string>{"logout:alice", "login:alice"}));
}

// Same sign-in as above without an earlier account, but now the request names the recording
// listener. That listener gets two events, and the one meant for the request comes first.
TEST_F(SignInTest, TheSignInEventGoesToTheRequestsListenerOnly) {
    await(UserController::getInstance().loginUser(credentials("u1"), "alice", kListenerId));
    const std::vector<std::string> seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], R"(zta.user.login.succeeded {"accountType":"veltro"})");
}

// A 204 is a success status in HTTP, but it brings no profile, so the sign-in must treat it as a
// failure. The status comes back as the error code, and neither a row nor an event is left behind.
TEST_F(SignInTest, SignInFailsWithTheProfileStatusAndStoresNothing) {
    _identity.setFault(Endpoint::Profile, HttpTestResponse::Text(204, ""));
    const PromiseError error =
        awaitFailure(UserController::getInstance().loginUser(credentials("u1"), "alice", 0));
    // Compared to the letter, spaces included, so a change of wording or spacing in this message
    // has to be made here too.
    EXPECT_EQ(error.message, "rc: 204 error occured querying  quillon: userinfo");
    EXPECT_EQ(error.code, 204);
    EXPECT_EQ(accountRows(), 0u);
    EXPECT_TRUE(events().empty());
}

TEST_F(SignInTest, APasswordGrantSendsEveryCharacterIntactAndSignsIn) {
    IdentityServiceStandIn::User user;
    user.id = "p1";
    user.email = "p\u00e9@example.invalid";
    user.password = "a+b&c=d%e f";
    _identity.addUser(user);
    ZT::test::LogCapture log("user");
    const TesselUserAccount stored = await(UserController::getInstance().loginUserWithPasswordGrant(
        user.email, user.password, "alice", 0));
    EXPECT_EQ(stored.cid, "p1");
    EXPECT_TRUE(stored.IsVeltroBasedAccount());
    // The expiry is counted from the fixture's time and stored as ISO 8601 text: kNow plus 3600
    // seconds.
    EXPECT_EQ(stored.serverTokenExpiration, ZTL::DateTime(kNow + 3600).GetISO8601String());
    // The token request is the first one sent, because the profile can be asked for only with the
    // token it returns.
    const std::string body = _identity.requests().front().body;
    // The plus becomes %2B, the ampersand %26, the equals sign %3D, the percent sign %25 and the
    // space %20. The closing ampersand in the pattern shows that the value ends there and is not
    // cut short.
    EXPECT_NE(body.find("&password=a%2Bb%26c%3Dd%25e%20f&"), std::string::npos) << body;
    // The scopes are separated by plus signs, unlike the space in the password, which is sent as
    // %20.
    EXPECT_NE(body.find("&scope=openid+profile+email+name+given_name&"), std::string::npos);
    // The password must not turn up in the "user" log as plain text.
    EXPECT_FALSE(log.contains(user.password));
}

// The error's message is itself a JSON document and has to be parsed before its parts can be
// checked.
TEST_F(SignInTest, ARefusedPasswordGrantRejectsWithTheReplyVerbatim) {
    const PromiseError error = awaitFailure(
        UserController::getInstance().loginUserWithPasswordGrant("nobody", "pw", "alice", 0));
    Plenora::QVErrorResponse parsed;
    ASSERT_TRUE(parsed.initWithJson(error.message)) << error.message;
    EXPECT_EQ(parsed.errorCode, 401);
    EXPECT_EQ(parsed.identifier, "user.login-failed");
    // The identity service's reply body is carried along unchanged as text, so a caller can still
    // tell its error apart.
    EXPECT_EQ(parsed.context, R"({"error": "invalid_grant"})");
    EXPECT_EQ(accountRows(), 0u);
}

// The return value tells whether the required strings are there; the expiry has no say in it. An
// expiry given as a JSON number, or as text too large for 64 bits, leaves 0 and the credentials
// still count as complete. Without service_name the result is false, yet the expiry of 5 has been
// read, so false does not mean that the object is unchanged. A refresh_token of 3 counts as
// missing.
TEST(LoginCredentialsTest, RequiredStringsAndAnExpiryThatIsAWholeNumberText) {
    struct Case {
        const char* json;
        bool complete;
        int64_t expiry;
    } cases[] = {
        {R"({"access_token": "a", "refresh_token": "r", "service_name": "s",
             "expiry_time": "1700000000"})",
         true, 1700000000},
        {R"({"access_token": "a", "refresh_token": "r", "service_name": "s",
             "expiry_time": 1700000000})",
         true, 0},
        {R"({"access_token": "a", "refresh_token": "r", "service_name": "s",
             "expiry_time": "99999999999999999999"})",
         true, 0},
        {R"({"access_token": "a", "refresh_token": "r", "expiry_time": "5"})", false, 5},
        {R"({"access_token": "a", "refresh_token": 3, "service_name": "s"})", false, 0},
    };
    for (const Case& c : cases) {
        ZT::OAuth2LoginCredentials credentials;
        EXPECT_EQ(credentials.initWithJson(c.json), c.complete) << c.json;
        EXPECT_EQ(credentials.expiryTime, c.expiry) << c.json;
    }
}

// The resource's own checks, on requests made here with a recording writer.
class UserAccountResourceTest : public SignInTest {
  protected:
    // Keeps the handler's return value apart from what was written to the client. A refusal shows
    // as a result of 400 or 403 with status 0, while a failure found later shows as result 0 with
    // the status in the record.
    struct Reply {
        int16_t result;
        std::shared_ptr<ZT::test::RecordingWriter::Record> record;
    };

    // Sends one POST to the resource as the given peer and waits for the reply. The peer is
    // described by headers here, since no socket is involved that could supply it.
    Reply post(const std::string& action, const std::string& content, uid_t peerUid) {
        RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(ZT::Url("/useraccount/" + action),
                                                                ZT::eServerRequestPost, content));
        request->setHeader(ZT::RequestPeer::kUidHeader, std::to_string(peerUid));
        request->setHeader(ZT::RequestPeer::kPidHeader, "4242");
        auto writer = new ZT::test::RecordingWriter();
        // The record is fetched while the writer is still in our hands. It is shared, so it can be
        // read after the request and its writer are gone.
        Reply reply{0, writer->record()};
        request->setMessageWriter(RefPtr<ZT::MessageWriter>(writer));
        request->advanceToNextComponent();  // past "useraccount"
        reply.result = _resource->handleRequest(request);
        // Gives up this side's reference before waiting, so the request lives on only if the
        // resource's own work still holds it.
        request.reset();
        ZT::test::RecordingWriter::waitSent(reply.record, std::chrono::seconds(30));
        return reply;
    }

    // Called directly and not through the server's tree, which is why post() has to step past the
    // first path component itself.
    RefPtr<ZT::UserAccountResource> _resource{new ZT::UserAccountResource()};
};

// The tests need this uid to have the user name "nobody", because the rows they store and ask for
// carry that name.
constexpr uid_t kNobody = 65534;

// Malformed or incomplete input gives 400 and a machine user other than the peer's gives 403, both
// as return values. An empty body for "get" passes these checks and fails only at the lookup,
// hence result 0 with status 404. Opting in without content is accepted and answered with an empty
// body.
TEST_F(UserAccountResourceTest, InputChecksAnswerAsTheTableSays) {
    insertRow(identityAccount("nobody", "u1"));
    struct Case {
        const char* name;
        const char* action;
        const char* content;
        int16_t result;
        int status;
    } cases[] = {
        {"get {}", "get", "{}", 400, 0},
        {"get: machine user a number", "get", R"({"useracct_machineUSER": 5})", 400, 0},
        {"get: another user", "get", R"({"useracct_machineUSER": "alice"})", 403, 0},
        {"get: empty content, empty user", "get", "", 0, 404},
        {"logout: another user", "logout", R"({"useracct_machineUSER": "alice"})", 403, 0},
        {"o2login without a session", "o2login", R"({"useracct_machineUSER": "nobody"})", 400, 0},
        {"passwordlogin without a session", "passwordlogin", R"({"useracct_machineUSER": "x"})",
         400, 0},
        {"optin without content", "optin", "", 0, 0},
        {"optin: unknown user", "optin", R"({"useracct_machineUSER": "nobody2"})", 403, 0},
    };
    for (const Case& c : cases) {
        ZT::test::LogCapture log("user");
        const Reply reply = post(c.action, c.content, kNobody);
        EXPECT_EQ(reply.result, c.result) << c.name;
        EXPECT_EQ(reply.record->status, c.status) << c.name;
        EXPECT_EQ(reply.record->body, "") << c.name;
        // Exactly one reply goes out even when the handler refuses the request; none would leave a
        // client waiting and two would break the exchange.
        EXPECT_EQ(reply.record->sent, 1) << c.name;
    }
    // The refused sign-out and sign-ins have left the stored account alone.
    EXPECT_EQ(accountRows(), 1u);
}

// The reply must be readable as an account but with both tokens blank, although the stored row has
// them.
TEST_F(UserAccountResourceTest, GetAnswersTheAccountWithoutItsTokensOrOneErrorReply) {
    insertRow(identityAccount("nobody", "u1"));
    const Reply found = post("get", R"({"useracct_machineUSER": "nobody"})", kNobody);
    EXPECT_EQ(found.record->status, 0);
    TesselUserAccount account;
    ASSERT_TRUE(account.initWithJson(found.record->body)) << found.record->body;
    EXPECT_EQ(account.machineUser, "nobody");
    EXPECT_EQ(account.serverToken, "");
    EXPECT_EQ(account.refreshToken, "");

    // Goes past insertRow with plain SQL to get two rows for one machine user, a state in which
    // the lookup has no single answer.
    ASSERT_EQ(_db->db().Exec("INSERT INTO ZTL_UserAccount (useracct_email, useracct_cid, "
                             "useracct_machineUSER) VALUES ('a', 'b', 'root'), ('c', 'd', 'root')"),
              0);
    // Asked with uid 0, since the rows belong to root and another peer would be refused before the
    // lookup.
    const Reply twice = post("get", R"({"useracct_machineUSER": "root"})", 0);
    EXPECT_EQ(twice.record->status, 500);
    EXPECT_EQ(twice.record->sent, 1);
}

// The refresh comes first because the sign-out removes the row. Afterwards both are tried again on
// the missing account, and they answer differently: 500 for the sign-out, 404 for the refresh.
TEST_F(UserAccountResourceTest, SignOutAndRefreshReplies) {
    insertRow(identityAccount("nobody", "u1"));
    const Reply refreshed = post("refresh", R"({"useracct_machineUSER": "nobody"})", kNobody);
    TesselUserAccount account;
    ASSERT_TRUE(account.initWithJson(refreshed.record->body)) << refreshed.record->body;
    EXPECT_EQ(account.cid, "u1");
    EXPECT_EQ(account.serverToken, "");
    const Reply out = post("logout", R"({"useracct_machineUSER": "nobody"})", kNobody);
    EXPECT_NE(out.record->body.find("\"machineUser\""), std::string::npos);
    EXPECT_EQ(post("logout", R"({"useracct_machineUSER": "nobody"})", kNobody).record->status, 500);
    EXPECT_EQ(post("refresh", R"({"useracct_machineUSER": "nobody"})", kNobody).record->status,
              404);
}

}  // namespace

namespace {

// Runs the legacy sign-in against a local store with one known account. The earlier accounts are
// stored for the same machine user, alice, that signIn() uses.
class LegacySignInTest : public SignInTest {
  protected:
    void SetUp() override {
        SignInTest::SetUp();
        // The store is started before its URLs are taken over into the settings.
        _store.start(ZT::test::TestRoot::makeFolder("legacy-store"));
        // Changes a copy and puts it back whole, so settings made by the base fixture are kept.
        ZT::AccountsSettings settings = ZT::AccountsSettings::get();
        settings.legacyStoreUrl = _store.productionUrl();
        settings.legacyBetaStoreUrl = _store.betaUrl();
        ZT::AccountsSettings::set(settings);
        ZT::test::LegacyStoreStandIn::Account account;
        // The plus and the ampersand make the sign-in depend on correct encoding, as in the
        // password grant test.
        account.password = "a+b&c";
        account.id = "L1";
        account.fullName = "Legacy One";
        _store.addAccount("l1@example.invalid", account);
    }
    // Takes things down in the reverse order of SetUp.
    void TearDown() override {
        _store.stop();
        SignInTest::TearDown();
    }

    struct Outcome {
        int status;
        std::string body;
    };
    // The answer comes through the message writer and not through a promise, so this waits for the
    // writer's record and returns its status and body.
    Outcome signIn(const std::string& user, const std::string& password) {
        ZT::UserControllerLegacyExtended::TarnbyLoginInfo info{user, password};
        auto* writer = new ZT::test::RecordingWriter();
        auto record = writer->record();
        {
            // The inner block ends this side's hold on the writer before the wait begins; the
            // controller's own reference has to keep it alive until the reply is sent.
            RefPtr<ZT::MessageWriter> held(writer);
            // A cast to a reference throws if the controller is of another type, so the test fails
            // here and does not go on with a null pointer.
            dynamic_cast<ZT::UserControllerLegacyExtended&>(UserController::getInstance())
                .addTarnbyAccount(info, "alice", kListenerId, held);
        }
        EXPECT_TRUE(ZT::test::RecordingWriter::waitSent(record, std::chrono::seconds(60)));
        return {record->status, record->body};
    }

    ZT::test::LegacyStoreStandIn _store;
};

// The earlier account may be removed only after the store has accepted the new credentials. A
// wrong password and an unknown user both give 400 with a plain text reply, and after each the old
// row must still be there. No sign-out event may have gone out either.
TEST_F(LegacySignInTest, AWrongPasswordKeepsTheEarlierLegacyAccount) {
    insertRow(legacyAccount("alice", "earlier@example.invalid"));
    struct Case {
        const char* user;
        const char* password;
        const char* reply;
    } cases[] = {
        {"l1@example.invalid", "wrong", "Your password is incorrect."},
        {"nobody@example.invalid", "x", "The provided Tarnby ID does not exist on tarnby.invalid"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = signIn(c.user, c.password);
        EXPECT_EQ(outcome.status, 400) << c.user;
        EXPECT_EQ(outcome.body, c.reply) << c.user;
        ZTL::UserAccount row;
        ASSERT_TRUE(readRow("alice", row)) << c.user;
        EXPECT_EQ(row.tarnby.email, "earlier@example.invalid") << c.user;
    }
    EXPECT_TRUE(events().empty());
}

// Checks both sides of a successful sign-in: the reply has its tokens blanked, while the row keeps
// the access token that later calls need.
TEST_F(LegacySignInTest, AcceptedCredentialsReplaceTheEarlierLegacyAccountAndReplyWithoutTokens) {
    insertRow(legacyAccount("alice", "earlier@example.invalid"));
    const Outcome outcome = signIn("l1@example.invalid", "a+b&c");
    EXPECT_EQ(outcome.status, 0);
    TesselUserAccount reply;
    ASSERT_TRUE(reply.initWithJson(outcome.body)) << outcome.body;
    EXPECT_EQ(reply.tarnby.cid, "L1");
    EXPECT_EQ(reply.tarnby.fullname, "Legacy One");
    EXPECT_EQ(reply.tarnby.serverToken, "");
    EXPECT_EQ(reply.serverToken, "");
    EXPECT_FALSE(reply.IsVeltroBasedAccount());
    ZTL::UserAccount row;
    ASSERT_TRUE(readRow("alice", row));
    EXPECT_EQ(row.tarnby.serverToken, "legacy-access-L1");
    EXPECT_EQ(row.tarnby.server, "qa");
    // One row is left, so the earlier account was replaced and not joined by a second.
    EXPECT_EQ(accountRows(), 1u);
    const ZT::test::HttpTestRequest request = _store.requests().at(0);
    EXPECT_EQ(request.header("user-agent"), "qvolegacy/1.0;");
    // Without an endpoint token the request carries no authorization header; the next test covers
    // the other case.
    EXPECT_FALSE(request.hasHeader("authorization"));
    const std::vector<std::string> seen = events();
    ASSERT_EQ(seen.size(), 2u);
    // A search that may match only at position 0 is a test for the prefix, which leaves the rest
    // of the sign-out event open.
    EXPECT_EQ(seen[0].rfind("tessel.accounts.logout ", 0), 0u);
    EXPECT_EQ(seen[1],
              R"(zta.user.login.succeeded {"accountType":"tarnby","is_legacy_subscriber":false})");
}

// The token is given both to the service's settings and to the store, so the sign-in succeeds only
// if it is sent along. The single request on the beta path shows that the production path is not
// tried first.
TEST_F(LegacySignInTest, WithAnEndpointTokenTheBetaHostIsAskedWithIt) {
    setServiceVariation("production", "beta-token");
    _store.setBetaToken("beta-token");
    EXPECT_EQ(signIn("l1@example.invalid", "a+b&c").status, 0);
    ASSERT_EQ(_store.requests().size(), 1u);
    EXPECT_EQ(_store.requests()[0].path, "/beta/store/api/v2/account/login");
}

}  // namespace
