#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/host/PeerBudgets.h"

namespace ZT {

class LoggingComponent;
class RequestPeer;

// Bounds how many tasks (deployments, downloads, support-package uploads) each local user starts
// per minute, so that one user's flood of task requests neither buries the service in work nor
// pushes the history out of its logs. Other work a request starts in the background (update
// checks, analytics sessions and events) has a limiter of the same form with its own rate. Each
// user has a budget of one minute's starts that refills evenly (on the task clock's monotonic
// time); root and the service's user have a wider budget of their own, so another user's flood
// never takes their starts. Peers without credentials share one budget. A refused start writes
// nothing by itself: one line per user and kReportMilliseconds tells how many were refused.
class TaskStartLimiter {
  public:
    static constexpr int64_t kUserStartsPerMinute = 30;
    static constexpr int64_t kPrivilegedStartsPerMinute = 240;
    static constexpr int64_t kReportMilliseconds = 60 * 1000;
    // Beyond this many users with a budget, the full budgets are forgotten first.
    static constexpr size_t kMaxTrackedPeers = PeerBudgets::kMaxTrackedPeers;
    // The refusal that clients show: a status they already tell apart, and a readable text.
    static constexpr int16_t kRefusedStatus = 503;
    static constexpr const char* kRefusedMessage = "too many tasks started; try again in a minute";
    // An update check fetches the releases, writes the product records and tells every listener.
    static constexpr int64_t kUserUpdateChecksPerMinute = 10;
    static constexpr int64_t kPrivilegedUpdateChecksPerMinute = 60;
    static constexpr const char* kUpdateChecksRefusedMessage =
        "too many update checks; try again in a minute";
    // An analytics session is a row and an event in the analytics store.
    static constexpr int64_t kUserAnalyticsSessionsPerMinute = 10;
    static constexpr int64_t kPrivilegedAnalyticsSessionsPerMinute = 60;
    static constexpr const char* kAnalyticsSessionsRefusedMessage =
        "too many analytics sessions started; try again in a minute";
    // An analytics event is a row in the analytics store.
    static constexpr int64_t kUserAnalyticsEventsPerMinute = 120;
    static constexpr int64_t kPrivilegedAnalyticsEventsPerMinute = 600;
    static constexpr const char* kAnalyticsEventsRefusedMessage =
        "too many analytics events; try again in a minute";

    // What is bounded: the starts a minute, and the name of one start in the log.
    struct Rate {
        int64_t userPerMinute = kUserStartsPerMinute;
        int64_t privilegedPerMinute = kPrivilegedStartsPerMinute;
        const char* start = "task start";
    };

    TaskStartLimiter() : TaskStartLimiter(Rate()) {}
    explicit TaskStartLimiter(const Rate& rate);

    // The service's limiter of task starts.
    static TaskStartLimiter& getInstance();
    // The service's limiter of update checks.
    static TaskStartLimiter& updateChecks();
    // The service's limiter of analytics sessions started.
    static TaskStartLimiter& analyticsSessions();
    // The service's limiter of analytics events stored.
    static TaskStartLimiter& analyticsEvents();

    // Whether the peer may start a task now; an admitted start spends one from its budget. The
    // refusals of a user are counted and reported through the component (null: not reported)
    // at most once per kReportMilliseconds, the first one at once.
    bool admit(const RequestPeer& peer, LoggingComponent* log);

    // "7 task starts by uid 1000 refused: over its bound of 30 a minute".
    std::string refusedLine(const RequestPeer& peer, uint64_t refused) const;

  private:
    int64_t perMinute(const RequestPeer& peer) const;

    const Rate _rate;
    // A minute's worth of milliseconds when full; each start costs its share.
    PeerBudgets _budgets;
};

}  // namespace ZT
