#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/JobManager.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/TaskClock.h"
#include "foundation/Url.h"
#include "foundation/json/picojson.h"
#include "messaging/KXSerializable.h"
#include "messaging/ServerRequest.h"
#include "messaging/client/TesselClient.h"
#include "model/AnalyticsRecords.h"
#include "model/FileUtils.h"
#include "model/QueryResults.h"
#include "model/UserAccount.h"
#include "service/analytics/AnalyticsDb.h"
#include "service/database/Database.h"
#include "service/database/DbWriter.h"
#include "service/host/ProductMaintenanceTasks.h"
#include "service/host/RequestPeer.h"
#include "service/host/TesselServer.h"
#include "service/main/TesselServiceComposition.h"
#include "testing/AnalyticsCollector.h"
#include "testing/ExecedChild.h"
#include "testing/RecordingWriter.h"
#include "testing/ServiceHarness.h"
#include "testing/StrandJobs.h"
#include "testing/TestDatabase.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace test {
namespace {

// Read once at program start, so the driven clock begins here and the failure messages can print
// times as offsets from it.
const int64_t kNow = static_cast<int64_t>(std::time(nullptr));
constexpr const char* kAnalytics = "/qvo/v1/analytics/";
constexpr const char* kMaintenance = "/tessel/v1/maintenance/analytics/";

// The program's composition over the test's product database: the analytics resources, the
// maintenance resource and the scheduled tasks are the real ones.
class AnalyticsComposition : public TesselServiceComposition {
  public:
    // Opens nothing, because the fixture has already configured the shared database instance
    // before the service starts. Only the dispatcher is set, so that database jobs go through the
    // job manager under the pool and strand named here.
    void startProductDatabase(TesselServer&) override {
        ZTL::Database::GetSharedInstance().SetJobDispatcher([](const RefPtr<Job>& job) {
            JobManager::getInstance().submitJob(job, "kx.p.db", "kx.s.db", 0);
        });
    }
    void primeMasterProductSet(TesselServer&) override {}
};

// The defaults are values no test expects, so a reply without a readable body fails a check for
// code 0 instead of passing as a success.
struct Reply {
    int status = -1;
    std::string sessionId;
    int64_t statusCode = 99;
    std::string statusDescription;
};

// Keeps the transport status apart from the statusCode inside the body. An empty or unparsable
// body leaves the body fields at their defaults: status 403 with no body gives status 403 and
// statusCode 99.
Reply readReply(int status, const std::string& body) {
    Reply reply;
    reply.status = status;
    Plenora::QvAnalyticsResponse response;
    if (!body.empty() && response.initWithJson(body)) {
        reply.sessionId = response.sessionId;
        reply.statusCode = response.statusCode;
        reply.statusDescription = response.statusDescription;
    }
    return reply;
}

// "Tarnby Service" in this process on its real socket, with a driven clock, the collector
// stand-in and an account for the user running the test.
class AnalyticsResourceTest : public ::testing::Test {
  protected:
    // The order matters: the clock, the collector, the database and the account must be in place
    // before the harness starts the service, which plans its tasks by that clock and uses the
    // shared database. The account ties the current user to "cid-me", the user id that a started
    // session is later expected to carry.
    void SetUp() override {
        TaskClock::install(_clock);
        TestRoot::writeSystemFile("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
        _collector.start();
        _db = std::make_unique<TestDatabase>();
        _db->configureSharedInstance();
        ZTL::UserAccount account;
        account.machineUser = _user;
        account.cid = "cid-me";
        account.server = "veltro.identity";
        ASSERT_TRUE(ZTL::DbWriter::Create(account, _db->db()));
        _composition = std::make_shared<AnalyticsComposition>();
        _harness = std::make_unique<ServiceHarness>(_composition);
        ASSERT_TRUE(_harness->start());
    }
    // The service goes first because its jobs still use the database, the collector and the clock.
    void TearDown() override {
        _harness.reset();
        _db.reset();
        _collector.stop();
        TaskClock::install(nullptr);
    }

    // A missing reply is recorded as a failure but does not stop the test; the caller still gets a
    // Reply to compare.
    Reply send(const std::string& part, _zt_server_request_methods action,
               const std::string& content = "{}") {
        const ServiceReply reply = _harness->send(kAnalytics + part, action, content);
        EXPECT_TRUE(reply.received) << part;
        return readReply(reply.status, reply.body);
    }
    Reply update(const std::string& part, const std::string& content) {
        return send(part, eServerRequestUpdate, content);
    }
    // Both values are pasted into the JSON without escaping, so they must not contain quotes or
    // backslashes. A refused start is recorded as a failure and the id from the reply is returned
    // anyway.
    std::string startSession(const std::string& hostSignature = "") {
        const Reply reply = update("startsession", "{\"machineUser\": \"" + _user +
                                                       "\", \"hostSignature\": \"" +
                                                       hostSignature + "\"}");
        EXPECT_EQ(reply.statusCode, 0) << reply.statusDescription;
        return reply.sessionId;
    }
    // Builds the content for "storeevent" with one fixed parameter. Like startSession it does no
    // escaping.
    std::string event(const std::string& sessionId, const std::string& name) {
        return "{\"sessionId\": \"" + sessionId + "\", \"eventName\": \"" + name +
               "\", \"parameters\": [{\"key\": \"k\", \"value\": \"v\"}]}";
    }

    // Through the whole tree as a peer of that uid reaches it; waits for the single reply.
    Reply requestAs(uid_t uid, const std::string& part, const std::string& content) {
        // The peer's uid is normally a matter of the connection; here it is written straight into
        // the header, so any user can be played without root and without the socket.
        RefPtr<ServerRequest> request(new ServerRequest(
            Url::CreateFromAbsoluteURL(std::string("ds://localhost") + kAnalytics + part),
            eServerRequestUpdate, content));
        request->setHeader(RequestPeer::kUidHeader, std::to_string(uid));
        request->setHeader(RequestPeer::kPidHeader, std::to_string(::getpid()));
        auto* writer = new RecordingWriter();
        // Taken before the writer is handed over: the shared record stays readable after the
        // request and its writer have gone.
        std::shared_ptr<RecordingWriter::Record> record = writer->record();
        request->setMessageWriter(RefPtr<MessageWriter>(writer));
        const int16_t returned = _harness->server().handleClientRequest(request);
        request.reset();
        std::unique_lock<std::mutex> lock(record->mutex);
        // The predicate also covers a reply that was sent before the wait began, which would
        // otherwise be a missed notification and a 30 second stall.
        EXPECT_TRUE(record->changed.wait_for(lock, std::chrono::seconds(30),
                                             [&] { return record->sent > 0; }));
        // A refusal can arrive through the writer or as the return value of the call; the written
        // status wins unless it is 0.
        return readReply(record->status != 0 ? record->status : returned, record->body);
    }

    static std::string storeValue(const std::string& sql) {
        ZTL::QueryResults results;
        EXPECT_EQ(RunOnStrand("kx.p.axdb", "kx.s.axdb",
                              [&] { AnalyticsDb::getInstance().Query(sql, &results); }),
                  "");
        return results.rows.empty() || results.rows[0].empty() ? "<none>" : results.rows[0][0];
    }
    static void storeExec(const std::string& sql) {
        // Starts at a value other than 0, so a job that never ran cannot look like a successful
        // statement.
        int rc = -1;
        EXPECT_EQ(RunOnStrand("kx.p.axdb", "kx.s.axdb",
                              [&] { rc = AnalyticsDb::getInstance().Exec(sql); }),
                  "");
        EXPECT_EQ(rc, 0) << sql;
    }
    // The store's jobs, the uploads they started and the marking jobs those started.
    static void drainAnalytics() {
        // The store's strand is waited for twice because the uploads queue their marking jobs back
        // onto it. This covers one such round; work that the marking jobs started in turn would
        // need another call.
        WaitForStrand("kx.p.axdb", "kx.s.axdb");
        WaitForStrand("kx.p.mats", "kx.s.mats");
        WaitForStrand("kx.p.axdb", "kx.s.axdb");
    }
    // Moves the clock and waits until each scheduled analytics task has run `runs` times, then
    // for the work those runs started.
    void advanceUntilRuns(int64_t seconds, int64_t runs) {
        // The second argument is the total number of runs since the service started, not the
        // number to add, so successive calls pass 1, 2, 3. The clock jumps at once, then each task
        // gets up to 6000 polls of 5 ms, about 30 seconds of real time. A failed assertion leaves
        // only this helper, skipping the drain, and the calling test goes on.
        _clock->advance(seconds);
        for (const RefPtr<PeriodicTask>& task : _composition->getScheduledAnalyticsTasks()) {
            for (int i = 0; i < 6000 && task->getRunCount() < runs; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Compared for equality, so a task that ran once too often fails as well as one that
            // did not run.
            ASSERT_EQ(task->getRunCount(), runs)
                << task->getName() << " next run " << task->getNextRun() - kNow << " last run "
                << task->getLastRun() - kNow << " submitted " << task->isSubmitted() << " now "
                << _clock->nowSeconds() - kNow;
        }
        drainAnalytics();
    }

    // Set when the fixture is constructed, before SetUp needs it for the account. It is derived
    // from the uid in the way the service's own peer class does it, so the two names agree.
    const std::string _user = RequestPeer(::getuid(), 0).getUserName();
    std::shared_ptr<ManualTaskClock> _clock = std::make_shared<ManualTaskClock>(kNow);
    AnalyticsCollector _collector;
    std::unique_ptr<TestDatabase> _db;
    std::shared_ptr<AnalyticsComposition> _composition;
    std::unique_ptr<ServiceHarness> _harness;
};

TEST_F(AnalyticsResourceTest, TheClientLibraryStartsStoresEndsAndSendsHome) {
    ZTL::TesselClient client;
    std::string sessionId;
    client.StartAnalyticsSession(KXSerializableObj()
                                     .string("machineUser", _user)
                                     .string("hostSignature", "host-1")
                                     .number("versionMajor", 2024.9)
                                     .string("versionMinor", "7"),
                                 sessionId);
    ASSERT_FALSE(sessionId.empty());
    // The major version is sent as the number 2024.9 and stored as 2024; the minor is sent as the
    // text "7" and stored as 0, hence "2024.0". The user id was not sent at all: it comes from the
    // account that SetUp created.
    EXPECT_EQ(storeValue("SELECT version_major || '.' || version_minor || ' ' || user_id "
                         "FROM QVAX_Session"),
              "2024.0 cid-me");
    client.StoreAnalyticsEvent(KXSerializableObj()
                                   .string("sessionId", sessionId)
                                   .string("eventName", "opened"));
    EXPECT_EQ(storeValue("SELECT COUNT(*) FROM QVAX_Event WHERE event_name = 'opened'"), "1");
    client.EndAnalyticsSession(KXSerializableObj().string("sessionId", sessionId));
    EXPECT_EQ(storeValue("SELECT session_end_time IS NOT NULL FROM QVAX_Session"), "1");

    client.SendAnalyticsHome();
    // No wait is needed here, as the client call returns only after the upload has been made. The
    // assertion also guards the index 0 below.
    ASSERT_EQ(_collector.uploadCount(), 1u);
    const AnalyticsCollector::Upload upload = _collector.uploads()[0];
    EXPECT_EQ(upload.endpointLetter, 'D');
    EXPECT_EQ(upload.compressionLetter, 'X');
    ASSERT_EQ(upload.events.size(), 1u);
    // The upload carries this fixed sample event, not the "opened" event stored above.
    EXPECT_EQ(upload.events[0].line,
              R"({"event":{"name":"com.sample.analytics.event","params":{"foo":"bar","abc":"def"},)"
              R"("sessionId":"1","timeStamp":1234}})");
}

TEST_F(AnalyticsResourceTest, EachPartAnswersItsStatusCodeAndText) {
    const std::string sessionId = startSession();
    // Failures are reported in the body while the transport status stays 0. Parameters must be an
    // array of objects: a lone object, or an array with the number 5 in it, both give -4 and "Bad
    // cast".
    struct Case {
        const char* part;
        std::string content;
        int64_t statusCode;
        std::string description;
        bool echoesSession;
    } cases[] = {
        {"storeevent", event(sessionId, "stored"), 0, "Analytics event has been stored", false},
        // A session this process did not start: dropped, and reported as stored.
        {"storeevent", event("made-up", "dropped"), 0, "Analytics event has been stored", false},
        {"storeevent", R"({"sessionId": "x", "parameters": {"key": "k"}})", -4,
         "Error encountered in storing analytics event: Bad cast", false},
        {"storeevent", R"({"sessionId": "x", "parameters": [{"key": "k"}, 5]})", -4,
         "Error encountered in storing analytics event: Bad cast", false},
        {"endsession", R"({"sessionId": ")" + sessionId + R"(", "leaveSessionOpen": true})", 0,
         "Analytics session has ended", true},
        {"endsession", R"({"sessionId": ")" + sessionId + R"("})", 0,
         "Analytics session has ended", true},
    };
    // The rows share one session and run in order. The row with leaveSessionOpen has to come
    // before the plain "endsession", so that the session is still there to be ended.
    for (const Case& c : cases) {
        const Reply reply = update(c.part, c.content);
        EXPECT_EQ(reply.status, 0) << c.content;
        EXPECT_EQ(reply.statusCode, c.statusCode) << c.content;
        EXPECT_EQ(reply.statusDescription, c.description) << c.content;
        EXPECT_EQ(reply.sessionId, c.echoesSession ? sessionId : "") << c.content;
    }
    // group_concat joins all matching names with commas, so the bare text "stored" shows that
    // neither the made-up session's event nor the malformed ones left a row. The service's own
    // events are filtered out by their prefix.
    EXPECT_EQ(storeValue("SELECT group_concat(event_name) FROM QVAX_Event WHERE event_name "
                         "NOT LIKE 'com.veltro.%'"),
              "stored");

    // An empty object opens a session with empty texts and zero versions.
    const Reply empty = update("startsession", "{}");
    EXPECT_EQ(empty.statusCode, 0);
    EXPECT_EQ(empty.statusDescription, "Analytics session has started");
    // An empty product id joined to version 0 gives "0". In SQL, joining with NULL gives NULL, so
    // this also shows that the missing text was stored as an empty one.
    EXPECT_EQ(storeValue("SELECT product_id || version_major FROM QVAX_Session WHERE session_id "
                         "= '" + empty.sessionId + "'"),
              "0");

    // Store failures name the step.
    const std::string open = startSession();
    // From here on each insert into the event table fails, for the rest of the test. Storing,
    // ending and starting all write an event, so one trigger provokes the three codes -3, -2 and
    // -1.
    storeExec("CREATE TRIGGER refuse BEFORE INSERT ON QVAX_Event BEGIN SELECT RAISE(FAIL, 'no'); END");
    const Reply notStored = update("storeevent", event(open, "refused"));
    EXPECT_EQ(notStored.statusCode, -3);
    EXPECT_EQ(notStored.statusDescription, "Analytics event was not stored");
    const Reply notEnded = update("endsession", R"({"sessionId": ")" + open + R"("})");
    EXPECT_EQ(notEnded.statusCode, -2);
    EXPECT_EQ(notEnded.statusDescription,
              "Analyrics session could not be ended: Unable to insert endSession in db");
    const Reply notStarted = update("startsession", "{}");
    EXPECT_EQ(notStarted.statusCode, -1);
    EXPECT_EQ(notStarted.statusDescription,
              "Analytics session could not be started: Unable to insert initSession in db");
    EXPECT_EQ(notStarted.sessionId, "");
}

TEST_F(AnalyticsResourceTest, ActionsWithoutAHandlerReachTheClientAs404) {
    // Two kinds of mismatch: a known part with an action it does not handle, and a part that does
    // not exist, including the empty one.
    const std::pair<const char*, _zt_server_request_methods> wrong[] = {
        {"startsession", eServerRequestGet},   {"startsession", eServerRequestPost},
        {"endsession", eServerRequestDelete},  {"storeevent", eServerRequestGet},
        {"sendhome", eServerRequestUpdate},    {"sendhome", eServerRequestPost},
        {"", eServerRequestGet},               {"nosuchpart", eServerRequestUpdate},
    };
    for (const auto& c : wrong) {
        const ServiceReply reply = _harness->send(kAnalytics + std::string(c.first), c.second);
        EXPECT_TRUE(reply.received);
        EXPECT_EQ(reply.status, 404) << c.first << " " << c.second;
    }
    // The refused "startsession" requests must not have opened anything on the way to their 404.
    EXPECT_EQ(storeValue("SELECT COUNT(*) FROM QVAX_Session"), "0");
}

TEST_F(AnalyticsResourceTest, AnUnprivilegedPeerMayStartSessionsOnlyForItsOwnUser) {
    const uid_t nobody = 65534;
    // The name is looked up rather than written out, since the system decides what uid 65534 is
    // called.
    const std::string nobodyName = RequestPeer(nobody, 0).getUserName();
    const Reply refused = requestAs(nobody, "startsession", R"({"machineUser": "alice"})");
    EXPECT_EQ(refused.status, 403);
    // The refusal has to come before the store is touched, not merely change the reply.
    EXPECT_EQ(storeValue("SELECT COUNT(*) FROM QVAX_Session"), "0");

    const Reply own = requestAs(nobody, "startsession", "{\"machineUser\": \"" + nobodyName + "\"}");
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(own.statusCode, 0);
    // Leaving the user out is not refused; only naming somebody else is. Together with the request
    // above this makes the two sessions counted next.
    const Reply unnamed = requestAs(nobody, "startsession", "{}");
    EXPECT_EQ(unnamed.statusCode, 0);
    EXPECT_EQ(storeValue("SELECT COUNT(*) FROM QVAX_Session"), "2");

    // Content that is not an object (the socket refuses it; other transports may not).
    const Reply notAnObject = requestAs(nobody, "startsession", "[1]");
    EXPECT_EQ(notAnObject.statusCode, -1);
    EXPECT_EQ(notAnObject.statusDescription,
              "Analytics session could not be started: the content is not a JSON object");
    const Reply eventNotAnObject = requestAs(nobody, "storeevent", "\"text\"");
    EXPECT_EQ(eventNotAnObject.statusCode, -4);
    EXPECT_EQ(eventNotAnObject.statusDescription,
              "Error encountered in storing analytics event: the content is not a JSON object");
}

// The maintenance requests of the whole machine, with what each is sent.
const struct MaintenanceRequest {
    // The test below picks rows 0 (the backup) and 1 (sending events) by index, so new rows belong
    // after those.
    const char* resource;
    _zt_server_request_methods action;
} kMaintenanceRequests[] = {
    {"/tessel/v1/maintenance/product/backupProductDb", eServerRequestPost},
    {"/tessel/v1/maintenance/analytics/sendUnsentEvents", eServerRequestPost},
    {"/tessel/v1/maintenance/analytics/checkSessionFillLevel", eServerRequestPost},
    {"/tessel/v1/maintenance/analytics/cleanSentEvent", eServerRequestPost},
    {"/tessel/v1/selfupdate", eServerRequestPost},
    {"/tessel/v1/selfupdate", eServerRequestDelete},
};

// As another user: sends each maintenance request; 0 when every one was answered 403.
TARNBY_EXECED_CHILD(MaintenanceAsAnotherUser) {
    // Counts refusals instead of stopping at the first surprise, so that each request answered
    // wrongly is printed. A missing reply is not counted as a refusal.
    int refused = 0;
    for (const MaintenanceRequest& request : kMaintenanceRequests) {
        const ServiceReply reply =
            SendServiceRequest(arguments.at(0), request.resource, request.action, "{}");
        if (reply.received && reply.status == 403) {
            ++refused;
        } else {
            std::cerr << request.resource << " " << request.action << ": "
                      << (reply.received ? std::to_string(reply.status) : "no reply") << "\n";
        }
    }
    return refused == static_cast<int>(std::size(kMaintenanceRequests)) ? 0 : 1;
}

TEST_F(AnalyticsResourceTest, MaintenanceRequestsAreRefusedToAnotherUserAndDoNothing) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    // Leaves an event waiting to be sent. Without it, "no upload" after the refused requests would
    // prove nothing.
    const std::string sessionId = startSession();
    ASSERT_EQ(update("storeevent", event(sessionId, "pending")).statusCode, 0);
    ::chmod(TestRoot::path().c_str(), 0755);
    // The test root and the socket's folder are opened to other users; otherwise the child might
    // fail to connect instead of being answered with 403.
    const std::string socketPath = _harness->socketPath();
    ::chmod(socketPath.substr(0, socketPath.rfind('/')).c_str(), 0755);

    EXPECT_EQ(RunExecedChild("MaintenanceAsAnotherUser", {socketPath}, 65534), 0);
    // Gives work that a wrongly accepted request had queued the time to show up before the two
    // checks for "nothing happened".
    drainAnalytics();
    EXPECT_EQ(_collector.uploadCount(), 0u);
    EXPECT_FALSE(ZTL::FileUtils::FileExists(ProductMaintenanceTasks().defaultBackupFile()));

    // Root is served: the backup starts and the pending event goes out.
    EXPECT_EQ(_harness->send(kMaintenanceRequests[0].resource, eServerRequestPost).status, 0);
    // Status 0 only says that the work was accepted, so the upload and the backup file are waited
    // for separately.
    EXPECT_EQ(_harness->send(kMaintenanceRequests[1].resource, eServerRequestPost).status, 0);
    ASSERT_TRUE(_collector.waitForUploads(1, std::chrono::seconds(30)));
    for (int i = 0; i < 6000 &&
                    !ZTL::FileUtils::FileExists(ProductMaintenanceTasks().defaultBackupFile());
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ZTL::FileUtils::FileExists(ProductMaintenanceTasks().defaultBackupFile()));
}

TEST_F(AnalyticsResourceTest, SendHomeDoesNotHoldOtherRequests) {
    // Keeps the upload in flight for as long as the test needs, so the "sendhome" request cannot
    // finish early.
    _collector.holdAnswers();
    std::atomic<bool> sentHome{false};
    ServiceReply home;
    // Sending blocks until the reply arrives, so it needs its own thread while the test makes a
    // second request.
    std::thread slow([&] {
        home = _harness->send(std::string(kAnalytics) + "sendhome", eServerRequestGet);
        sentHome = true;
    });
    ASSERT_TRUE(_collector.waitForUploads(1, std::chrono::seconds(20)));
    EXPECT_FALSE(startSession().empty());
    EXPECT_FALSE(sentHome.load());  // answered while the upload was still waiting
    _collector.releaseAnswers();
    // The reply is written by the other thread and may be read only after the join. The flag is
    // atomic because it is read while that thread is still running.
    slow.join();
    const Reply reply = readReply(home.status, home.body);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.statusCode, 0);
    EXPECT_EQ(reply.statusDescription, "Analyric events have been sent home");
}

TEST_F(AnalyticsResourceTest, ScheduledTasksWorkOnlyWhileTheServiceIsInUse) {
    const std::string sessionId = startSession();
    ASSERT_EQ(update("storeevent", event(sessionId, "first")).statusCode, 0);

    // The first runs come one period after start, within the idle threshold of the requests.
    // (Each step jumps past a run time: the scheduler re-plans only when its wait has passed.)
    advanceUntilRuns(601, 1);
    ASSERT_EQ(_collector.uploadCount(), 1u);
    EXPECT_EQ(_collector.acceptedEvents()[sessionId].size(), 2u);  // the start event and "first"

    // 900 s without a request: the next runs do nothing.
    ASSERT_EQ(update("storeevent", event(sessionId, "second")).statusCode, 0);
    advanceUntilRuns(900, 2);
    // The idle runs still count as runs, yet "second" stays unsent. The two events marked as
    // submitted are also still in the table, so the clean-up was skipped as well.
    EXPECT_EQ(_collector.uploadCount(), 1u);
    EXPECT_EQ(storeValue("SELECT COUNT(*) FROM QVAX_Event WHERE is_submitted = 1"), "2");

    // A maintenance POST is a request: it runs its task at once, and the schedule stays.
    const int64_t nextRun = _composition->getScheduledAnalyticsTasks()[0]->getNextRun();
    const ServiceReply posted =
        _harness->send(std::string(kMaintenance) + "sendUnsentEvents", eServerRequestPost);
    EXPECT_EQ(posted.status, 0);
    // The number is the total since the collector started, so 2 means one upload beyond the
    // scheduled one. It holds only "second", as the earlier events were already marked.
    ASSERT_TRUE(_collector.waitForUploads(2, std::chrono::seconds(20)));
    drainAnalytics();
    EXPECT_EQ(_collector.uploads()[1].events.size(), 1u);
    EXPECT_EQ(_composition->getScheduledAnalyticsTasks()[0]->getNextRun(), nextRun);
    EXPECT_EQ(_composition->getScheduledAnalyticsTasks()[0]->getRunCount(), 2);
    // The scheduled clean-up, now in use again, removes what was sent.
    advanceUntilRuns(601, 3);
    // All three events have been sent by now: the start event, "first" and "second".
    EXPECT_EQ(storeValue("SELECT COUNT(*) FROM QVAX_Event"), "0");
}

TEST_F(AnalyticsResourceTest, TheAccountResourcesOptInReportsTheControllersState) {
    // Returns the raw JSON so that each call shows the state at that moment.
    auto optIn = [&] {
        const ServiceReply reply = _harness->send("/tessel/v1/useraccount/optin", eServerRequestPost,
                                                  "{\"useracct_machineUSER\": \"" + _user + "\"}");
        EXPECT_EQ(reply.status, 0);
        return reply.body;
    };
    const picojson::value none = [&] {
        picojson::value parsed;
        picojson::parse(parsed, optIn());
        return parsed;
    }();
    // With no agreement stored, analytics counts as accepted and the trial consent as not given.
    EXPECT_TRUE(none.get("analyticsOptIn").get<bool>());
    EXPECT_FALSE(none.get("userTrialCommConsent").get<bool>());

    // Declining analytics turns both off.
    ASSERT_EQ(_db->db().Exec("INSERT INTO UserAgreements (useracct_id, agreement_id, accepted, "
                             "responded_at, is_required, agreement_type, valid_from, valid_until, "
                             "agreement_url) SELECT useracct_id, 'a1', 0, '0', 0, 'userAnalyticsOptIn', "
                             "'0', '0', '' FROM ZTL_UserAccount"),
              0);
    picojson::value declined;
    picojson::parse(declined, optIn());
    EXPECT_FALSE(declined.get("analyticsOptIn").get<bool>());
    EXPECT_FALSE(declined.get("userTrialCommConsent").get<bool>());
}

}  // namespace
}  // namespace test
}  // namespace ZT
