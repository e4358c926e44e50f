/*
 * Checks that the analytics records survive a trip through JSON. The tests fill or parse a record,
 * write it with toJson, feed that text to initWithJson on a second record and compare the two.
 * Parsing is lenient: a value of the wrong type leaves the field at its default and the call still
 * succeeds. The tests share no state, and each parse goes into a fresh record, so an expected
 * default cannot be a leftover.
 */
#include <gtest/gtest.h>

#include "model/AnalyticsRecords.h"

namespace {

using Plenora::QvAnalyticsResponse;
using Plenora::QvAnalyticsSession;
using Plenora::QvAnalyticsSessionEnd;
using Plenora::QvoAnalyticsEvent;

TEST(AnalyticsRecordsTest, SessionReadsLenientlyAndTruncatesNumbers) {
    // Fractions are cut toward zero, so 2024.9 gives 2024 and -3.7 gives -3, not -4. The value
    // -9.3e18 lies just below the smallest 64-bit integer, about -9.22e18, while 9.2e18 still fits
    // and must come through exactly.
    struct Case {
        const char* json;
        int64_t major;
        const char* productId;
    } cases[] = {
        {"{}", 0, ""},
        {R"({"versionMajor": 2024.9, "productId": "studio"})", 2024, "studio"},
        {R"({"versionMajor": -3.7})", -3, ""},
        {R"({"versionMajor": "2024", "productId": 5})", 0, ""},
        // Beyond the 64-bit range: the field keeps its default.
        {R"({"versionMajor": 1e300})", 0, ""},
        {R"({"versionMajor": -9.3e18})", 0, ""},
        {R"({"versionMajor": 9.2e18})", 9200000000000000000, ""},
    };
    for (const auto& c : cases) {
        QvAnalyticsSession session;
        EXPECT_TRUE(session.initWithJson(c.json)) << c.json;
        EXPECT_EQ(session.versionMajor, c.major) << c.json;
        EXPECT_EQ(session.productId, c.productId) << c.json;
        // No case mentions versionMinor, so it must stay 0 whatever happens to versionMajor.
        EXPECT_EQ(session.versionMinor, 0) << c.json;
    }
}

TEST(AnalyticsRecordsTest, RecordsWriteEveryFieldInOrderAndReadThemBack) {
    QvAnalyticsSession session;
    session.buildDescription = "b";
    session.buildType = "release";
    session.hostSignature = "h";
    session.machineUser = "ann";
    session.productId = "p";
    session.productLocale = "de-DE";
    session.versionBug = 1;
    session.versionBuild = 2;
    session.versionMajor = 2024;
    session.versionMinor = 4;
    QvAnalyticsSession sessionBack;
    ASSERT_TRUE(sessionBack.initWithJson(session.toJson()));
    EXPECT_EQ(sessionBack.toJson(), session.toJson());
    EXPECT_EQ(sessionBack.machineUser, "ann");
    EXPECT_EQ(sessionBack.versionMinor, 4);
    // find gives an offset into the text, so the smaller one belongs to the field written first;
    // these two names come first and last in alphabetical order.
    EXPECT_LT(session.toJson().find("buildDescription"), session.toJson().find("versionMinor"));

    QvAnalyticsSessionEnd end;
    end.pellixFeaturesUsed = 7;
    end.isPellix = true;
    end.sessionId = "S";
    QvAnalyticsSessionEnd endBack;
    ASSERT_TRUE(endBack.initWithJson(end.toJson()));
    EXPECT_EQ(endBack.pellixFeaturesUsed, 7);
    EXPECT_TRUE(endBack.isPellix);
    EXPECT_FALSE(endBack.leaveSessionOpen);
    EXPECT_EQ(endBack.sessionId, "S");

    QvAnalyticsResponse response;
    response.sessionId = "S";
    response.statusCode = -2;
    response.statusDescription = "failed";
    QvAnalyticsResponse responseBack;
    ASSERT_TRUE(responseBack.initWithJson(response.toJson()));
    EXPECT_EQ(responseBack.statusCode, -2);
    EXPECT_EQ(responseBack.statusDescription, "failed");
}

TEST(AnalyticsRecordsTest, EventParametersKeepArrayOrder) {
    QvoAnalyticsEvent event;
    // Array elements and items match one to one. The number 5 becomes an empty item instead of
    // being dropped, and a numeric key reads as empty text, so later items keep their positions.
    ASSERT_TRUE(event.initWithJson(
        R"({"eventName": "open", "sessionId": "S", "parameters": [{"key": "b", "value": "2"},)"
        R"({"key": "a"}, 5, {"value": "x", "key": 3}]})"));
    EXPECT_EQ(event.eventName, "open");
    EXPECT_EQ(event.sessionId, "S");
    ASSERT_EQ(event.parameters.size(), 4u);
    EXPECT_EQ(event.parameters[0], (QvoAnalyticsEvent::ParametersItem{"b", "2"}));
    EXPECT_EQ(event.parameters[1], (QvoAnalyticsEvent::ParametersItem{"a", ""}));
    EXPECT_EQ(event.parameters[2], (QvoAnalyticsEvent::ParametersItem{"", ""}));
    EXPECT_EQ(event.parameters[3], (QvoAnalyticsEvent::ParametersItem{"", "x"}));

    QvoAnalyticsEvent back;
    ASSERT_TRUE(back.initWithJson(event.toJson()));
    EXPECT_EQ(back.parameters, event.parameters);

    QvoAnalyticsEvent notAnArray;
    // An object where the array belongs is ignored and is no parse error.
    EXPECT_TRUE(notAnArray.initWithJson(R"({"parameters": {"key": "a"}})"));
    EXPECT_TRUE(notAnArray.parameters.empty());
}

}  // namespace
