/*
 * Performs the changes to the analytics store: sessions, events with their parameters, and the
 * version record. Each method binds its values to a fixed statement, runs it through the store and
 * turns an error code into a log line, with false or an exception where the caller must know. A
 * session row comes first, events refer to it by session id, and parameters refer to events by
 * event id. Clean-up follows these links: sent events go with their parameters, stale sessions are
 * dropped, and removeOrphanedEvents then clears what no longer has an owner.
 */
#include "service/analytics/AnalyticsWriter.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/TaskClock.h"
#include "foundation/Uuid.h"
#include "model/AnalyticsRecords.h"
#include "service/analytics/AnalyticsDb.h"
#include "service/analytics/AnalyticsSessionDetails.h"
#include "service/database/DatabaseTransaction.h"
#include "service/database/PreparedStatement.h"

namespace ZT {

namespace {

using Param = ZTL::PreparedStatement::Param;

const char* const kWriterLogComponent = "ZT::AnalyticsWriter";

// The 18 columns are filled by position from the list in createAnalyticSession, so both must
// change together. The version runs major, minor, bug, build, which is not the order of the
// struct's fields.
const char* const kInsertSessionSql =
    "INSERT INTO QVAX_Session (session_id, session_start_time, user_id, product_id, "
    "product_build_type, version_major, version_minor, version_bug, version_build, machine_id, "
    "machine_os_name, machine_os_language, machine_ram, cpu_name, cpu_cores, cpu_speed, gpu_name, "
    "host_signature) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char* const kEndSessionSql =
    "UPDATE QVAX_Session SET session_end_time = ? WHERE session_id = ?";
const char* const kUpdateUserIdSql = "UPDATE QVAX_Session SET user_id = ? WHERE session_id = ?";
const char* const kInsertEventSql =
    "INSERT INTO QVAX_Event(session_id, event_name, event_timestamp) VALUES (? ,?, ?)";
// The head already holds the first row of values; kInsertParamsRow adds one more each time.
const char* const kInsertParamsHead =
    "INSERT INTO QVAX_EventKV (event_id, key, value) VALUES (?, ? ,?)";
const char* const kInsertParamsRow = ", (?, ?, ?)";
// Both ids must match, so an event id that belongs to another session is left unmarked.
const char* const kMarkSubmittedSql =
    "UPDATE QVAX_Event SET is_submitted = 1 WHERE event_id=? AND session_id=?";
const char* const kRemoveSessionSql = "DELETE FROM QVAX_Session WHERE session_id=?";
// Finds the parameters through their event rows, so it has to run before those rows are deleted.
const char* const kRemoveSentParamsSql =
    "DELETE FROM QVAX_EventKV WHERE event_id IN (SELECT event_id from QVAX_Event WHERE "
    "is_submitted = 1);";
const char* const kRemoveSentEventsSql = "DELETE FROM QVAX_Event WHERE is_submitted = 1;";
// Two separate grounds: a session that has ended and has nothing left to send, or one started
// before the bound time. The second applies even to a session that is still open or has unsent
// events.
const char* const kRemoveStaleSessionsSql =
    "DELETE FROM QVAX_Session WHERE (session_end_time > 0 and session_id not in (select distinct "
    "session_id from QVAX_Event where is_submitted = 0)) or (session_start_time < ?)";
// session_id of QVAX_Session is NOT NULL, so NOT IN never meets a NULL on its right.
const char* const kRemoveOrphanedEventsSql =
    "DELETE FROM QVAX_Event WHERE session_id IS NULL OR session_id NOT IN (SELECT session_id "
    "FROM QVAX_Session)";
// Judges by the event rows that still exist, so it catches the parameters of events deleted just
// before it.
const char* const kRemoveOrphanedParamsSql =
    "DELETE FROM QVAX_EventKV WHERE event_id IS NULL OR event_id NOT IN (SELECT event_id FROM "
    "QVAX_Event)";
const char* const kInsertDbInfoSql =
    "INSERT INTO QVAX_CoreInfo (schema_version, schema_compatibility, created_by, "
    "creator_version, created_on) VALUES (?,?,?,?,?); ";

LoggingComponent* logger() {
    return Logger::getSharedInstance()->getLoggingComponent(kWriterLogComponent);
}

void logWriter(int level, const std::string& text) {
    logTo(logger(), level, text);
}

// The single time source for starts, ends, events and the stale limit, so all of them compare in
// whole seconds.
int64_t now() {
    return TaskClock::current()->nowSeconds();
}

// Prepares the statement (a failed prepare shows as a failed run) and runs it once.
int run(AnalyticsDb& store, ZTL::PreparedStatement& statement) {
    store.Prepare(statement);
    return store.Exec(statement);
}

// The statement lives for this one run. The number of values is announced when it is made, so the
// list must match the question marks in the text.
int run(AnalyticsDb& store, const std::string& sql, std::initializer_list<Param> params) {
    ZTL::PreparedStatement statement(sql, 0, static_cast<uint32_t>(params.size()));
    for (const Param& param : params) {
        statement.AddParam(param);
    }
    return run(store, statement);
}

// Text for inserting the given number of rows at once, three marks to a row: 3 rows give the head
// and two additions, 9 marks. The head always counts as one row, so callers pass at least 1.
std::string parameterInsertSql(size_t rows) {
    std::string sql = kInsertParamsHead;
    for (size_t i = 1; i < rows; ++i) {
        sql += kInsertParamsRow;
    }
    return sql;
}

}  // namespace

// Stores a new session under an id made here; d.sessionId is not read. The caller's sessionId is
// set only once the row is in, so after false it keeps its old value.
bool AnalyticsWriter::createAnalyticSession(const AnalyticsSessionDetails& d,
                                            std::string& sessionId, AnalyticsDb& store) {
    logWriter(kLogDebug, "createAnalyticSession");
    const std::string newId = GenerateUUIDString();
    const int rc =
        run(store, kInsertSessionSql,
            {Param::Text(newId), Param::Integer(now()), Param::Text(d.userId),
             Param::Text(d.productId), Param::Text(d.productBuildType),
             Param::Integer(d.versionMajor), Param::Integer(d.versionMinor),
             Param::Integer(d.versionBug), Param::Integer(d.versionBuild), Param::Text(d.machineId),
             Param::Text(d.machineOsName), Param::Text(d.machineOsLanguage),
             Param::Integer(d.machineRam), Param::Text(d.cpuName), Param::Integer(d.cpuCores),
             Param::Integer(d.cpuSpeed), Param::Text(d.gpuName), Param::Text(d.hostSignature)});
    if (ZTL::Database::IsError(rc)) {
        logWriter(kLogWarning, "insertion of analytics session returned " + std::to_string(rc));
        return false;
    }
    sessionId = newId;
    return true;
}

// Stamps the session with the current time. An id without a row changes nothing and still counts
// as success; ending a session again moves its end time.
bool AnalyticsWriter::endAnalyticSession(const std::string& sessionId, AnalyticsDb& store) {
    logWriter(kLogDebug, "endAnalyticSession");
    const int rc = run(store, kEndSessionSql, {Param::Integer(now()), Param::Text(sessionId)});
    if (ZTL::Database::IsError(rc)) {
        logWriter(kLogWarning, "ending an analytics session returned " + std::to_string(rc));
        return false;
    }
    return true;
}

// As with ending a session, true means the statement ran, not that a row with this id was found.
bool AnalyticsWriter::updateSessionUserId(const std::string& userId, const std::string& sessionId,
                                          AnalyticsDb& store) {
    logWriter(kLogDebug, "updateSessionUserId");
    const int rc = run(store, kUpdateUserIdSql, {Param::Text(userId), Param::Text(sessionId)});
    if (ZTL::Database::IsError(rc)) {
        logWriter(kLogWarning, "updating session user id returned " + std::to_string(rc));
        return false;
    }
    return true;
}

// Stores the event row and all its parameters in one transaction, so a reader never finds an event
// with only some of its parameters. Every early return leaves the transaction uncommitted.
bool AnalyticsWriter::insertEvent(const Plenora::QvoAnalyticsEvent& event, AnalyticsDb& store) {
    // The stored time is when the event reaches the store; nothing is taken from the event for it.
    const int64_t timestamp = now();
    ZTL::DatabaseTransaction transaction(store);
    // Without an active transaction the insert must not run, since it would take effect on its own
    // and could not be undone if a parameter failed.
    int rc = transaction.IsActive() ? run(store, kInsertEventSql,
                                          {Param::Text(event.sessionId),
                                           Param::Text(event.eventName), Param::Integer(timestamp)})
                                    : transaction.Commit();  // the begin's code
    if (ZTL::Database::IsError(rc)) {
        logWriter(kLogWarning, "insertion of analytics event returned " + std::to_string(rc));
        return false;
    }
    const auto& params = event.parameters;
    if (!params.empty()) {
        // Read before the parameter rows go in, because each of those inserts would change the
        // last row id.
        const int64_t eventId = store.GetLastInsertRowId();
        // Statements of whole chunks are compiled once and run again with new values.
        std::unique_ptr<ZTL::PreparedStatement> full;
        // Steps through the parameters in chunks. With a limit of 100, for example, 250 parameters
        // run as 100, 100 and 50: the first two share one compiled statement and the last gets its
        // own.
        for (size_t first = 0; first < params.size(); first += kParameterRowsPerStatement) {
            const size_t rows = std::min(kParameterRowsPerStatement, params.size() - first);
            std::unique_ptr<ZTL::PreparedStatement> partial;
            ZTL::PreparedStatement* statement;
            if (rows == kParameterRowsPerStatement && full) {
                statement = full.get();
                // Values are added one after another, so the previous chunk's must go before the
                // statement is filled again.
                statement->ClearParams();
            } else {
                auto made = std::make_unique<ZTL::PreparedStatement>(
                    parameterInsertSql(rows), 0, static_cast<uint32_t>(3 * rows));
                store.Prepare(*made);
                // Taken before the move below. Moving the unique_ptr changes only the owner, so
                // this pointer stays valid; a short chunk's statement lasts until the end of this
                // pass.
                statement = made.get();
                (rows == kParameterRowsPerStatement ? full : partial) = std::move(made);
            }
            // The order event id, key, value follows the column list of kInsertParamsHead, and
            // every row repeats the same event id.
            for (size_t i = first; i < first + rows; ++i) {
                statement->AddInteger(eventId);
                statement->AddText(params[i].key);
                statement->AddText(params[i].value);
            }
            rc = store.Exec(*statement);
            if (ZTL::Database::IsError(rc)) {
                logWriter(kLogWarning,
                          "insertion of analytics event parameter returned " + std::to_string(rc));
                return false;  // the transaction rolls the event row back
            }
        }
    }
    // Nothing is kept until this succeeds, so its code decides the result even when every insert
    // went well.
    rc = transaction.Commit();
    if (ZTL::Database::IsError(rc)) {
        logWriter(kLogWarning, "insertion of analytics event returned " + std::to_string(rc));
        return false;
    }
    return true;
}

// Marks the events one at a time with a single compiled statement. A failure is logged and the
// loop goes on, so one bad row does not hold back the rest; an empty list runs nothing.
void AnalyticsWriter::markEventsSubmitted(const std::string& sessionId,
                                          const std::vector<int64_t>& eventIds,
                                          AnalyticsDb& store) {
    ZTL::PreparedStatement statement(kMarkSubmittedSql, 0, 2);
    store.Prepare(statement);
    for (int64_t eventId : eventIds) {
        // Drops the previous event's values, so that the two added next are the ones bound to the
        // marks.
        statement.ClearParams();
        statement.AddInteger(eventId);
        statement.AddText(sessionId);
        if (ZTL::Database::IsError(store.Exec(statement))) {
            logWriter(kLogWarning, std::string("an error coccured for ") + kMarkSubmittedSql);
        }
    }
}

// The statement names only the session row. Events that lose their session this way are what
// removeOrphanedEvents looks for.
void AnalyticsWriter::removeSessionData(const std::string& sessionId, AnalyticsDb& store) {
    logWriter(kLogDebug, "removeSessionData");
    if (ZTL::Database::IsError(run(store, kRemoveSessionSql, {Param::Text(sessionId)}))) {
        logWriter(kLogWarning, std::string("an error coccured for ") + kRemoveSessionSql);
    }
}

// Parameters go first, because they are found through the events' submitted mark. If that step
// fails, the events stay and a later call can still find both.
bool AnalyticsWriter::removeSentAnalyticEvents(AnalyticsDb& store) {
    logWriter(kLogDebug, "removeSentAnalyticEvents");
    if (ZTL::Database::IsError(run(store, kRemoveSentParamsSql, {}))) {
        logWriter(kLogWarning, "Error deleting sent event parameters");
        return false;
    }
    if (ZTL::Database::IsError(run(store, kRemoveSentEventsSql, {}))) {
        logWriter(kLogWarning, "Error deleting sent events");
        return false;
    }
    return true;
}

bool AnalyticsWriter::removeStaleSessions(AnalyticsDb& store) {
    logWriter(kLogDebug, "removeStaleSessions");
    // The bound is the current time less the allowed age: at 5000 with an age of 1000 it is 4000,
    // so a session started at 3999 goes and one started at 4000 stays.
    const int rc =
        run(store, kRemoveStaleSessionsSql, {Param::Integer(now() - kStaleSessionAgeSeconds)});
    if (ZTL::Database::IsError(rc)) {
        logWriter(kLogWarning, "Error removing stale sessions");
        return false;
    }
    return true;
}

bool AnalyticsWriter::removeOrphanedEvents(AnalyticsDb& store) {
    logWriter(kLogDebug, "removeOrphanedEvents");
    ZTL::DatabaseTransaction transaction(store);
    // The order matters: deleting the events creates the parameter orphans that the second
    // statement clears. The first error skips the rest, and with the commit not reached both
    // deletions are undone together.
    if (ZTL::Database::IsError(run(store, kRemoveOrphanedEventsSql, {})) ||
        ZTL::Database::IsError(run(store, kRemoveOrphanedParamsSql, {})) ||
        ZTL::Database::IsError(transaction.Commit())) {
        logWriter(kLogWarning, "Error removing events without a session");
        return false;
    }
    return true;
}

// Unlike the other writers this throws on failure, since a store without its version record cannot
// be read by getDbInfo. That reader wants exactly one row and nothing here looks for an existing
// one, so call it once per store.
void AnalyticsWriter::insertDbInfo(const AnalyticsDbInfo& info, AnalyticsDb& store) {
    logWriter(kLogDebug, "insertDbInfo");
    const int rc = run(store, kInsertDbInfoSql,
                       {Param::Text(info.schema_version), Param::Text(info.schema_compatibility),
                        Param::Text(info.created_by), Param::Text(info.creator_version),
                        Param::Integer(info.created_on)});
    if (ZTL::Database::IsError(rc)) {
        logWriter(kLogWarning, "Error inserting core info");
        throw std::runtime_error("Error inserting qvax_coreinfo");
    }
}

}  // namespace ZT
