#include <gtest/gtest.h>

#include <set>

#include "foundation/JobManager.h"
#include "service/analytics/AnalyticsControllerBase.h"
#include "service/analytics/AnalyticsDbReader.h"
#include "service/analytics/tests/AnalyticsStoreFixture.h"
#include "testing/AnalyticsCollector.h"
#include "testing/PromiseWait.h"
#include "testing/StrandJobs.h"

namespace ZT {
namespace test {
namespace {

using Base = AnalyticsControllerBase;

// The base with a session start of its own; the analytics controller makes the real one.
class TestController : public AnalyticsControllerBase {
  public:
    RefPtr<Promise<std::string>> startSession(const Plenora::QvAnalyticsSession&) const override {
        return Promise<std::string>::Resolved(std::string());
    }
};

template <class T>
T settled(const RefPtr<Promise<T>>& promise) {
    ZT::test::WaitForPromise(promise, "the analytics request");
    EXPECT_TRUE(promise->resolved()) << promise->error().message;
    return promise->resolved() ? promise->getResult() : T();
}

// The base on its two strands, against the collector stand-in, with a driven clock.
class AnalyticsControllerBaseTest : public AnalyticsStoreFixture {
  protected:
    void SetUp() override {
        AnalyticsStoreFixture::SetUp();
        JobManager& jobs = JobManager::getInstance();
        jobs.addStrandToPool(Base::kStorePool, Base::kStoreStrand, 1);
        jobs.addStrandToPool(Base::kUploadPool, Base::kUploadStrand, 1);
        startStore();
        _collector.start();
    }
    void TearDown() override {
        JobManager::getInstance().shutDownAndDestroy();
        _collector.stop();
        AnalyticsStoreFixture::TearDown();
    }

    // Waits for the store jobs, the uploads they started and the marking jobs those started.
    static void drain() {
        WaitForStrand(Base::kStorePool, Base::kStoreStrand);
        WaitForStrand(Base::kUploadPool, Base::kUploadStrand);
        WaitForStrand(Base::kStorePool, Base::kStoreStrand);
    }

    // `count` unsent events of the session, in one statement.
    void addEvents(const std::string& sessionId, int count) {
        ASSERT_EQ(store().Exec("INSERT INTO QVAX_Event (session_id, event_name, event_timestamp) "
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                               "WHERE i < " + std::to_string(count) + ") SELECT '" + sessionId +
                               "', 'bulk' || i, " + std::to_string(kNow) + " FROM n"),
                  0);
    }
    int64_t unsentOf(const std::string& sessionId) {
        return count("QVAX_Event", "is_submitted = 0 AND session_id = '" + sessionId + "'");
    }
    // The sessions of the uploads that arrived since the last call, upload by upload.
    std::vector<std::set<std::string>> newUploads() {
        const auto all = _collector.uploads();
        std::vector<std::set<std::string>> sessions;
        for (size_t i = _seenUploads; i < all.size(); ++i) {
            std::set<std::string> ids;
            for (const auto& event : all[i].events) {
                ids.insert(event.sessionId);
            }
            EXPECT_TRUE(all[i].problems.empty());
            sessions.push_back(ids);
        }
        _seenUploads = all.size();
        return sessions;
    }
    // Every event id the collector took, checked for repeats.
    void expectNoEventTwice() {
        std::set<std::string> lines;
        for (const auto& event : _collector.receivedEvents()) {
            EXPECT_TRUE(lines.insert(event.sessionId + "|" + event.name).second)
                << "sent twice: " << event.line;
        }
    }

