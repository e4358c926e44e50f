/*
 * Checks how queued events travel from the submitting threads through the worker to the service:
 * their order, the retries after an outage or a refusal, the cap on the queue and the bounded end
 * of a session. Submitting an event wakes the worker, which keeps an undelivered event at the
 * front for a later attempt. Most tests hold the service's reply to the first event, so that the
 * worker is known to be busy while the test queues more. They then release the reply and compare
 * the full list of requests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/analytics/QvAnalyticsEvent.h"
#include "app/analytics/tests/AnalyticsFixture.h"
#include "testing/LogCapture.h"

using namespace QvAnalytics;
using QvAnalytics::test::AnalyticsFixture;
using QvAnalytics::test::kOkReply;
using QvAnalytics::test::kRefusedReply;

namespace {

// Generous: only a worker that never sends runs into it.
constexpr std::chrono::seconds kPatience{30};

using Lines = std::vector<std::string>;

// The event submits itself when it is destroyed at the closing brace, so there is no call to make.
void submit(const std::string& name) {
    QvAnalyticsEvent event(name);
}

class AnalyticsDelivery : public AnalyticsFixture {};

}  // namespace

TEST_F(AnalyticsDelivery, FourThreadsKeepTheirOwnOrder) {
    ASSERT_TRUE(service.start());
    ASSERT_EQ(init(), kQvAnalyticsOK);
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int n = 0; n < kEach; ++n) {
                // The temporary is destroyed, and so submitted, at the end of this statement.
                // Event n is therefore queued before its thread creates n + 1.
                QvAnalyticsEvent("t" + std::to_string(t)).detail("n", std::to_string(n));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // One session start and 4 * 25 events make 101 requests.
    ASSERT_TRUE(service.waitForRequests(1 + kThreads * kEach, kPatience));
    std::map<std::string, int> next;
    for (const std::string& line : seen()) {
        if (line == "startsession") {
            continue;
        }
        const std::string thread = line.substr(0, line.find(':'));
        // A new map entry starts at 0, so thread "t2" must show "t2:0", then "t2:1" and so on. The
        // threads may mix freely, but a lost, doubled or swapped event breaks the count of its own
        // thread.
        EXPECT_EQ(line, thread + ":" + std::to_string(next[thread]++));
    }
    EXPECT_EQ(next.size(), size_t(kThreads));
    for (const auto& counted : next) {
        EXPECT_EQ(counted.second, kEach) << counted.first;
    }
}

TEST_F(AnalyticsDelivery, AnOutagePilesEventsUpUntilTheNextWakeUp) {
    ASSERT_TRUE(service.start());
    ASSERT_EQ(init(), kQvAnalyticsOK);
    // Deliveries now fail before they reach the service, so the events stay queued and the failed
    // attempts leave no trace in seen().
    service.stop();
    for (const char* name : {"a", "b", "c", "d"}) {
        submit(name);
    }
    ASSERT_TRUE(service.start());
    submit("e");  // wakes the worker
    // The session start and five events. The four from the outage come first, in their old order.
    ASSERT_TRUE(service.waitForRequests(6, kPatience));
    EXPECT_EQ(seen(), (Lines{"startsession", "a", "b", "c", "d", "e"}));
}

TEST_F(AnalyticsDelivery, QueuedEventsPrecedeTheEndOfTheSession) {
    ASSERT_TRUE(service.start());
    ASSERT_EQ(init(), kQvAnalyticsOK);
    service.holdReplies(Plenora::Analytics::kStoreEventPath, true);
    for (const char* name : {"a", "b", "c"}) {
        submit(name);
    }
    // With "a" waiting for its reply, "b" and "c" are still in the queue when the session is
    // ended.
    ASSERT_TRUE(service.waitForHeld(1, kPatience));
    // The end blocks until the queue has been worked off, so it needs its own thread while this
    // one lets the replies go. Holding is switched off before the release, or "b" would be held in
    // turn.
    std::thread ender([] { END_QVANALYTICS(); });
    service.holdReplies(Plenora::Analytics::kStoreEventPath, false);
    service.releaseHeld();
    ender.join();
    EXPECT_EQ(seen(), (Lines{"startsession", "a", "b", "c", "endsession"}));
    EXPECT_TRUE(analytics.sessionId().empty());
}

TEST_F(AnalyticsDelivery, AnEventQueuedDuringADeliveryNeedsNoFurtherWakeUp) {
    ASSERT_TRUE(service.start());
    ASSERT_EQ(init(), kQvAnalyticsOK);
    // "a" is refused, but only once "b" has been queued while "a" was on its way.
    setStoreReply(kRefusedReply);
    service.holdReplies(Plenora::Analytics::kStoreEventPath, true);
    submit("a");
    ASSERT_TRUE(service.waitForHeld(1, kPatience));
    submit("b");
    // The held request for "a" already has its refusal; the new reply applies to requests that
    // arrive from now on.
    setStoreReply(kOkReply);
    service.holdReplies(Plenora::Analytics::kStoreEventPath, false);
    service.releaseHeld();
    // The start, the refused "a", "a" again and "b". Nothing is submitted after the release, so
    // the second attempt must come from "b" having been queued during the first.
    ASSERT_TRUE(service.waitForRequests(4, kPatience));
    EXPECT_EQ(seen(), (Lines{"startsession", "a", "a", "b"}));
}

TEST_F(AnalyticsDelivery, ARefusedEventWaitsForTheNextWakeUp) {
    ASSERT_TRUE(service.start());
    ASSERT_EQ(init(), kQvAnalyticsOK);
    setStoreReply(kRefusedReply);
    ZT::test::LogCapture log(QvAnalyticsQvoClient::kLogComponent);
    submit("a");
    // Waits until "a" has been tried before "b" is queued. Otherwise one wake-up could serve both
    // and the number of attempts would vary.
    ASSERT_TRUE(service.waitForRequests(2, kPatience));
    submit("b");  // one more attempt at "a"; "b" waits behind it
    ASSERT_TRUE(service.waitForRequests(3, kPatience));
    // A refusal stops an ordinary round at "a", but the final round goes on to "b" as well. Both
    // are refused, which gives the count of 2 in the log, and the end still returns OK.
    EXPECT_EQ(END_QVANALYTICS(), kQvAnalyticsOK);
    // The end gives each one last attempt.
    EXPECT_EQ(seen(), (Lines{"startsession", "a", "a", "a", "b", "endsession"}));
    EXPECT_TRUE(log.contains("2 analytics event(s) not delivered")) << log.text();
}

TEST_F(AnalyticsDelivery, TheCapDropsTheOldestOncePerOutage) {
    ASSERT_TRUE(service.start());
    ASSERT_EQ(init(), kQvAnalyticsOK);
    analytics.qvoClient().setMaxStagedEvents(3);
    ZT::test::LogCapture log(QvAnalyticsQvoClient::kLogComponent);
    service.holdReplies(Plenora::Analytics::kStoreEventPath, true);
    submit("a");  // on its way while the others queue
    ASSERT_TRUE(service.waitForHeld(1, kPatience));
    // "a" is on its way and does not count towards the cap of 3. "b", "c" and "d" fill the queue,
    // then "e" pushes out "b" and "f" pushes out "c", which leaves "d", "e" and "f".
    for (const char* name : {"b", "c", "d", "e", "f"}) {
        submit(name);
    }
    EXPECT_EQ(analytics.qvoClient().stagedCount(), 3u);
    service.holdReplies(Plenora::Analytics::kStoreEventPath, false);
    service.releaseHeld();
    ASSERT_TRUE(service.waitForRequests(5, kPatience));
    EXPECT_EQ(seen(), (Lines{"startsession", "a", "d", "e", "f"}));
    const std::string text = log.text();
    const std::string warning = "keeping the newest 3";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    // Searches again from just behind the first match: two events were dropped, but the warning
    // may appear once only.
    EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
}

TEST_F(AnalyticsDelivery, ASilentServiceCannotHoldTheEndBeyondItsBound) {
    ASSERT_TRUE(service.start());
    ASSERT_EQ(init(), kQvAnalyticsOK);
    analytics.qvoClient().setEndSessionTimeout(std::chrono::milliseconds(200));
    ZT::test::LogCapture log(QvAnalyticsQvoClient::kLogComponent);
    service.holdReplies(Plenora::Analytics::kStoreEventPath, true);
    // The request that ends the session gets no reply either, so both the last deliveries and the
    // end itself run into the bound.
    service.holdReplies(Plenora::Analytics::kEndSessionPath, true);
    for (const char* name : {"a", "b", "c"}) {
        submit(name);
    }
    ASSERT_TRUE(service.waitForHeld(1, kPatience));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(END_QVANALYTICS(), kQvAnalyticsOK);
    // A silent service would hold every request for the transport's 100 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience);
    EXPECT_TRUE(analytics.sessionId().empty());
    EXPECT_FALSE(analytics.qvoClient().isRunning());
    // The events still waiting are given up with the session and not carried into a later one.
    EXPECT_EQ(analytics.qvoClient().stagedCount(), 0u);
    EXPECT_TRUE(log.contains("the service did not answer in time")) << log.text();
}

TEST_F(AnalyticsDelivery, ADestroyedSenderDeliversWithoutEndingTheSession) {
    ASSERT_TRUE(service.start());
    {
        // A client of its own, apart from the one in the shared analytics object. Its destructor
        // at the closing brace delivers what is staged, which is why seen() is read only after the
        // scope.
        QvAnalyticsQvoClient client;
        std::string sessionId;
        client.sendInitSession(ProductDescriptor{"p", kBuildBeta, {1, 2, 3, 4}, "d", "en"}, "sig",
                               sessionId);
        ASSERT_EQ(sessionId, "s-1");
        // The client takes ownership of the event, which carries its session id with it.
        client.stageEvent(std::unique_ptr<StagedEvent>(new StagedEvent{sessionId, "a", {}}));
    }
    EXPECT_EQ(seen(), (Lines{"startsession", "a"}));
}
