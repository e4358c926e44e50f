#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ZTL {
struct QueryResults;
}

namespace ZT {

class AnalyticsDb;
class AnalyticsDbInfo;
struct AnalyticsEventDetails;
struct AnalyticsSessionDetails;

// The queries of the analytics store. Stateless; callers run it on the store's strand. Values
// are always bound. A failed query is logged by the database and reads as no rows: out lists
// are appended to, out records and texts are written only when a row was found. Integer columns
// that are no number read as 0.
class AnalyticsDbReader {
  public:
    using EventParams = std::vector<std::pair<std::string, std::string>>;

    static void getSessionIds(std::vector<std::string>& sessionIds, AnalyticsDb& store);
    // Sessions with a row and at least one unsent event, each once.
    static void getSessionIdsWithUnsentEventData(std::vector<std::string>& sessionIds,
                                                 AnalyticsDb& store);
    // (session id, count of unsent events) for every session id of an unsent event, also ids
    // without a session row.
    static void getSessionIdsWithUnsentEventCount(ZTL::QueryResults& results, AnalyticsDb& store);
    static void getSessionDetails(const std::string& sessionId, AnalyticsSessionDetails& details,
                                  AnalyticsDb& store);
    static void getEventDetails(uint64_t eventId, AnalyticsEventDetails& details,
                                AnalyticsDb& store);
    // In insertion order.
    static void getEventParams(uint64_t eventId, EventParams& params, AnalyticsDb& store);
    // In ascending id order.
    static void getUnsentEvents(const std::string& sessionId, std::vector<int64_t>& eventIds,
                                AnalyticsDb& store);
    // An open session with that host signature, matched as plain text.
    static void getSessionIdsForHostSignature(std::string& sessionId,
                                              const std::string& hostSignature,
                                              AnalyticsDb& store);

    // The version record; throws std::runtime_error "invalid or missing core info" unless the
    // store yields exactly one row.
    static AnalyticsDbInfo getDbInfo(AnalyticsDb& store);
};

}  // namespace ZT
