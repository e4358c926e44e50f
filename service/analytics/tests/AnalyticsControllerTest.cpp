/*
 * Drives the analytics controller through its promises and compares what it answers with the rows
 * that reach the analytics store. A session start looks up the user's agreements on the product
 * database strand and then writes the session and its start event; later events pass a cached
 * opt-out state that sign-in, sign-out and refresh notifications change. The fixture sets up
 * clock, strands, database, server and store path before the controller is first asked for,
 * because creating it starts the store. Tests reach the store through jobs on its own strand, and
 * they drain the notification and database strands before they look at the effect of a
 * notification.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/TaskClock.h"
#include "foundation/Url.h"
#include "messaging/ServerRequest.h"
#include "model/AnalyticsRecords.h"
#include "model/DateTime.h"
#include "model/QueryResults.h"
#include "service/accounts/UserAgreement.h"
#include "service/accounts/UserAgreementIO.h"
#include "service/accounts/UserController.h"
#include "service/analytics/AnalyticsController.h"
#include "service/analytics/AnalyticsDb.h"
#include "service/analytics/AnalyticsSettings.h"
#include "service/database/Database.h"
#include "service/database/DbWriter.h"
#include "service/host/TesselServer.h"
#include "testing/PromiseWait.h"
#include "testing/StrandJobs.h"
#include "testing/TestDatabase.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace test {
namespace {

using OptOutState = AnalyticsController::OptOutState;

// Read once for the whole process, so the driven clock, the agreements' validity and the rows
// written by hand all count from the same second.
const int64_t kControllerTestNow = static_cast<int64_t>(std::time(nullptr));
constexpr const char* kStartEvent = "com.veltro.analytics.sessionStart";

struct PoolSpec {
    const char* pool;
    const char* strand;
};
// Every pair must be registered before a job is submitted to it. Jobs of the product database go
// to "kx.s.db", store access to "kx.s.axdb", and the notification waits use "kx.s.n".
constexpr PoolSpec kPools[] = {
    {"kx.p.db", "kx.s.db"},
    {"kx.p.axdb", "kx.s.axdb"},
    {"kx.p.mats", "kx.s.mats"},
    {"kx.s.p", "kx.s.n"},
};

// A promise that did not resolve is recorded as a failure and yields T(), so the test goes on
// without asking for a result that is not there.
template <class T>
T settledValue(const RefPtr<Promise<T>>& promise) {
    ZT::test::WaitForPromise(promise, "the analytics request");
    EXPECT_TRUE(promise->resolved()) << promise->error().message;
    return promise->resolved() ? promise->getResult() : T();
}

// The mirror of settledValue: an unexpected success yields "<resolved>", which matches none of the
// messages the tests compare with.
template <class T>
std::string rejection(const RefPtr<Promise<T>>& promise) {
    ZT::test::WaitForPromise(promise, "the analytics request");
    EXPECT_TRUE(promise->rejected());
    return promise->rejected() ? promise->error().message : std::string("<resolved>");
}

// The id joins type and answer, for example "userAnalyticsOptIn-no". The agreement began an hour
// before the test's start time, and a validUntil of 0 leaves the end unset.
ZTL::UserAgreement agreement(const char* type, bool accepted, int64_t validUntil = 0) {
    ZTL::UserAgreement made;
    made.agreementId = std::string(type) + (accepted ? "-yes" : "-no");
    made.agreementType = type;
    made.accepted = accepted;
    made.validFrom = ZTL::DateTime(kControllerTestNow - 3600);
    if (validUntil != 0) {
        made.validUntil = ZTL::DateTime(validUntil);
    }
    return made;
}

// The controller as the service runs it: its pools and strands, a keyed product database (its
// jobs on "kx.s.db"), the analytics store at its place under the test root, a published server
// object whose last request time the test sets, and a driven clock.
class AnalyticsControllerTest : public ::testing::Test {
  protected:
    // The controller is deliberately not created here, so a test can still change the server, the
    // machine id file or the settings that its creation or first request depends on.
    void SetUp() override {
        TaskClock::install(_clock);
        TestRoot::writeSystemFile("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");

        JobManager& jobs = JobManager::getInstance();
        for (const PoolSpec& spec : kPools) {
            jobs.addStrandToPool(spec.pool, spec.strand, 1);
        }
        _db = std::make_unique<TestDatabase>();
        _db->configureSharedInstance();
        // Without a dispatcher to this strand, drainNotifications would have nothing to wait on,
        // and the test that holds the database strand could not delay an agreements query.
        ZTL::Database::GetSharedInstance().SetJobDispatcher([](const RefPtr<Job>& job) {
            JobManager::getInstance().submitJob(job, "kx.p.db", "kx.s.db", 0);
        });
        _server = std::make_unique<TesselServer>(0, 0);
        TesselServer::publishInstance(_server.get());
        // Read, changed and set as a whole so that the other settings keep their values. The path
        // has to be in place before the first controller() call opens the store.
        AnalyticsSettings settings = AnalyticsSettings::get();
        settings.databasePath = AnalyticsDb::defaultPath();
        AnalyticsSettings::set(settings);
    }
    // Jobs stop first, since a running one may still use the server, the database or the clock.
    // The server is unpublished before it is freed, so the published pointer never dangles.
    void TearDown() override {
        JobManager::getInstance().shutDownAndDestroy();
        TesselServer::publishInstance(nullptr);
        _server.reset();
        _db.reset();
        TaskClock::install(nullptr);
    }

    AnalyticsController& controller() { return AnalyticsController::getInstance(); }

    // An account row of the machine user, with its id.
    ZTL::UserAccount addAccount(const std::string& machineUser, const std::string& cid) {
        ZTL::UserAccount account;
        account.machineUser = machineUser;
        account.email = machineUser + "@example.invalid";
        account.cid = cid;
        account.server = "veltro.identity";
        EXPECT_TRUE(ZTL::DbWriter::Create(account, _db->db()));
        return account;
    }
    // The settled value is ignored; the call is there to wait for the write and to fail the test
    // if it was rejected.
    void storeAgreements(const ZTL::UserAccount& account, const ZTL::UserAgreementList& list) {
        settledValue(ZTL::UserAgreementIO(ZTL::Database::GetSharedInstance())
                         .storeAgreementsForUser(account, list));
    }

    static Plenora::QvAnalyticsSession sessionRequest(const std::string& machineUser,
                                                      const std::string& hostSignature) {
        Plenora::QvAnalyticsSession request;
        request.machineUser = machineUser;
        request.hostSignature = hostSignature;
        request.productId = "com.veltro.studio";
        request.versionMajor = 2024;
        return request;
    }
    std::string start(const std::string& machineUser, const std::string& hostSignature = "") {
        return settledValue(controller().startSession(sessionRequest(machineUser, hostSignature)));
    }
    // Whether an event of the session was stored (the filter answers true either way).
    bool eventStored(const std::string& sessionId) {
        // The static counter gives each probe a name of its own, so the count below finds this
        // event alone even when the session already holds earlier probes.
        static int counter = 0;
        const std::string name = "probe" + std::to_string(++counter);
        Plenora::QvoAnalyticsEvent event;
        event.sessionId = sessionId;
        event.eventName = name;
        EXPECT_TRUE(settledValue(controller().insertEvent(event)));
        return count("QVAX_Event", "event_name = '" + name + "'") == 1;
    }

    // The RefPtr takes over the object, so callers pass a fresh one and keep no pointer to it.
    void notify(UserNotification* notification) {
        UserController::getInstance().notifyService(RefPtr<UserNotification>(notification));
    }
    // Waits until the notifications posted so far and the queries they started are done.
    static void drainNotifications() {
        // The order matters: the notification handlers queue the database queries. Waiting on the
        // database strand first could end before a query had even been queued.
        WaitForStrand("kx.s.p", "kx.s.n");
        WaitForStrand("kx.p.db", "kx.s.db");
    }

    // A statement on the store's strand, where the store is used.
    static ZTL::QueryResults rows(const std::string& sql) {
        // The job writes both variables by reference, so they must outlive it; rc starts at -1 so
        // that a job that never ran also fails the check.
        ZTL::QueryResults results;
        int rc = -1;
        EXPECT_EQ(RunOnStrand("kx.p.axdb", "kx.s.axdb",
                              [&] { rc = AnalyticsDb::getInstance().Query(sql, &results); }),
                  "");
        EXPECT_EQ(rc, 0) << sql;
        return results;
    }
    static std::string value(const std::string& sql) {
        const ZTL::QueryResults results = rows(sql);
        return results.rows.empty() || results.rows[0].empty() ? "<none>" : results.rows[0][0];
    }
    // The default condition "1" is true for every row, so the whole table is counted.
    static int64_t count(const std::string& table, const std::string& where = "1") {
        return std::stoll(value("SELECT COUNT(*) FROM " + table + " WHERE " + where));
    }
    // The assertions leave only this function: a failed statement marks the test as failed, but
    // the caller still continues.
    static void exec(const std::string& sql) {
        int rc = -1;
        ASSERT_EQ(RunOnStrand("kx.p.axdb", "kx.s.axdb",
                              [&] { rc = AnalyticsDb::getInstance().Exec(sql); }),
                  "");
        ASSERT_EQ(rc, 0) << sql;
    }

    // A request through the server's tree, as a client's would arrive.
    void request() {
        // The path's answer is of no interest. What counts is that the server handles a request,
        // which renews the time the idle threshold is measured from.
        RefPtr<ServerRequest> request(
            new ServerRequest(Url("ds://localhost/nowhere"), eServerRequestGet, ""));
        _server->handleClientRequest(request);
    }

    // The test framework builds a new fixture for each test, so time advanced in one test does not
    // carry over to the next.
    std::shared_ptr<ManualTaskClock> _clock = std::make_shared<ManualTaskClock>(kControllerTestNow);
    std::unique_ptr<TestDatabase> _db;
    std::unique_ptr<TesselServer> _server;
};

struct OptOutCase {
    const char* name;
    std::vector<ZTL::UserAgreement> agreements;
    int32_t optedOut;
    int32_t commOptedOut;
};

// A refusal of analytics in force sets both flags, even beside an accepted consent. Otherwise
// optedOut is 0, and commOptedOut is 0 only when the consent was accepted: no agreements at all
// give 0 and 1.
TEST_F(AnalyticsControllerTest, OptOutStateFollowsTheStoredAgreements) {
    const OptOutCase cases[] = {
        {"declined analytics, accepted consent",
         {agreement("userAnalyticsOptIn", false), agreement("userTrialCommConsent", true)},
         1,
         1},
        {"accepted both",
         {agreement("userAnalyticsOptIn", true), agreement("userTrialCommConsent", true)},
         0,
         0},
        {"only the accepted consent", {agreement("userTrialCommConsent", true)}, 0, 0},
        {"no agreements", {}, 0, 1},
        {"declined consent", {agreement("userTrialCommConsent", false)}, 0, 1},
        // A refusal that has lapsed no longer counts.
        {"lapsed refusal", {agreement("userAnalyticsOptIn", false, kControllerTestNow - 60)}, 0, 1},
    };
    const ZTL::UserAccount alice = addAccount("alice", "cid-alice");
    // All cases share one account, so storing must replace the former list. "no agreements"
    // expects commOptedOut 1 right after a case whose accepted consent gave 0.
    for (const OptOutCase& c : cases) {
        storeAgreements(alice, c.agreements);
        const OptOutState state = settledValue(controller()._queryOptOut(alice));
        EXPECT_EQ(state.optedOut, c.optedOut) << c.name;
        EXPECT_EQ(state.commOptedOut, c.commOptedOut) << c.name;
        EXPECT_EQ(state.machineUser, "alice") << c.name;
    }
}

TEST_F(AnalyticsControllerTest, AFailedAgreementsQueryRejectsAndARefreshKeepsTheCache) {
    const ZTL::UserAccount alice = addAccount("alice", "cid-alice");
    const std::string sessionId = start("alice");
    ASSERT_TRUE(eventStored(sessionId));

    // With the table gone, each later agreements query fails, while the session started above
    // already has its state cached as allowed.
    ASSERT_EQ(_db->db().Exec("DROP TABLE UserAgreements"), 0);
    EXPECT_NE(rejection(controller()._queryOptOut(alice)).find("db err"), std::string::npos);
    // A session start needs the state: it is rejected and stores nothing.
    const int64_t sessions = count("QVAX_Session");
    EXPECT_NE(rejection(controller().startSession(sessionRequest("alice", ""))).find("db err"),
              std::string::npos);
    EXPECT_EQ(count("QVAX_Session"), sessions);

    // The refresh runs the same failing query. It must leave the cached state alone, or the event
    // below would be dropped.
    notify(new UserNotifications::Refreshed(alice));
    drainNotifications();
    EXPECT_TRUE(eventStored(sessionId));
}

TEST_F(AnalyticsControllerTest, AHostSignatureHasOneOpenSessionAndAnEmptyOneAlwaysStartsAnew) {
    addAccount("alice", "cid-alice");
    const std::string first = start("alice", "host-1");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(start("alice", "host-1"), first);
    EXPECT_EQ(count("QVAX_Session"), 1);
    // The second start returned the open session, so it must not have written a second start
    // event.
    EXPECT_EQ(count("QVAX_Event", "event_name = '" + std::string(kStartEvent) + "'"), 1);
    // The stored user id is the account's cid, not the machine user name given in the request.
    EXPECT_EQ(value("SELECT user_id FROM QVAX_Session"), "cid-alice");

    // Starts that race each other still share one session.
    std::vector<RefPtr<Promise<std::string>>> racing;
    // All four are submitted before any is waited for, so a later start can arrive while the first
    // is still looking up agreements and has no row yet.
    for (int i = 0; i < 4; ++i) {
        racing.push_back(controller().startSession(sessionRequest("alice", "host-2")));
    }
    const std::string shared = settledValue(racing[0]);
    for (const auto& promise : racing) {
        EXPECT_EQ(settledValue(promise), shared);
    }
    EXPECT_NE(shared, first);
    EXPECT_EQ(count("QVAX_Session", "host_signature = 'host-2'"), 1);

    const std::string a = start("alice");
    const std::string b = start("alice");
    EXPECT_NE(a, b);
    EXPECT_EQ(count("QVAX_Session", "host_signature = ''"), 2);
    // One start event per session made: host-1, host-2 and the two without a signature give 4,
    // however many starts were requested.
    EXPECT_EQ(count("QVAX_Event", "event_name = '" + std::string(kStartEvent) + "'"), 4);
}

TEST_F(AnalyticsControllerTest, WithoutAnAccountTheSessionIsBlankAndItsEventsWaitForASignIn) {
    const std::string sessionId = start("bob", "host-b");
    ASSERT_FALSE(sessionId.empty());
    const ZTL::QueryResults session = rows(
        "SELECT user_id, machine_ram, cpu_cores, cpu_name, gpu_name, machine_os_language, "
        "machine_id FROM QVAX_Session");
    ASSERT_EQ(session.rows.size(), 1u);
    const std::vector<std::string> blank = {"", "0", "0", "", "", ""};
    // Compares the first six columns, user id to language; the seventh, the machine id, is checked
    // apart because it must not be blank.
    EXPECT_EQ(std::vector<std::string>(session.rows[0].begin(), session.rows[0].begin() + 6),
              blank);
    EXPECT_FALSE(session.rows[0][6].empty());  // the machine id stays
    // The start event is written even for a blank session; the filter that drops the next event
    // applies to those sent through insertEvent.
    EXPECT_EQ(count("QVAX_Event", "event_name = '" + std::string(kStartEvent) + "'"), 1);
    EXPECT_FALSE(eventStored(sessionId));

    // Bob signs in without refusing analytics: his session's events are kept from now on.
    const ZTL::UserAccount bob = addAccount("bob", "cid-bob");
    // The session is not started again: the sign-in reaches it through the machine user "bob",
    // which the account and the session request share.
    notify(new UserNotifications::Login(bob));
    drainNotifications();
    EXPECT_TRUE(eventStored(sessionId));
}

TEST_F(AnalyticsControllerTest, AnEventOfASessionThisProcessDidNotStartIsDroppedAsStored) {
    // eventStored also expects insertEvent to resolve to true, so the client is told of success
    // although no row is written.
    EXPECT_FALSE(eventStored("00000000-0000-0000-0000-000000000000"));
    EXPECT_FALSE(eventStored(""));
    EXPECT_EQ(count("QVAX_Event"), 0);
}

TEST_F(AnalyticsControllerTest, SignOutBlocksOnlyThatUsersSessionsUntilTheNextSignIn) {
    const ZTL::UserAccount alice = addAccount("alice", "cid-alice");
    const ZTL::UserAccount bob = addAccount("bob", "cid-bob");
    const std::string aliceFirst = start("alice");
    const std::string aliceSecond = start("alice");
    const std::string bobs = start("bob");

    // The block goes by user, not by session: both of alice's sessions close and bob's stays open.
    notify(new UserNotifications::Logout(alice));
    drainNotifications();
    EXPECT_FALSE(eventStored(aliceFirst));
    EXPECT_FALSE(eventStored(aliceSecond));
    EXPECT_TRUE(eventStored(bobs));

    // Alice has no stored agreements, so the query started by the sign-in finds no refusal and
    // both her sessions open again.
    notify(new UserNotifications::Login(alice));
    drainNotifications();
    EXPECT_TRUE(eventStored(aliceFirst));
    EXPECT_TRUE(eventStored(aliceSecond));

    // A refresh that finds the refusal blocks them again.
    storeAgreements(alice, {agreement("userAnalyticsOptIn", false)});
    notify(new UserNotifications::Refreshed(alice));
    drainNotifications();
    EXPECT_FALSE(eventStored(aliceFirst));
    EXPECT_TRUE(eventStored(bobs));
}

TEST_F(AnalyticsControllerTest, ASignOutThatOvertakesARefreshWins) {
    const ZTL::UserAccount alice = addAccount("alice", "cid-alice");
    const std::string sessionId = start("alice");
    notify(new UserNotifications::Logout(alice));
    drainNotifications();

    // The sign-in's agreements query waits behind a held database strand while the sign-out
    // is delivered.
    RefPtr<Promise<bool>> release = Promise<bool>::Create();
    // Submitted before the sign-in, this job occupies the database strand until release is
    // resolved, so the agreements query has to queue behind it.
    JobManager::getInstance().submitJob(makeLambdaJob([release] {
                                            ZT::test::WaitForPromise(release, "the test's release");
                                            return eJobSuccess;
                                        }),
                                        "kx.p.db", "kx.s.db", 0);
    notify(new UserNotifications::Login(alice));
    notify(new UserNotifications::Logout(alice));
    // Only the notification strand may be waited for here. drainNotifications would also wait for
    // the database strand, which stays held until the next line.
    WaitForStrand("kx.s.p", "kx.s.n");
    // Now the query finishes and reports no refusal, but it belongs to a sign-in older than the
    // sign-out, so its answer must not open the session.
    release->resolve(true);
    drainNotifications();
    EXPECT_FALSE(eventStored(sessionId));
}

TEST_F(AnalyticsControllerTest, FailedWritesRejectWithTheirStepAndAFailedSessionLeavesNoTrace) {
    controller();  // starts the store
    exec(
        "CREATE TRIGGER refuse_session BEFORE INSERT ON QVAX_Session "
        "BEGIN SELECT RAISE(FAIL, 'refused'); END");
    EXPECT_EQ(rejection(controller().startSession(sessionRequest("bob", ""))),
              AnalyticsController::kSessionNotCreated);
    EXPECT_EQ(count("QVAX_Event"), 0);
    // No cache entry under an empty id: such an event is dropped before the store sees it.
    EXPECT_FALSE(eventStored(""));

    // With this trigger left in place the next start would fail at the session row again and never
    // reach the start event.
    exec("DROP TRIGGER refuse_session");
    exec(
        "CREATE TRIGGER refuse_event BEFORE INSERT ON QVAX_Event "
        "BEGIN SELECT RAISE(FAIL, 'refused'); END");
    EXPECT_EQ(rejection(controller().startSession(sessionRequest("bob", ""))),
              AnalyticsController::kStartEventNotStored);
    // The row is from the second start: a start event that cannot be stored rejects the promise
    // but does not take back the session.
    EXPECT_EQ(count("QVAX_Session"), 1);
}

TEST_F(AnalyticsControllerTest, AMachineIdErrorRejectsTheStartWithItsText) {
    ::unlink((TestRoot::path() + "/etc/machine-id").c_str());
    // The error text must come through unchanged, and the start must stop before it writes a row.
    EXPECT_EQ(rejection(controller().startSession(sessionRequest("bob", "host"))),
              "No en0 interface configured.");
    EXPECT_EQ(count("QVAX_Session"), 0);
}

TEST_F(AnalyticsControllerTest, PeriodicWorkRunsOnlyWithinTheIdleThresholdOfARequest) {
    const std::string sessionId = start("bob");
    // Written straight to the table, because bob has no account and insertEvent would drop the
    // event. Being marked as submitted makes it something the clean-up deletes.
    auto addSentEvent = [&] {
        exec(
            "INSERT INTO QVAX_Event (session_id, event_name, event_timestamp, is_submitted) "
            "VALUES ('" +
            sessionId + "', 'sent', " + std::to_string(kControllerTestNow) + ", 1)");
    };
    // The promise resolves to true whether or not the work ran, so the event's disappearance is
    // the only sign that it did.
    auto cleaned = [&] {
        EXPECT_TRUE(settledValue(controller().cleanSentEventData()));
        return count("QVAX_Event", "event_name = 'sent'") == 0;
    };
    addSentEvent();
    EXPECT_FALSE(cleaned());  // no request yet

    request();
    EXPECT_TRUE(cleaned());
    addSentEvent();
    // The clean-up still runs 899 seconds after the request. One second later, at 900, it is
    // skipped, so the threshold itself already counts as idle.
    _clock->advance(899);
    EXPECT_TRUE(cleaned());
    addSentEvent();
    _clock->advance(1);
    EXPECT_FALSE(cleaned());
    // When idle, the sweep and the fill-level check also resolve to true instead of rejecting.
    EXPECT_TRUE(settledValue(controller().sendUnsentEventData()));
    EXPECT_TRUE(settledValue(controller().checkSessionFillLevel()));

    // A new request ends the idle state, and the clean-up then removes the event that was left
    // over above.
    request();
    EXPECT_TRUE(cleaned());
}

TEST_F(AnalyticsControllerTest, AnIdleThresholdNotAboveThePeriodIsRefusedAtCreation) {
    // A threshold equal to the sending interval is already refused; one more, as set below, is the
    // smallest accepted value.
    _server->setResourceHandlerIdleThreshold(AnalyticsController::kSendUnsentEventDataInterval);
    EXPECT_THROW(AnalyticsController::getInstance(), std::logic_error);
    _server->setResourceHandlerIdleThreshold(AnalyticsController::kSendUnsentEventDataInterval + 1);
    // The creation that threw must leave no half-made instance behind, so this call tries again,
    // and the next one returns the same object.
    AnalyticsController& made = AnalyticsController::getInstance();
    EXPECT_EQ(&made, &AnalyticsController::getInstance());
    // The store was started by the creation that succeeded.
    EXPECT_EQ(count("QVAX_Session"), 0);
}

}  // namespace
}  // namespace test
}  // namespace ZT
