/*
 * Checks the code that each analytics call returns, the error that the handler gets along with it,
 * and the requests that reach the service. The tests drive the shared analytics object of the
 * fixture and collect errors in one global list through recordError. Events are submitted either
 * by a call or by their own destructor, so the inner scopes decide when that happens. The later
 * tests look at the content sent for build types, session ends and the frame counter.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/analytics/QvAnalyticsEvent.h"
#include "app/analytics/tests/AnalyticsFixture.h"
#include "testing/CompactJson.h"
#include "testing/LogCapture.h"

using namespace QvAnalytics;
using QvAnalytics::test::AnalyticsFixture;

namespace {

// Global because a plain function serves as the handler. It outlives a test, so SetUp empties it.
std::vector<QvAnalyticsError> gErrors;
void recordError(const QvAnalyticsError& error) {
    gErrors.push_back(error);
}
void throwingHandler(const QvAnalyticsError&) {
    throw std::runtime_error("handler failed");
}

class AnalyticsCodes : public AnalyticsFixture {
  protected:
    void SetUp() override { gErrors.clear(); }
};

}  // namespace

TEST_F(AnalyticsCodes, SessionAndSubmitCodes) {
    ASSERT_TRUE(service.start());
    ASSERT_EQ(init(), kQvAnalyticsOK);
    analytics.setErrorHandler(recordError);
    EXPECT_EQ(analytics.sessionId(), "s-1");

    // From here a start that reached the service would bring "s-2". The id staying "s-1", and a
    // single "startsession" in seen(), show that the second init() is turned down before anything
    // is sent.
    service.addReply({Plenora::Analytics::kStartSessionPath, ZT::eServerRequestUpdate, 0,
                      R"({"sessionId":"s-2","statusCode":0,"statusDescription":""})"});
    EXPECT_EQ(init(), kQvAnalyticsSessionOpen);
    EXPECT_EQ(analytics.sessionId(), "s-1");
    {
        // The scope makes the destructor run while the session is still open. A second submission
        // from there would show up as a further error and a further request.
        QvAnalyticsEvent event("net.veltro.app-manager.twice");
        EXPECT_EQ(analytics.submitQvAnalyticsEvent(event), kQvAnalyticsOK);
        EXPECT_TRUE(event.submitted());
        EXPECT_EQ(analytics.submitQvAnalyticsEvent(event), kQvAnalyticsAlreadySubmitted);
    }  // already submitted: not queued again
    // Both calls succeed without a request of their own: seen() below has no entry for them.
    EXPECT_EQ(analytics.configure(QvAnalyticsConfiguration{}), kQvAnalyticsOK);
    EXPECT_EQ(analytics.assignUser(QvAnalyticsUser{}), kQvAnalyticsOK);
    // The first end sends the queued event before "endsession"; the second finds no session and
    // sends nothing.
    EXPECT_EQ(END_QVANALYTICS(), kQvAnalyticsOK);
    EXPECT_EQ(END_QVANALYTICS(), kQvAnalyticsNoSession);

    // One error each for the second init(), the second submission and the second end. The calls
    // that returned OK and the event's destructor added none.
    ASSERT_EQ(gErrors.size(), 3u);
    EXPECT_EQ(gErrors[0].code, kQvAnalyticsSessionOpen);
    EXPECT_EQ(gErrors[0].message, QvAnalyticsImpl_VeltroApp::kSessionOpen);
    EXPECT_EQ(gErrors[1].code, kQvAnalyticsAlreadySubmitted);
    EXPECT_EQ(gErrors[1].message,
              "The event net.veltro.app-manager.twice has already been submitted");
    EXPECT_EQ(gErrors[2].code, kQvAnalyticsNoSession);
    EXPECT_EQ(gErrors[2].message, "No QvAnalytics session available");
    EXPECT_EQ(seen(), (std::vector<std::string>{"startsession", "net.veltro.app-manager.twice",
                                                "endsession"}));
    EXPECT_EQ(content(1).get("sessionId").to_str(), "s-1");
    EXPECT_EQ(content(2).get("sessionId").to_str(), "s-1");
}

TEST_F(AnalyticsCodes, WithoutTheServiceNothingIsQueuedOrSent) {
    // The handler comes after the start: the start's own 1005 does not reach it.
    EXPECT_EQ(INIT_QVANALYTICS("net.veltro.app-manager", kBuildProduction, {2024, 0, 0, 21},
                               "Veltro Application Manager", recordError, "", "en"),
              kQvAnalyticsNoSessionAcquired);
    EXPECT_TRUE(gErrors.empty());
    // A failed start must not leave a worker thread behind.
    EXPECT_FALSE(analytics.qvoClient().isRunning());

    // The service is started only now, so that the empty received() at the end means that nothing
    // was sent, and not that nobody was listening.
    ASSERT_TRUE(service.start());
    QvAnalyticsEvent explicitEvent("net.veltro.app-manager.explicit");
    EXPECT_EQ(analytics.submitQvAnalyticsEvent(explicitEvent), kQvAnalyticsNoSession);
    EXPECT_FALSE(explicitEvent.submitted());
    // A refused event still counts as not submitted, so its destructor would offer it again at the
    // end of the test.
    explicitEvent.setAutoSubmit(false);
    {
        // The event is handed out by value and submits itself at the closing brace. An object it
        // was moved from must stay silent, or there would be more than the two errors expected
        // below: one for the explicit event, one for this one.
        QvAnalyticsEvent declared =
            QvAnalyticsEvent::declareEvent("net.veltro.app-manager.declared", "action", "x");
        EXPECT_EQ(declared.details().size(), 1u);
    }  // offered once, however often it was moved
    ASSERT_EQ(gErrors.size(), 2u);
    for (const QvAnalyticsError& error : gErrors) {
        EXPECT_EQ(error.code, kQvAnalyticsNoSession);
        EXPECT_EQ(error.message, QvAnalyticsImpl_VeltroApp::kNoSessionForEvent);
    }
    EXPECT_EQ(analytics.qvoClient().stagedCount(), 0u);
    EXPECT_TRUE(service.received().empty());
}

TEST_F(AnalyticsCodes, AServiceWithoutSessionIdGives1005) {
    service.addReply({Plenora::Analytics::kStartSessionPath, ZT::eServerRequestUpdate, 0,
                      R"({"sessionId":"","statusCode":0,"statusDescription":""})"});
    ASSERT_TRUE(service.start());
    // Set before the start this time, so the start's own error does reach it.
    analytics.setErrorHandler(recordError);
    EXPECT_EQ(init(), kQvAnalyticsNoSessionAcquired);
    ASSERT_EQ(gErrors.size(), 1u);
    EXPECT_EQ(gErrors[0].message, QvAnalyticsImpl_VeltroApp::kNoSessionAcquired);
    EXPECT_FALSE(analytics.qvoClient().isRunning());
}

TEST_F(AnalyticsCodes, AThrowingHandlerOnlyDropsTheEvent) {
    ZT::test::LogCapture log(QvAnalyticsQvoClient::kLogComponent);
    // No session was opened, so the event's destructor reports an error to this handler, which
    // throws. The exception has to be caught on the way, since one that leaves a destructor ends
    // the program; the log line carries its text instead.
    analytics.setErrorHandler(throwingHandler);
    { QvAnalyticsEvent event("net.veltro.app-manager.lost"); }
    EXPECT_TRUE(log.contains("Analytics event net.veltro.app-manager.lost dropped: handler failed"))
        << log.text();
}

TEST_F(AnalyticsCodes, BuildTypesAreSentByName) {
    // The value is matched as a whole and not bit by bit: 3 has the bits of both 1 and 2 and is
    // still unknown, as is 16.
    const struct {
        uint16_t type;
        const char* text;
    } cases[] = {{0, "undefined"},          {1, "production"}, {2, "alpha"},
                 {3, "unknown build type"}, {4, "beta"},       {8, "qa"},
                 {16, "unknown build type"}};
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(QvAnalyticsQvoClient::BuildTypeText(c.type)), c.text) << c.type;
    }
    ASSERT_TRUE(service.start());
    // An unknown build type does not prevent a session; it is sent under the text for unknown
    // types.
    ASSERT_EQ(init(3), kQvAnalyticsOK);
    const picojson::value start = content(0);
    EXPECT_EQ(start.get("buildType").to_str(), "unknown build type");
    // JSON numbers are read as double. The first and last parts of the version given in init() are
    // compared.
    EXPECT_EQ(start.get("versionMajor").get<double>(), 2024);
    EXPECT_EQ(start.get("versionBuild").get<double>(), 21);
}

TEST_F(AnalyticsCodes, EndingSendsItsOptions) {
    ASSERT_TRUE(service.start());
    ASSERT_EQ(init(), kQvAnalyticsOK);
    // True asks the service to leave the session open, yet the local session is over: the init()
    // that follows returns OK and not kQvAnalyticsSessionOpen.
    EXPECT_EQ(analytics.endQvAnalyticsSession(true), kQvAnalyticsOK);
    ASSERT_EQ(init(), kQvAnalyticsOK);  // a new session after an end starts a new worker
    EXPECT_EQ(analytics.endQvAnalyticsSessionPellix(0x2a), kQvAnalyticsOK);

    const std::vector<ZT::test::ReceivedRequest> received = service.received();
    // Two starts and two ends in turn, so the ends are at index 1 and 3.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(ZT::test::CompactJson(received[1].content),
              R"({"isPellix":false,"leaveSessionOpen":true,"pellixFeaturesUsed":0,)"
              R"("sessionId":"s-1"})");
    // 0x2a arrives as the decimal 42, and this kind of end sets isPellix while leaving
    // leaveSessionOpen false.
    EXPECT_EQ(ZT::test::CompactJson(received[3].content),
              R"({"isPellix":true,"leaveSessionOpen":false,"pellixFeaturesUsed":42,)"
              R"("sessionId":"s-1"})");
}

TEST_F(AnalyticsCodes, FrameCounterReportsAndResets) {
    ASSERT_TRUE(service.start());
    ASSERT_EQ(init(), kQvAnalyticsOK);
    // The first argument is the count at which a report goes out. The third call reaches 3, sends
    // "frames:3" and puts the counter back to 0. The fourth call makes it 1, which
    // submitFrameRender sends as "flushed:1" without waiting for 3.
    EXPECT_EQ(analytics.incrementFrameRender(3, "frames"), kQvAnalyticsOK);
    EXPECT_EQ(analytics.incrementFrameRender(3, "frames"), kQvAnalyticsOK);
    EXPECT_EQ(analytics.incrementFrameRender(3, "frames"), kQvAnalyticsOK);
    EXPECT_EQ(analytics.frameCount(), 0);
    EXPECT_EQ(analytics.incrementFrameRender(3, "frames"), kQvAnalyticsOK);
    EXPECT_EQ(analytics.submitFrameRender("flushed"), kQvAnalyticsOK);
    EXPECT_EQ(analytics.frameCount(), 0);
    EXPECT_EQ(END_QVANALYTICS(), kQvAnalyticsOK);
    EXPECT_EQ(seen(), (std::vector<std::string>{"startsession", "frames:3", "flushed:1",
                                                "endsession"}));
    EXPECT_EQ(content(1).get("parameters").get(0).get("key").to_str(), "frame.count");
}
