/*
 * Pins down how ReadStrict treats five analytics records and that WriteJson output reads back for
 * two of them. JSON text goes through the parsed helper into a record, and the tests look at both
 * the returned verdict and the fields, because a rejected record may still have been partly
 * filled.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/json/picojson.h"
#include "messaging/client/AnalyticsRecordsJson.h"

using Plenora::QvAnalyticsResponse;
using Plenora::QvAnalyticsSession;
using Plenora::QvAnalyticsSessionEnd;
using Plenora::QvoAnalyticsEvent;
using Plenora::QVErrorResponse;
using Plenora::ReadStrict;
using Plenora::WriteJson;

namespace {

// A syntax error in a test's own text is reported here, so it is not mistaken for a record that
// the reader rejected.
picojson::value parsed(const std::string& text) {
    picojson::value value;
    EXPECT_EQ(picojson::parse(value, text), "") << text;
    return value;
}

}  // namespace

// The table shows two kinds of record. Session and end accept {} but reject a present member of
// the wrong type; response, error and event also reject when a required member is missing. An
// event's parameters may be left out, must be an array when given, and may hold elements of any
// type. A status code of 1e19, beyond the int64 range, is rejected and not clamped.
TEST(AnalyticsRecordsJson, StrictReadersFollowTheMemberRules) {
    struct Case {
        // Selects the record type in the loop below; a name other than the first four is read as
        // an error record.
        const char* record;
        const char* text;
        bool accepted;
    } cases[] = {
        {"session", "{}", true},
        {"session", R"({"versionMajor":"2024"})", false},
        {"session", R"({"productId":7})", false},
        {"session", "[]", false},
        {"end", "{}", true},
        {"end", R"({"isPellix":1})", false},
        {"event", R"({"eventName":"e","sessionId":"s"})", true},
        {"event", R"({"eventName":"e","sessionId":"s","parameters":{}})", false},
        {"event", R"({"eventName":"e","parameters":[]})", false},
        {"event", R"({"eventName":"e","sessionId":"s","parameters":[1,{"key":"k"}]})", true},
        {"response", R"({"sessionId":"s","statusCode":0,"statusDescription":""})", true},
        {"response", R"({"sessionId":"s","statusCode":0})", false},
        {"response", R"({"sessionId":"s","statusCode":1e19,"statusDescription":""})", false},
        {"response", R"({"sessionId":"s","statusCode":true,"statusDescription":""})", false},
        {"response", "null", false},
        {"error", R"({"context":"","details":"","errorCode":1,"errorDomain":"d",)"
                  R"("identifier":"","overview":""})",
         true},
        {"error", R"({"context":"","details":"","errorCode":1,"errorDomain":"d","identifier":""})",
         false},
    };
    for (const Case& c : cases) {
        const picojson::value value = parsed(c.text);
        const std::string record = c.record;
        bool accepted = false;
        if (record == "session") {
            QvAnalyticsSession session;
            accepted = ReadStrict(value, session);
        } else if (record == "end") {
            QvAnalyticsSessionEnd end;
            accepted = ReadStrict(value, end);
        } else if (record == "event") {
            QvoAnalyticsEvent event;
            accepted = ReadStrict(value, event);
        } else if (record == "response") {
            QvAnalyticsResponse response;
            accepted = ReadStrict(value, response);
        } else {
            QVErrorResponse error;
            accepted = ReadStrict(value, error);
        }
        EXPECT_EQ(accepted, c.accepted) << c.record << " " << c.text;
    }
}

// A reader changes only the fields it could read, so defaults set beforehand survive and a false
// result does not mean an untouched record.
TEST(AnalyticsRecordsJson, WhatReadsIsKeptWhateverItsNeighboursHold) {
    QvAnalyticsSession session;
    session.productId = "kept";
    ASSERT_TRUE(ReadStrict(parsed("{}"), session));
    EXPECT_EQ(session.productId, "kept");
    EXPECT_EQ(session.versionMajor, 0);

    // A missing "sessionId" does not hide the status.
    QvAnalyticsResponse response;
    // The verdict is false for want of "sessionId", yet both other members are stored; -3.9 is cut
    // toward zero to -3.
    EXPECT_FALSE(ReadStrict(parsed(R"({"statusCode":-3.9,"statusDescription":"x"})"), response));
    EXPECT_EQ(response.statusCode, -3);
    EXPECT_EQ(response.statusDescription, "x");

    // Elements keep their places, read or not.
    QvoAnalyticsEvent event;
    EXPECT_TRUE(ReadStrict(
        parsed(R"({"eventName":"e","sessionId":"s","parameters":[1,{"key":"k","value":"v"}]})"),
        event));
    ASSERT_EQ(event.parameters.size(), 2u);
    // The element 1 is not an object, so it leaves an empty pair at index 0 and the real parameter
    // stays at index 1.
    EXPECT_EQ(event.parameters[0], (QvoAnalyticsEvent::ParametersItem{"", ""}));
    EXPECT_EQ(event.parameters[1], (QvoAnalyticsEvent::ParametersItem{"k", "v"}));
}

TEST(AnalyticsRecordsJson, WrittenRecordsReadBack) {
    QvAnalyticsSessionEnd end;
    end.sessionId = "s";
    end.isPellix = true;
    // This is 4503599627370497, odd and below 2^53, so a double holds it exactly, but writing it
    // with too few digits would change it.
    end.pellixFeaturesUsed = (int64_t(1) << 52) + 1;
    picojson::object object;
    WriteJson(end, object);
    QvAnalyticsSessionEnd read;
    ASSERT_TRUE(ReadStrict(picojson::value(object), read));
    EXPECT_EQ(read.sessionId, "s");
    EXPECT_TRUE(read.isPellix);
    // Never set before writing, so it must come back false beside a flag that was true.
    EXPECT_FALSE(read.leaveSessionOpen);
    EXPECT_EQ(read.pellixFeaturesUsed, end.pellixFeaturesUsed);

    QVErrorResponse error("domain", "id", "overview");
    error.errorCode = -12;
    picojson::object errorObject;
    WriteJson(error, errorObject);
    // Starts with empty texts, so the matches below can only come from the reading.
    QVErrorResponse errorRead("", "", "");
    ASSERT_TRUE(ReadStrict(picojson::value(errorObject), errorRead));
    EXPECT_EQ(errorRead.errorDomain, "domain");
    EXPECT_EQ(errorRead.identifier, "id");
    EXPECT_EQ(errorRead.overview, "overview");
    EXPECT_EQ(errorRead.errorCode, -12);
}