    TestController _controller;
    AnalyticsCollector _collector;
    size_t _seenUploads = 0;
};

TEST_F(AnalyticsControllerBaseTest, StoreOperationsResolveWithTheirOutcome) {
    const std::string sessionId = createSession("signature");
    Plenora::QvoAnalyticsEvent noSession = event("", "lost", 2);
    EXPECT_FALSE(settled(_controller.insertEvent(noSession)));
    EXPECT_TRUE(_log->contains("Cannot insert an analytics event without a session id"));
    EXPECT_EQ(count("QVAX_Event"), 0);

    _clock->advance(5);
    EXPECT_TRUE(settled(_controller.insertEvent(event(sessionId, "click", 2))));
    EXPECT_EQ(value("SELECT event_timestamp FROM QVAX_Event"), std::to_string(kNow + 5));
    EXPECT_EQ(count("QVAX_EventKV"), 2);

    EXPECT_TRUE(settled(_controller.updateSessionUserId("user-7", sessionId)));
    EXPECT_EQ(value("SELECT user_id FROM QVAX_Session"), "user-7");

    EXPECT_EQ(settled(_controller._findSessionForHostSignature("signature")), sessionId);
    EXPECT_EQ(settled(_controller._findSessionForHostSignature("other")), "");
    // An empty signature is answered at once, without a job.
    auto empty = _controller._findSessionForHostSignature("");
    EXPECT_TRUE(empty->resolved());
    EXPECT_EQ(empty->getResult(), "");
}

TEST_F(AnalyticsControllerBaseTest, EndSessionWritesTheEndUnlessTheSessionStaysOpen) {
    const std::string sessionId = createSession("signature");
    Plenora::QvAnalyticsSessionEnd end;
    end.sessionId = sessionId;
    end.leaveSessionOpen = true;
    end.isPellix = true;
    EXPECT_EQ(settled(_controller.endSession(end)), sessionId);
    EXPECT_EQ(count("QVAX_Session", "session_end_time IS NULL"), 1);
    EXPECT_EQ(count("QVAX_Event"), 0);

    end.leaveSessionOpen = false;
    end.pellixFeaturesUsed = 3;
    _clock->advance(90);
    EXPECT_EQ(settled(_controller.endSession(end)), sessionId);
    EXPECT_EQ(value("SELECT session_end_time FROM QVAX_Session"), std::to_string(kNow + 90));
    EXPECT_EQ(value("SELECT event_name FROM QVAX_Event"), "com.veltro.analytics.sessionEnd");
    EXPECT_EQ(value("SELECT key || '=' || value FROM QVAX_EventKV"), "pellix.features.used=3");
    EXPECT_EQ(settled(_controller._findSessionForHostSignature("signature")), "");
}

TEST_F(AnalyticsControllerBaseTest, EndSessionWhoseEndTimeFailsStillStoresItsEvent) {
    const std::string sessionId = createSession();
    ASSERT_EQ(store().Exec("CREATE TRIGGER refuse BEFORE UPDATE ON QVAX_Session BEGIN SELECT "
                           "RAISE(ABORT, 'refused'); END;"),
              0);
    Plenora::QvAnalyticsSessionEnd end;
    end.sessionId = sessionId;
    auto promise = _controller.endSession(end);
    ASSERT_TRUE(ZT::test::WaitForPromise(promise, "the session's end"));
    ASSERT_TRUE(promise->rejected());
    EXPECT_EQ(promise->error().message, "Unable to end session in the db");
    drain();  // the rejection comes before the job's last step
    EXPECT_EQ(count("QVAX_Event", "event_name = 'com.veltro.analytics.sessionEnd'"), 1);
}

TEST_F(AnalyticsControllerBaseTest, SweepWindowsWidenByThreeDaysThenStartOver) {
    std::vector<std::string> byAge;  // started 1, 4, 7, 10, 13 and 16 days ago
    for (int days : {1, 4, 7, 10, 13, 16}) {
        byAge.push_back(createSession("", kNow - days * kDay));
        addEvents(byAge.back(), 2);
    }
    // Windows of 2, 5, 8, 11 and 14 days each take the one session that just came into reach.
    for (size_t sweep = 0; sweep < 5; ++sweep) {
        SCOPED_TRACE("sweep " + std::to_string(sweep));
        EXPECT_TRUE(settled(_controller.sendUnsentEventData()));
        drain();
        EXPECT_EQ(newUploads(), (std::vector<std::set<std::string>>{{byAge[sweep]}}));
        EXPECT_EQ(unsentOf(byAge[sweep]), 0);
    }
    // Back to 2 days: a session of 3 days waits for the next sweep, and the window still moves
    // on although nothing went out.
    const std::string threeDays = createSession("", kNow - 3 * kDay);
    addEvents(threeDays, 1);
    EXPECT_TRUE(settled(_controller.sendUnsentEventData()));
    drain();
    EXPECT_TRUE(newUploads().empty());
    EXPECT_EQ(unsentOf(threeDays), 1);
    EXPECT_TRUE(settled(_controller.sendUnsentEventData()));
    drain();
    EXPECT_EQ(newUploads(), (std::vector<std::set<std::string>>{{threeDays}}));
    // 16 days is beyond every window: only the fill-level check or the clean-up reach it.
    EXPECT_EQ(unsentOf(byAge[5]), 2);
    expectNoEventTwice();
}

TEST_F(AnalyticsControllerBaseTest, FillLevelSendsSessionsAboveOneThousandOfAnyAge) {
    const std::string full = createSession("", kNow - 30 * kDay);
    const std::string atLimit = createSession();
    addEvents(full, 1001);
    addEvents(atLimit, 1000);
    EXPECT_TRUE(settled(_controller.checkSessionFillLevel()));
    drain();
    EXPECT_EQ(newUploads(), (std::vector<std::set<std::string>>{{full}}));
    EXPECT_EQ(_collector.acceptedEvents()[full].size(), 1001u);
    EXPECT_EQ(unsentOf(full), 0);
    EXPECT_EQ(unsentOf(atLimit), 1000);
}

TEST_F(AnalyticsControllerBaseTest, FailedUploadLeavesEventsForTheNextOne) {
    const std::string sessionId = createSession();
    addEvents(sessionId, 3);
    struct Step {
        int status;
        bool drop;
        int64_t unsentAfter;
    } steps[] = {{500, false, 3}, {0, true, 3}, {300, false, 3}, {200, false, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.status);
        _collector.setStatus(step.status);
        _collector.setDropConnection(step.drop);
        EXPECT_TRUE(settled(_controller.sendUnsentEventData()));
        drain();
        EXPECT_EQ(unsentOf(sessionId), step.unsentAfter);
    }
    // Taken once, marked once; a further sweep has nothing to send.
    EXPECT_EQ(_collector.acceptedEvents()[sessionId].size(), 3u);
    const size_t uploads = _collector.uploadCount();
    EXPECT_TRUE(settled(_controller.sendUnsentEventData()));
    drain();
    EXPECT_EQ(_collector.uploadCount(), uploads);
}

TEST_F(AnalyticsControllerBaseTest, EventsInFlightGoOutInOneUploadOnly) {
    const std::string sessionId = createSession();
    addEvents(sessionId, 1001);
    // The first upload is slow: the fill-level check and a second sweep come while it is out.
    _collector.setDelay(std::chrono::milliseconds(300));
    auto sweep = _controller.sendUnsentEventData();
    // An event stored while the upload is out is not part of it.
    auto late = _controller.insertEvent(event(sessionId, "late"));
    auto check = _controller.checkSessionFillLevel();
    EXPECT_TRUE(settled(sweep));
    EXPECT_TRUE(settled(check));
    EXPECT_TRUE(settled(late));
    drain();
    drain();
    EXPECT_EQ(newUploads().size(), 2u);  // the 1001, then the late one by the check
    EXPECT_EQ(_collector.acceptedEvents()[sessionId].size(), 1002u);
    expectNoEventTwice();
    EXPECT_EQ(unsentOf(sessionId), 0);

    // A failed upload in flight gives its events back to the next one.
    const std::string second = createSession();
    addEvents(second, 5);
    _collector.setStatus(503);
    auto failing = _controller.sendUnsentEventData();
    auto blocked = _controller.sendUnsentEventData();
    settled(failing);
    settled(blocked);
    drain();
    EXPECT_EQ(newUploads().size(), 1u);
    _collector.setStatus(200);
    _collector.setDelay(std::chrono::milliseconds(0));
    EXPECT_TRUE(settled(_controller.sendUnsentEventData()));
    drain();
    EXPECT_EQ(newUploads().size(), 1u);
    EXPECT_EQ(_collector.acceptedEvents()[second].size(), 5u);
    EXPECT_EQ(unsentOf(second), 0);
}

TEST_F(AnalyticsControllerBaseTest, CleanUpLeavesNoOrphans) {
    const std::string sent = createSession();
    const std::string open = createSession();
    const std::string ancient = createSession("", kNow - 200 * kDay);
    EXPECT_TRUE(settled(_controller.insertEvent(event(sent, "a", 2))));
    EXPECT_TRUE(settled(_controller.insertEvent(event(open, "b", 2))));
    EXPECT_TRUE(settled(_controller.insertEvent(event(ancient, "c", 2))));
    EXPECT_TRUE(settled(_controller.insertEvent(event("NEVER-A-SESSION", "d", 2))));
    Plenora::QvAnalyticsSessionEnd end;
    end.sessionId = sent;
    settled(_controller.endSession(end));
    // Only the ended session is in the sweep's reach and fully sent.
    ASSERT_EQ(store().Exec("UPDATE QVAX_Event SET is_submitted = 1 WHERE session_id = '" + sent +
                           "'"),
              0);

    EXPECT_TRUE(settled(_controller.cleanSentEventData()));
    std::vector<std::string> sessions;
    AnalyticsDbReader::getSessionIds(sessions, store());
    EXPECT_EQ(sessions, std::vector<std::string>{open});
    EXPECT_EQ(count("QVAX_Event"), 1);
    EXPECT_EQ(count("QVAX_EventKV"), 2);
    EXPECT_EQ(count("QVAX_Event", "session_id NOT IN (SELECT session_id FROM QVAX_Session)"), 0);
    EXPECT_EQ(count("QVAX_EventKV", "event_id NOT IN (SELECT event_id FROM QVAX_Event)"), 0);
}

}  // namespace
}  // namespace test
}  // namespace ZT
