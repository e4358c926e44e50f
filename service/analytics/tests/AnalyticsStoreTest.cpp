/*
 * Writes sessions and events through AnalyticsWriter and reads them back through AnalyticsDbReader
 * on one running store. It covers the life of an event from its insertion with parameters, through
 * being marked as sent, to its removal, and the rules by which sessions become stale and their
 * events orphaned. Where the reader might hide a mistake, the tables are also queried directly.
 * Times come from the driven clock, so ages and end times are exact.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "service/analytics/AnalyticsDbReader.h"
#include "service/analytics/tests/AnalyticsStoreFixture.h"

namespace ZT {
namespace test {
namespace {

using Params = AnalyticsDbReader::EventParams;

class AnalyticsStoreTest : public AnalyticsStoreFixture {
  protected:
    void SetUp() override {
        // Comes first so that the clock and the log are in place when the store starts.
        AnalyticsStoreFixture::SetUp();
        startStore();
    }

    int64_t insert(const Plenora::QvoAnalyticsEvent& e) {
        EXPECT_TRUE(AnalyticsWriter::insertEvent(e, store()));
        // Finds the new event by the highest id, which holds because new ids are larger than the
        // stored ones.
        return std::stoll(value("SELECT MAX(event_id) FROM QVAX_Event"));
    }
    std::vector<int64_t> unsent(const std::string& sessionId) {
        std::vector<int64_t> ids;
        AnalyticsDbReader::getUnsentEvents(sessionId, ids, store());
        return ids;
    }
    std::vector<std::string> sessionsWithUnsent() {
        std::vector<std::string> ids;
        AnalyticsDbReader::getSessionIdsWithUnsentEventData(ids, store());
        // Session ids are generated, so a test cannot foretell their order; sorting makes the
        // lists comparable.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::map<std::string, std::string> unsentCounts() {
        ZTL::QueryResults results;
        AnalyticsDbReader::getSessionIdsWithUnsentEventCount(results, store());
        std::map<std::string, std::string> counts;
        for (const auto& row : results.rows) {
            // Both columns stay text, so counts are compared as "2" and not 2. A row with too few
            // columns makes at throw.
            counts[row.at(0)] = row.at(1);
        }
        return counts;
    }
};

TEST_F(AnalyticsStoreTest, SessionRowCarriesTheRecordAndReadsBack) {
    AnalyticsSessionDetails in;
    in.userId = "user-1";
    in.hostSignature = "host";
    in.productId = "com.veltro.studio";
    in.productBuildType = "beta";
    in.versionMajor = 2024;
    in.versionMinor = 3;
    in.versionBug = 2;
    in.versionBuild = 99;
    in.machineId = "M=abc";
    in.machineOsName = "Linux: Debian";
    in.machineOsLanguage = "de-DE";
    in.machineRam = 16384;
    in.cpuName = "Some CPU";
    in.cpuCores = 8;
    in.cpuSpeed = 0;
    in.gpuName = "GPU ";
    // A filled string shows that the writer replaces the caller's value with the new id.
    std::string sessionId = "unchanged";
    ASSERT_TRUE(AnalyticsWriter::createAnalyticSession(in, sessionId, store()));
    ASSERT_EQ(sessionId.size(), 36u);
    // The id is 36 characters of text without lower case letters. The check matters since ids are
    // compared as text.
    EXPECT_TRUE(std::none_of(sessionId.begin(), sessionId.end(),
                             [](unsigned char c) { return std::islower(c); }));

    AnalyticsSessionDetails out;
    // The record is filled field by field, so whatever the reader does not load keeps the caller's
    // value.
    out.productId = "kept";  // not read back
    AnalyticsDbReader::getSessionDetails(sessionId, out, store());
    EXPECT_EQ(out.sessionId, sessionId);
    EXPECT_EQ(out.sessionStartTime, kNow);
    EXPECT_EQ(out.userId, "user-1");
    EXPECT_EQ(out.productId, "kept");
    EXPECT_EQ(out.versionMajor, 2024);
    EXPECT_EQ(out.versionMinor, 3);
    EXPECT_EQ(out.versionBuild, 99);
    EXPECT_EQ(out.machineId, "M=abc");
    EXPECT_EQ(out.machineOsName, "Linux: Debian");
    EXPECT_EQ(out.machineRam, 16384);
    EXPECT_EQ(out.cpuName, "Some CPU");
    EXPECT_EQ(out.cpuCores, 8);
    EXPECT_EQ(out.gpuName, "GPU ");
    // Joining text with NULL gives NULL in SQL, so an open end time has to be replaced first.
    // There is no WHERE clause: the query relies on this being the only session so far.
    EXPECT_EQ(value("SELECT product_build_type || '|' || version_bug || '|' || machine_os_language "
                    "|| '|' || host_signature || '|' || IFNULL(session_end_time, 'open') FROM "
                    "QVAX_Session"),
              "beta|2|de-DE|host|open");

    // End time and user id, each for its own session only.
    const std::string other = createSession();
    // Sets the end time apart from the start time, so that a mix-up of the two would show.
    _clock->advance(60);
    EXPECT_TRUE(AnalyticsWriter::endAnalyticSession(sessionId, store()));
    EXPECT_TRUE(AnalyticsWriter::updateSessionUserId("user-2", sessionId, store()));
    EXPECT_EQ(value("SELECT session_end_time || '|' || user_id FROM QVAX_Session WHERE "
                    "session_id = '" + sessionId + "'"),
              std::to_string(kNow + 60) + "|user-2");
    // The second session must keep its NULL end time and empty user, which would change if an
    // update lacked its session condition.
    EXPECT_EQ(count("QVAX_Session", "session_id = '" + other + "' AND session_end_time IS NULL "
                                    "AND user_id = ''"),
              1);

    // An id without a row leaves the caller's record as it was.
    AnalyticsSessionDetails untouched;
    untouched.cpuName = "mine";
    AnalyticsDbReader::getSessionDetails("NO-SUCH-SESSION", untouched, store());
    EXPECT_EQ(untouched.cpuName, "mine");
    EXPECT_TRUE(untouched.sessionId.empty());
}

TEST_F(AnalyticsStoreTest, EventsAreStoredWholeWithTheirParametersInOrder) {
    const std::string sessionId = createSession();
    // The sizes run from an event without parameters to one with 1000, far more than a single
    // insert statement carries, so order must also hold from one statement to the next.
    struct Case {
        size_t parameters;
    } cases[] = {{0}, {3}, {333}, {334}, {400}, {1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        const int64_t eventId = insert(event(sessionId, "e" + std::to_string(c.parameters),
                                             c.parameters));
        AnalyticsEventDetails details;
        AnalyticsDbReader::getEventDetails(eventId, details, store());
        EXPECT_EQ(details.eventId, eventId);
        EXPECT_EQ(details.eventName, "e" + std::to_string(c.parameters));
        EXPECT_EQ(details.eventTimestamp, kNow);
        EXPECT_EQ(details.sessionId, sessionId);
        Params params;
        AnalyticsDbReader::getEventParams(eventId, params, store());
        // Stops the test on a wrong size, since the loop below relies on matching entries.
        ASSERT_EQ(params.size(), c.parameters);
        for (size_t i = 0; i < params.size(); ++i) {
            EXPECT_EQ(params[i], Params::value_type("key" + std::to_string(i),
                                                    "value" + std::to_string(i)));
        }
        // Counts in the table itself, so that rows the reader might leave out are noticed too.
        EXPECT_EQ(count("QVAX_EventKV", "event_id = " + std::to_string(eventId)),
                  static_cast<int64_t>(c.parameters));
    }
    // A session id without a row is stored all the same; so are duplicate keys.
    Plenora::QvoAnalyticsEvent stray = event("NO-SUCH-SESSION", "stray");
    stray.addParameter("k", "1");
    stray.addParameter("k", "2");
    const int64_t strayId = insert(stray);
    Params params;
    AnalyticsDbReader::getEventParams(strayId, params, store());
    EXPECT_EQ(params, (Params{{"k", "1"}, {"k", "2"}}));
}

TEST_F(AnalyticsStoreTest, EventWhoseParameterFailsLeavesNothingBehind) {
    const std::string sessionId = createSession();
    // A parameter in the second statement of the event is refused.
    ASSERT_EQ(store().Exec("CREATE TRIGGER refuse BEFORE INSERT ON QVAX_EventKV WHEN NEW.key = "
                           "'key350' BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              0);
    EXPECT_FALSE(AnalyticsWriter::insertEvent(event(sessionId, "big", 400), store()));
    EXPECT_EQ(count("QVAX_Event"), 0);
    EXPECT_EQ(count("QVAX_EventKV"), 0);
    // 19 is SQLITE_CONSTRAINT, the code that RAISE(ABORT) produces.
    EXPECT_TRUE(_log->contains("insertion of analytics event parameter returned 19"));
    // The store goes on working.
    EXPECT_TRUE(AnalyticsWriter::insertEvent(event(sessionId, "small", 2), store()));
    // The trigger is still there, but key0 and key1 do not match it.
    EXPECT_EQ(count("QVAX_EventKV"), 2);
}

TEST_F(AnalyticsStoreTest, MarkingTouchesOnlyTheSessionsOwnEvents) {
    const std::string a = createSession();
    const std::string b = createSession();
    const int64_t a1 = insert(event(a, "a1", 1));
    const int64_t a2 = insert(event(a, "a2"));
    const int64_t b1 = insert(event(b, "b1"));
    EXPECT_EQ(unsent(a), (std::vector<int64_t>{a1, a2}));
    // The list mixes an own event, one of session b and an id that does not exist. Just a1 may
    // change, because the session id is part of the condition; the other two are passed over.
    AnalyticsWriter::markEventsSubmitted(a, {a1, b1, 987654321}, store());
    EXPECT_EQ(unsent(a), (std::vector<int64_t>{a2}));
    EXPECT_EQ(unsent(b), (std::vector<int64_t>{b1}));
    AnalyticsWriter::markEventsSubmitted(a, {a2}, store());
    EXPECT_TRUE(unsent(a).empty());

    // A session whose events are all sent is not listed; events without a session row are
    // counted but never listed for upload.
    insert(event("GONE", "orphan"));
    insert(event("GONE", "orphan"));
    EXPECT_EQ(sessionsWithUnsent(), (std::vector<std::string>{b}));
    // The two "GONE" events appear here though their session has no row, so this result can name
    // more sessions than the upload list.
    EXPECT_EQ(unsentCounts(), (std::map<std::string, std::string>{{"GONE", "2"}, {b, "1"}}));

    // Sent events go with their parameters; the others stay.
    EXPECT_TRUE(AnalyticsWriter::removeSentAnalyticEvents(store()));
    EXPECT_EQ(count("QVAX_Event", "session_id = '" + a + "'"), 0);
    // The one parameter stored in this test belonged to a1, which was sent.
    EXPECT_EQ(count("QVAX_EventKV"), 0);
    // Left are b1 and the two "GONE" events, none of them sent.
    EXPECT_EQ(count("QVAX_Event"), 3);
}

// Five sessions cover the rules. One that has ended goes once its events are sent, and one more
// than 180 days old goes even if it is still open or has unsent events. A recent session stays
// while it is open or has something to send.
TEST_F(AnalyticsStoreTest, CleanUpRemovesStaleSessionsAndOrphanedEvents) {
    const std::string open = createSession();
    const std::string endedSent = createSession();
    const std::string endedUnsent = createSession();
    const std::string ancient = createSession("", kNow - 181 * kDay);
    const std::string oldEndedUnsent = createSession("", kNow - 181 * kDay);
    // Ends them at kNow, also the one begun 181 days earlier, so its age rests on the start time.
    for (const std::string& id : {endedSent, endedUnsent, oldEndedUnsent}) {
        AnalyticsWriter::endAnalyticSession(id, store());
    }
    insert(event(endedUnsent, "unsent"));
    insert(event(oldEndedUnsent, "unsent", 2));
    insert(event(ancient, "unsent", 3));
    const int64_t sent = insert(event(endedSent, "sent"));
    AnalyticsWriter::markEventsSubmitted(endedSent, {sent}, store());

    EXPECT_TRUE(AnalyticsWriter::removeStaleSessions(store()));
    std::vector<std::string> left;
    AnalyticsDbReader::getSessionIds(left, store());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{open, endedUnsent};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);

    // The removed sessions' events can never be sent: they go, parameters first.
    EXPECT_EQ(count("QVAX_Event"), 4);
    // Has to follow the removal of sessions, since an event counts as orphaned only when its
    // session row is gone. Of the four events just that of endedUnsent still has one.
    EXPECT_TRUE(AnalyticsWriter::removeOrphanedEvents(store()));
    EXPECT_EQ(count("QVAX_Event"), 1);
    EXPECT_EQ(count("QVAX_Event", "session_id = '" + endedUnsent + "'"), 1);
    // The 2 and 3 parameters of the two old sessions are gone, and the remaining event never had
    // any.
    EXPECT_EQ(count("QVAX_EventKV"), 0);
}

TEST_F(AnalyticsStoreTest, HostSignatureMatchesAsPlainTextAndOnlyOpenSessions) {
    // Holds both kinds of quote and a second statement, so it would change the query if it were
    // pasted into the SQL instead of being passed as a value.
    const std::string tricky = "sig\" OR \"1\"=\"1'; DROP TABLE QVAX_Session; --";
    const std::string plain = createSession("plain");
    const std::string quoted = createSession(tricky);
    struct Case {
        std::string signature;
        // "sig" is the beginning of the tricky signature and must find nothing: the match is on
        // the whole text, not on a part.
        std::string expected;
    } cases[] = {{tricky, quoted}, {"plain", plain}, {"sig", ""}, {"\"", ""}};
    for (const Case& c : cases) {
        std::string found;
        AnalyticsDbReader::getSessionIdsForHostSignature(found, c.signature, store());
        EXPECT_EQ(found, c.expected) << c.signature;
    }
    AnalyticsWriter::endAnalyticSession(plain, store());
    // The signature exists but its session has ended, so nothing is found and the caller's string
    // stays as it was.
    std::string found = "unchanged";
    AnalyticsDbReader::getSessionIdsForHostSignature(found, "plain", store());
    EXPECT_EQ(found, "unchanged");
    // Both rows are still there, so the DROP inside the signature was not carried out.
    EXPECT_EQ(count("QVAX_Session"), 2);

    // Session ids with quotes are values too.
    insert(event(quoted, "e"));
    std::vector<int64_t> ids;
    // Read as SQL, this text would be true for every row and return the event just stored.
    AnalyticsDbReader::getUnsentEvents("x\" OR \"1\"=\"1", ids, store());
    EXPECT_TRUE(ids.empty());
}

TEST_F(AnalyticsStoreTest, TimesAndIdsBeyond32BitsRoundTrip) {
    // Just above 2^32: cut to 32 bits it would become 5, so a narrow type anywhere on the way
    // would show.
    const int64_t after2038 = (int64_t(1) << 32) + 5;
    _clock->set(after2038);
    const std::string sessionId = createSession();
    // SQLite gives the next row the highest id plus one, so this seed pushes the following event
    // to 8000000001, beyond 32 bits.
    ASSERT_EQ(store().Exec("INSERT INTO QVAX_Event (event_id, event_name, session_id) VALUES "
                           "(8000000000, 'seed', 'none')"),
              0);
    const int64_t eventId = insert(event(sessionId, "late", 1));
    EXPECT_EQ(eventId, 8000000001);
    AnalyticsEventDetails details;
    AnalyticsDbReader::getEventDetails(eventId, details, store());
    EXPECT_EQ(details.eventTimestamp, after2038);
    Params params;
    AnalyticsDbReader::getEventParams(eventId, params, store());
    EXPECT_EQ(params.size(), 1u);
    AnalyticsSessionDetails session;
    AnalyticsDbReader::getSessionDetails(sessionId, session, store());
    EXPECT_EQ(session.sessionStartTime, after2038);
    // The large id must also survive on the way back in, or the event would still be listed as
    // unsent.
    AnalyticsWriter::markEventsSubmitted(sessionId, {eventId}, store());
    EXPECT_TRUE(unsent(sessionId).empty());
    // 180 days before a time past 2038 is still past 2038: this session is not stale.
    AnalyticsWriter::endAnalyticSession(sessionId, store());
    // The earlier event is already marked as sent, so without this one the ended session would be
    // removed for having nothing left to send. Now its age alone decides: the limit is 4294967301
    // - 15552000 = 4279415301, and the session started after that.
    insert(event(sessionId, "unsent"));
    AnalyticsWriter::removeStaleSessions(store());
    EXPECT_EQ(count("QVAX_Session"), 1);
}

}  // namespace
}  // namespace test
}  // namespace ZT
