/*
 * Reads sessions, events, event parameters and the version record out of the analytics store.
 * Apart from getDbInfo, the readers share one path: a fixed statement with bound parameters goes
 * through query, and cells are then copied by position into the caller's object. On this path a
 * failed query looks like an empty result, and output vectors are appended to, not cleared.
 * getDbInfo throws instead, which is how start-up tells an unreadable store from a good one.
 */
#include "service/analytics/AnalyticsDbReader.h"

#include <initializer_list>
#include <stdexcept>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "model/QueryResults.h"
#include "model/Utils.h"
#include "service/analytics/AnalyticsDb.h"
#include "service/analytics/AnalyticsSessionDetails.h"
#include "service/database/PreparedStatement.h"

namespace ZT {

namespace {

using Param = ZTL::PreparedStatement::Param;

const char* const kReaderLogComponent = "ZT::AnalyticsDbReader";

const char* const kSessionIdsSql = "SELECT session_id FROM QVAX_Session";
// The WHERE clause drops the NULL rows that the LEFT JOIN makes for sessions without events, so
// the result is that of an inner join. Grouping returns a session with three unsent events once.
const char* const kSessionIdsWithUnsentSql =
    "SELECT QVAX_Session.session_id FROM QVAX_Session LEFT JOIN QVAX_Event ON "
    "QVAX_Session.session_id = QVAX_Event.session_id WHERE QVAX_Event.is_submitted=0 GROUP BY "
    "QVAX_Session.session_id";
// A session without unsent events has no row here rather than a zero. The count reads QVAX_Event
// alone, so it also covers events whose session row is gone.
const char* const kUnsentCountSql =
    "SELECT session_id, COUNT(*) FROM QVAX_Event WHERE is_submitted = 0 GROUP BY session_id";
// getSessionDetails reads these columns by position, so a change to this list must be matched by
// its indices.
const char* const kSessionDetailsSql =
    "SELECT session_id, session_start_time, cpu_name, cpu_cores, cpu_speed, gpu_name, machine_id, "
    "machine_os_name, machine_ram, version_build, version_major, version_minor, user_id FROM "
    "QVAX_Session WHERE session_id=?";
const char* const kEventDetailsSql =
    "SELECT event_id, event_name, event_timestamp, session_id FROM QVAX_Event WHERE event_id=?";
// SQLite promises no row order without ORDER BY; sorting by id gives the parameters a stable one.
const char* const kEventParamsSql =
    "SELECT key, value FROM QVAX_EventKV WHERE event_id=? ORDER BY eventkv_id";
const char* const kUnsentEventsSql =
    "SELECT event_id FROM QVAX_Event WHERE is_submitted = 0 AND session_id=? ORDER BY event_id";
// An open session is one whose end time is NULL, which needs IS NULL because a comparison with =
// is not true for NULL. For the same reason, rows that got a NULL host_signature in the schema
// upgrade do not match.
const char* const kOpenSessionForSignatureSql =
    "SELECT session_id FROM QVAX_Session WHERE session_end_time IS NULL AND host_signature=?";
const char* const kDbInfoSql = "SELECT * FROM QVAX_CoreInfo LIMIT 1";

void debugReader(const char* operation) {
    logTo(Logger::getSharedInstance()->getLoggingComponent(kReaderLogComponent), kLogDebug,
          operation);
}

// A failed query leaves the results empty; the database has logged it.
void query(AnalyticsDb& store, const char* sql, std::initializer_list<Param> params,
           ZTL::QueryResults& results) {
    ZTL::PreparedStatement statement(sql, 0, static_cast<uint32_t>(params.size()));
    // Values bind to the question marks in list order, so their number and order must follow the
    // statement text.
    for (const Param& param : params) {
        statement.AddParam(param);
    }
    // The query runs only if the preparation succeeded. Clearing drops rows that may have arrived
    // before a failure, so callers do not work on a partial result.
    if (store.Prepare(statement) != 0 || store.Query(statement, &results) != 0) {
        results.Clear();
    }
}

// Text that does not parse as a number becomes 0, which callers cannot tell from a stored 0.
int64_t toInteger(const std::string& text) {
    long long value = 0;
    return ZTL::Utils::TryStringToNumber(text, value) ? static_cast<int64_t>(value) : 0;
}

// A missing column yields the empty text, but the row is not checked: callers must make sure it
// exists. The static string keeps the returned reference valid after the call.
const std::string& cell(const ZTL::QueryResults& results, size_t row, size_t column) {
    static const std::string empty;
    const auto& values = results.rows[row];
    return column < values.size() ? values[column] : empty;
}

void appendColumn0(const ZTL::QueryResults& results, std::vector<std::string>& out) {
    for (size_t row = 0; row < results.rows.size(); ++row) {
        out.push_back(cell(results, row, 0));
    }
}

}  // namespace

void AnalyticsDbReader::getSessionIds(std::vector<std::string>& sessionIds, AnalyticsDb& store) {
    debugReader("getSessionIds");
    ZTL::QueryResults results;
    query(store, kSessionIdsSql, {}, results);
    appendColumn0(results, sessionIds);
}

// Unsent means is_submitted is 0, so sessions whose events are in an upload still in flight are
// listed too.
void AnalyticsDbReader::getSessionIdsWithUnsentEventData(std::vector<std::string>& sessionIds,
                                                         AnalyticsDb& store) {
    debugReader("getSessionIdsWithUnsentEventData");
    ZTL::QueryResults results;
    query(store, kSessionIdsWithUnsentSql, {}, results);
    appendColumn0(results, sessionIds);
}

// Hands over the raw rows: column 0 holds the session id, column 1 the count as text.
void AnalyticsDbReader::getSessionIdsWithUnsentEventCount(ZTL::QueryResults& results,
                                                          AnalyticsDb& store) {
    debugReader("getSessionIdsWithUnsentEventCount");
    query(store, kUnsentCountSql, {}, results);
}

void AnalyticsDbReader::getSessionDetails(const std::string& sessionId,
                                          AnalyticsSessionDetails& details, AnalyticsDb& store) {
    debugReader("getSessionDetails");
    ZTL::QueryResults results;
    query(store, kSessionDetailsSql, {Param::Text(sessionId)}, results);
    // An unknown session id or a failed query leaves details as the caller passed it, so a caller
    // can detect this by a sessionId that stayed empty.
    if (results.rows.empty()) {
        return;
    }
    details.sessionId = cell(results, 0, 0);
    details.sessionStartTime = toInteger(cell(results, 0, 1));
    details.cpuName = cell(results, 0, 2);
    details.cpuCores = toInteger(cell(results, 0, 3));
    details.cpuSpeed = toInteger(cell(results, 0, 4));
    details.gpuName = cell(results, 0, 5);
    details.machineId = cell(results, 0, 6);
    details.machineOsName = cell(results, 0, 7);
    details.machineRam = toInteger(cell(results, 0, 8));
    // The statement selects the build before major and minor, so index 9 is the build, 10 the
    // major and 11 the minor version.
    details.versionBuild = toInteger(cell(results, 0, 9));
    details.versionMajor = toInteger(cell(results, 0, 10));
    details.versionMinor = toInteger(cell(results, 0, 11));
    details.userId = cell(results, 0, 12);
}

void AnalyticsDbReader::getEventDetails(uint64_t eventId, AnalyticsEventDetails& details,
                                        AnalyticsDb& store) {
    debugReader("getEventDetails");
    ZTL::QueryResults results;
    // SQLite integers are signed 64-bit, hence the cast; an id above 2^63 - 1 would turn negative
    // and match no ordinary row.
    query(store, kEventDetailsSql, {Param::Integer(static_cast<int64_t>(eventId))}, results);
    if (results.rows.empty()) {
        return;
    }
    details.eventId = toInteger(cell(results, 0, 0));
    details.eventName = cell(results, 0, 1);
    details.eventTimestamp = toInteger(cell(results, 0, 2));
    details.sessionId = cell(results, 0, 3);
}

void AnalyticsDbReader::getEventParams(uint64_t eventId, EventParams& params, AnalyticsDb& store) {
    debugReader("getEventParams");
    ZTL::QueryResults results;
    query(store, kEventParamsSql, {Param::Integer(static_cast<int64_t>(eventId))}, results);
    for (size_t row = 0; row < results.rows.size(); ++row) {
        // Pairs are appended as a list, so a key stored twice for an event appears twice.
        params.emplace_back(cell(results, row, 0), cell(results, row, 1));
    }
}

// Ids come in ascending order. The query knows nothing of uploads in flight, so the caller has to
// leave out events that are already being sent.
void AnalyticsDbReader::getUnsentEvents(const std::string& sessionId,
                                        std::vector<int64_t>& eventIds, AnalyticsDb& store) {
    debugReader("getUnsentEvents");
    ZTL::QueryResults results;
    query(store, kUnsentEventsSql, {Param::Text(sessionId)}, results);
    for (size_t row = 0; row < results.rows.size(); ++row) {
        eventIds.push_back(toInteger(cell(results, row, 0)));
    }
}

void AnalyticsDbReader::getSessionIdsForHostSignature(std::string& sessionId,
                                                      const std::string& hostSignature,
                                                      AnalyticsDb& store) {
    debugReader("getSessionIdsForHostSignature");
    ZTL::QueryResults results;
    query(store, kOpenSessionForSignatureSql, {Param::Text(hostSignature)}, results);
    // If several open sessions share the signature, the first row wins, and the statement sets no
    // order among them. Without a match sessionId keeps its value.
    if (!results.rows.empty()) {
        sessionId = cell(results, 0, 0);
    }
}

AnalyticsDbInfo AnalyticsDbReader::getDbInfo(AnalyticsDb& store) {
    debugReader("getDbInfo");
    ZTL::QueryResults results;
    // Queries the store directly, because the shared helper would hide a failure as an empty
    // result. LIMIT 1 allows no more than one row, so the size test catches a table without a
    // version record.
    if (store.Query(kDbInfoSql, &results) != 0 || results.rows.size() != 1) {
        throw std::runtime_error("invalid or missing core info");
    }
    AnalyticsDbInfo info;
    // Values are fetched by column name, which keeps SELECT * independent of the column order in
    // the table.
    results.GetValue("schema_version", 0, info.schema_version);
    results.GetValue("schema_compatibility", 0, info.schema_compatibility);
    results.GetValue("created_by", 0, info.created_by);
    results.GetValue("creator_version", 0, info.creator_version);
    std::string createdOn;
    // created_on may be NULL in the schema; without a value the field keeps its default of 0.
    if (results.GetValue("created_on", 0, createdOn) && !createdOn.empty()) {
        info.created_on = toInteger(createdOn);
    }
    return info;
}

}  // namespace ZT
