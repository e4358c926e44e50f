/*
 * Checks the ClientSession row: its columns read and written as text by key, the cookie and start
 * time of a new session, the minutes counted from that start, and copies and the INSERT statement.
 * A default row has nothing set, while one built with a client pid already holds a cookie and a
 * start time. The tests use rows in memory and open no database.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <stdexcept>

#include "model/ClientSession.h"
#include "model/DateTime.h"

using ZTL::ClientSession;

TEST(ClientSessionRow, KeysAndTable) {
    ClientSession s;
    EXPECT_EQ(s.GetTableName(), "ZTL_ClientSession");
    const std::vector<std::string> keys = {"session_id", "session_cookie", "session_datetime",
                                           "username",   "appname",        "appversion",
                                           "client_pid", "useracct_id",    "analytics_uuid"};
    EXPECT_EQ(s.GetKeys(), keys);
    // A default row: nothing set, no cookie generated.
    for (const auto& key : keys) {
        EXPECT_FALSE(s.HasValue(key)) << key;
    }
    // Unset number columns still read as text, -1 for the session id and 0 for the others, so
    // HasValue is what tells unset from set.
    EXPECT_EQ(s.GetValue("session_id"), "-1");
    EXPECT_EQ(s.GetValue("client_pid"), "0");
    EXPECT_EQ(s.GetValue("useracct_id"), "0");
    EXPECT_EQ(s.GetValue("nope"), "");
    EXPECT_FALSE(s.HasValue("nope"));
    EXPECT_FALSE(s.SetValue("nope", "x"));
}

TEST(ClientSessionRow, SetValueConversions) {
    // `reads` is what GetValue returns afterwards. The text 4294967297 is 2^32 + 1, so its low 32
    // bits leave 1. For useracct_id, 3000000000 is refused because a signed 32-bit number ends at
    // 2147483647.
    struct Case {
        const char* key;
        const char* value;
        const char* reads;
        bool has;
    } cases[] = {
        {"session_id", "42", "42", true},
        {"session_id", "-3", "-1", false},  // unsigned: a leading "-" fails
        {"session_id", "4x", "-1", false},
        {"session_id", "4294967297", "1", true},  // low 32 bits
        {"client_pid", "12345678901", "12345678901", true},
        {"client_pid", "-7", "-7", true},
        {"client_pid", "12a", "0", false},
        {"useracct_id", "9", "9", true},
        {"useracct_id", "3000000000", "0", false},  // beyond 32 bits
        {"username", "ann", "ann", true},
        {"username", "", "", false},
        {"appname", "qv", "qv", true},
        {"appversion", "1.2", "1.2", true},
        {"analytics_uuid", "u-1", "u-1", true},
        {"session_cookie", "c", "c", true},
        {"session_datetime", "2024-01-02T03:04:05.000Z", "2024-01-02T03:04:05.000Z", true},
        {"session_datetime", "", "", false},
    };
    for (const auto& c : cases) {
        ClientSession s;
        // True means the key is known, not that the value was usable: "4x" also returns true and
        // leaves the default.
        EXPECT_TRUE(s.SetValue(c.key, c.value)) << c.key << "=" << c.value;
        EXPECT_EQ(s.GetValue(c.key), c.reads) << c.key << "=" << c.value;
        EXPECT_EQ(s.HasValue(c.key), c.has) << c.key << "=" << c.value;
    }
}

TEST(ClientSessionRow, InvalidDateTimeIsRefusedAndKept) {
    ClientSession s;
    s.SetValue("session_datetime", "2024-01-02T03:04:05.000Z");
    try {
        s.SetValue("session_datetime", "yesterday");
        // Reached only when SetValue does not throw.
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "Attempt to set client session date-time to invalid date-time string");
    }
    EXPECT_EQ(s.sessionDateTime, "2024-01-02T03:04:05.000Z");
}

TEST(ClientSessionRow, NewSessionHasCookieAndStart) {
    ClientSession s(4242);
    EXPECT_EQ(s.clientPid, 4242);
    // The pattern is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
    // or b.
    EXPECT_TRUE(std::regex_match(
        s.sessionCookie,
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << s.sessionCookie;
    EXPECT_TRUE(ZTL::IsValidISO8601String(s.sessionDateTime));
    // Copied first, because Refresh replaces the cookie inside the row.
    const std::string cookie = s.sessionCookie;
    s.Refresh();
    EXPECT_NE(s.sessionCookie, cookie);
    EXPECT_FALSE(s.HasDatabaseID());
}

TEST(ClientSessionRow, MinutesSinceStart) {
    ClientSession s;
    // With no start time the answer is -1. In the table below, a time 90 seconds before the start
    // also gives -1, from -1.5 cut toward zero.
    EXPECT_EQ(s.GetMinutesSinceStart(ZTL::DateTime()), -1);
    s.SetValue("session_datetime", "2024-01-02T03:00:00.000Z");
    struct Case {
        const char* now;
        int32_t minutes;
    } cases[] = {
        {"2024-01-02T03:00:59.000Z", 0},
        {"2024-01-02T03:01:00.000Z", 1},
        {"2024-01-02T04:30:30.000Z", 90},
        {"2024-01-02T02:58:30.000Z", -1},  // truncated toward zero
        {"2024-01-02T05:00:00.000+02:00", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.GetMinutesSinceStart(ZTL::DateTime(c.now)), c.minutes) << c.now;
    }
}

TEST(ClientSessionRow, CopiesAndStatements) {
    ClientSession s(77);
    s.username = "ann";
    s.userAcctId = 3;
    // This id is above 4294967295, so the check on the copy fails if it is cut to 32 bits.
    s.SetDatabaseID(5000000000ull);
    ClientSession copy(s);
    EXPECT_EQ(copy.GetDatabaseID(), 5000000000ull);
    EXPECT_EQ(copy.sessionCookie, s.sessionCookie);
    EXPECT_EQ(copy.username, "ann");
    EXPECT_EQ(copy.clientPid, 77);
    // Clone returns a raw pointer that the caller owns.
    std::unique_ptr<ClientSession> clone(s.Clone());
    EXPECT_EQ(clone->GetJson(), ClientSession(s).GetJson());

    ClientSession fresh(12);
    const auto insert = fresh.GetSqlINSERT();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The session_id column is left out, which makes eight values for nine keys.
    EXPECT_EQ(insert.text.rfind("INSERT INTO ZTL_ClientSession (session_cookie, ", 0), 0u)
        << insert.text;
    EXPECT_EQ(insert.values.size(), 8u);
}
