#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Plenora {
class QvoAnalyticsEvent;
}

namespace ZT {

class AnalyticsDb;
class AnalyticsDbInfo;
struct AnalyticsSessionDetails;

// Every row that goes into the analytics store: sessions, events with their parameters, the
// submitted marks and the clean-up. Stateless; callers run it on the store's strand. Values are
// always bound, integers as 64-bit. "Now" is the task clock's, read once per operation. A
// boolean result is true when the statement succeeded; failures are logged as warnings.
class AnalyticsWriter {
  public:
    // SQLite's default limit of bound values per statement.
    static constexpr size_t kMaxSqlVariables = 999;
    // Parameter rows of one insert statement (three values each).
    static constexpr size_t kParameterRowsPerStatement = kMaxSqlVariables / 3;
    // Sessions that started longer ago are removed whatever their events.
    static constexpr int64_t kStaleSessionAgeSeconds = 180 * 24 * 3600;

    // A new row with a new upper-case UUID and the start time now; the id goes to sessionId only
    // on success.
    static bool createAnalyticSession(const AnalyticsSessionDetails& details,
                                      std::string& sessionId, AnalyticsDb& store);
    static bool endAnalyticSession(const std::string& sessionId, AnalyticsDb& store);
    static bool updateSessionUserId(const std::string& userId, const std::string& sessionId,
                                    AnalyticsDb& store);
    // The event row (time-stamped now) and its parameters in list order, in one transaction: an
    // event is stored whole or not at all, however many parameters it has. The session id is
    // stored as given, whether or not a session row has it.
    static bool insertEvent(const Plenora::QvoAnalyticsEvent& event, AnalyticsDb& store);
    // Sets is_submitted for each id that belongs to the session; a failed id is logged and the
    // others go on.
    static void markEventsSubmitted(const std::string& sessionId,
                                    const std::vector<int64_t>& eventIds, AnalyticsDb& store);
    static void removeSessionData(const std::string& sessionId, AnalyticsDb& store);
    // The parameters of submitted events, then the events; none go when the first step fails.
    static bool removeSentAnalyticEvents(AnalyticsDb& store);
    // Ended sessions without unsent events, and sessions older than kStaleSessionAgeSeconds.
    static bool removeStaleSessions(AnalyticsDb& store);
    // Events whose session row is gone can never be sent: they go with their parameters, and
    // so do parameters whose event is gone. One transaction.
    static bool removeOrphanedEvents(AnalyticsDb& store);

    // The version record; throws std::runtime_error "Error inserting qvax_coreinfo".
    static void insertDbInfo(const AnalyticsDbInfo& info, AnalyticsDb& store);
};

}  // namespace ZT
