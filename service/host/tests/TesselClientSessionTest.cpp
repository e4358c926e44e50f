#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "model/DateTime.h"
#include "service/host/TesselClientSession.h"

using ZT::TesselClientSession;

namespace {

json::Object parse(const std::string& text) {
    struct Reader : Deserializable {
        json::Object object;
        bool initWithJsonObject(const json::Object& o) override {
            object = o;
            return true;
        }
    } reader;
    EXPECT_TRUE(reader.initWithJson(text)) << text;
    return reader.object;
}

TEST(TesselClientSession, NewSessionsStartEmptyOrWithAFreshCookie) {
    const TesselClientSession empty;
    EXPECT_FALSE(empty.HasValue("session_cookie"));
    EXPECT_EQ(empty.clientInfo.application, "undeclared");
    EXPECT_EQ(empty.GetValue("session_id"), "-1");

    const TesselClientSession started(4242);
    EXPECT_EQ(started.GetValue("session_cookie").size(), 36u);
    EXPECT_TRUE(ZTL::IsValidISO8601String(started.GetValue("session_datetime")));
    EXPECT_EQ(started.GetValue("client_pid"), "4242");
}

TEST(TesselClientSession, ValuesAreSetAsTheirColumnsAllow) {
    TesselClientSession session(1);
    const std::string started = session.GetValue("session_datetime");
    struct Case {
        const char* key;
        const char* value;
        bool accepted;
        const char* reads;
    } cases[] = {
        {"client_pid", "12x", true, "0"},  // not a number: 0, which means unset
        {"client_pid", "77", true, "77"},     {"session_id", "-5", true, "-1"},
        {"session_id", "31", true, "31"},     {"useracct_id", "9", true, "9"},
        {"username", "alice", true, "alice"}, {"colour", "blue", false, ""},
        {"session_datetime", "", true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(session.SetValue(c.key, c.value), c.accepted) << c.key << "=" << c.value;
        EXPECT_EQ(session.GetValue(c.key), c.reads) << c.key << "=" << c.value;
    }
    ASSERT_TRUE(session.SetValue("session_datetime", started));
    EXPECT_THROW(session.SetValue("session_datetime", "yesterday"), std::invalid_argument);
    EXPECT_EQ(session.GetValue("session_datetime"), started);
}

TEST(TesselClientSession, JsonListsEveryColumnAsTextThenTheClientInfo) {
    TesselClientSession session(4242);
    session.username = "alice";
    session.clientInfo.application = "qv1";
    session.clientInfo.version = "1.0";
    json::Object object;
    ASSERT_TRUE(session.populateJsonObject(object));
    std::vector<std::string> names;
    for (const auto& member : object) {
        names.push_back(member.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"session_id", "session_cookie", "session_datetime",
                                               "username", "appname", "appversion", "client_pid",
                                               "useracct_id", "analytics_uuid", "clientInfo"}));
    EXPECT_EQ(static_cast<const json::String&>(object["session_id"]).Value(), "-1");
    EXPECT_EQ(static_cast<const json::String&>(object["client_pid"]).Value(), "4242");

    TesselClientSession read;
    ASSERT_TRUE(read.initWithJsonObject(object));
    EXPECT_EQ(read.sessionCookie, session.sessionCookie);
    EXPECT_EQ(read.username, "alice");
    EXPECT_EQ(read.clientPid, 0);  // "client_pid" as text is not a number
    EXPECT_EQ(read.clientInfo.application, "qv1");
}

TEST(TesselClientSession, ReadingTakesTheMembersOfTheirKind) {
    struct Case {
        const char* json;
        bool reads;
        int64_t pid;
        const char* application;
    } cases[] = {
        {R"({"clientInfo": {"client_pid": 77}})", true, 0, "undeclared"},
        {R"({"client_pid": 77.9, "username": "bob"})", true, 77, "undeclared"},
        {R"({"client_pid": 1e12})", true, 0, "undeclared"},
        {R"({"username": 5})", false, 0, "undeclared"},
        {R"({"session_datetime": "yesterday"})", false, 0, "undeclared"},
        {R"({"clientInfo": "qv1"})", false, 0, "undeclared"},
        {R"({"clientInfo": {"application": 3}})", false, 0, "undeclared"},
        {R"({"clientInfo": {"application": "qv1"}, "useracct_id": "4"})", true, 0, "qv1"},
    };
    for (const Case& c : cases) {
        TesselClientSession session;
        EXPECT_EQ(session.initWithJsonObject(parse(c.json)), c.reads) << c.json;
        EXPECT_EQ(session.clientPid, c.pid) << c.json;
        EXPECT_EQ(session.clientInfo.application, c.application) << c.json;
        EXPECT_EQ(session.userAcctId, 0) << c.json;
    }
}

TEST(TesselClientSession, MinutesSinceStartAreWholeAndTruncated) {
    TesselClientSession session;
    ZTL::DateTime at(false);
    EXPECT_EQ(session.GetMinutesSinceStart(at), -1);
    ASSERT_TRUE(session.SetValue("session_datetime", "2024-03-01T10:00:00.000Z"));
    ASSERT_TRUE(ZTL::ParseISO8601String("2024-03-01T10:20:59.000Z", at));
    EXPECT_EQ(session.GetMinutesSinceStart(at), 20);
    ASSERT_TRUE(ZTL::ParseISO8601String("2024-03-01T10:21:00.000Z", at));
    EXPECT_EQ(session.GetMinutesSinceStart(at), 21);
}

}  // namespace
