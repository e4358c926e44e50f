#include "service/tasks/TaskStartLimiter.h"

#include <algorithm>

#include "foundation/LoggingComponent.h"
#include "foundation/TaskClock.h"
#include "service/host/RequestPeer.h"

namespace ZT {

namespace {

// A full budget: one minute's starts, whatever the rate.
constexpr int64_t kFullCreditMs = 60 * 1000;
constexpr int64_t kUnknownPeerKey = -1;

}  // namespace

int64_t TaskStartLimiter::perMinute(const RequestPeer& peer) const {
    return peer.isPrivileged() ? _rate.privilegedPerMinute : _rate.userPerMinute;
}

TaskStartLimiter& TaskStartLimiter::getInstance() {
    // Never destroyed: request threads may ask until the process ends.
    static TaskStartLimiter* limiter = new TaskStartLimiter();
    return *limiter;
}

TaskStartLimiter& TaskStartLimiter::updateChecks() {
    Rate rate;
    rate.userPerMinute = kUserUpdateChecksPerMinute;
    rate.privilegedPerMinute = kPrivilegedUpdateChecksPerMinute;
    rate.start = "update check";
    static TaskStartLimiter* limiter = new TaskStartLimiter(rate);
    return *limiter;
}

TaskStartLimiter& TaskStartLimiter::analyticsSessions() {
    Rate rate;
    rate.userPerMinute = kUserAnalyticsSessionsPerMinute;
    rate.privilegedPerMinute = kPrivilegedAnalyticsSessionsPerMinute;
    rate.start = "analytics session start";
    static TaskStartLimiter* limiter = new TaskStartLimiter(rate);
    return *limiter;
}

TaskStartLimiter& TaskStartLimiter::analyticsEvents() {
    Rate rate;
    rate.userPerMinute = kUserAnalyticsEventsPerMinute;
    rate.privilegedPerMinute = kPrivilegedAnalyticsEventsPerMinute;
    rate.start = "analytics event";
    static TaskStartLimiter* limiter = new TaskStartLimiter(rate);
    return *limiter;
}

int64_t TaskStartLimiter::keyOf(const RequestPeer& peer) {
    return peer.isKnown() ? static_cast<int64_t>(peer.getUid()) : kUnknownPeerKey;
}

std::string TaskStartLimiter::refusedLine(const RequestPeer& peer, uint64_t refused) const {
    const std::string who = peer.isKnown() ? "uid " + std::to_string(peer.getUid())
                                           : std::string("peers without credentials");
    return std::to_string(refused) + " " + _rate.start + (refused == 1 ? "" : "s") + " by " + who +
           " refused: over its bound of " + std::to_string(perMinute(peer)) + " a minute";
}

void TaskStartLimiter::forgetFullBudgets(int64_t now) {
    for (auto it = _budgets.begin(); it != _budgets.end();) {
        const Budget& budget = it->second;
        const bool full =
            budget.refused == 0 && budget.creditMs + (now - budget.updatedMs) >= kFullCreditMs;
        it = full ? _budgets.erase(it) : std::next(it);
    }
}

bool TaskStartLimiter::admit(const RequestPeer& peer, LoggingComponent* log) {
    const int64_t now = TaskClock::current()->monotonicMilliseconds();
    const int64_t costMs = kFullCreditMs / perMinute(peer);
    uint64_t report = 0;
    bool admitted = false;
    {
        ScopedLock lock(_mutex);
        auto found = _budgets.find(keyOf(peer));
        if (found == _budgets.end()) {
            if (_budgets.size() >= kMaxTrackedPeers) {
                forgetFullBudgets(now);
            }
            Budget fresh;
            fresh.creditMs = kFullCreditMs;
            fresh.updatedMs = now;
            fresh.reportedMs = now - kReportMilliseconds;  // the first refusal is told at once
            found = _budgets.emplace(keyOf(peer), fresh).first;
        }
        Budget& budget = found->second;
        budget.creditMs =
            std::min(kFullCreditMs, budget.creditMs + std::max<int64_t>(0, now - budget.updatedMs));
        budget.updatedMs = now;
        admitted = budget.creditMs >= costMs;
        if (admitted) {
            budget.creditMs -= costMs;
        } else {
            ++budget.refused;
        }
        if (budget.refused > 0 && now - budget.reportedMs >= kReportMilliseconds) {
            report = budget.refused;
            budget.refused = 0;
            budget.reportedMs = now;
        }
    }
    // Written outside the lock: the logger is other code.
    if (report > 0 && log != nullptr) {
        log->log(kLogWarning, refusedLine(peer, report));
    }
    return admitted;
}

}  // namespace ZT
