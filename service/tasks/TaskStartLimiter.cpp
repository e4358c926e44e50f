/*
 * Decides whether a peer may start another piece of work now, and logs refusals in condensed form.
 * Each kind of work has one process-wide limiter with its own rate and budgets, so heavy use of
 * one kind does not drain another. Budgets are counted in milliseconds of credit, and a start
 * costs the peer's share of a minute.
 */
#include "service/tasks/TaskStartLimiter.h"

#include "foundation/LoggingComponent.h"
#include "service/host/RequestPeer.h"

namespace ZT {

namespace {

// A full budget: one minute's starts, whatever the rate.
constexpr int64_t kFullCreditMs = 60 * 1000;

// These rates are namespace-scope constants because the template below takes them by reference,
// which needs static storage.
constexpr TaskStartLimiter::Rate kTaskStartRate{};
constexpr TaskStartLimiter::Rate kUpdateCheckRate{
    TaskStartLimiter::kUserUpdateChecksPerMinute,
    TaskStartLimiter::kPrivilegedUpdateChecksPerMinute, "update check"};
constexpr TaskStartLimiter::Rate kAnalyticsSessionRate{
    TaskStartLimiter::kUserAnalyticsSessionsPerMinute,
    TaskStartLimiter::kPrivilegedAnalyticsSessionsPerMinute, "analytics session start"};
constexpr TaskStartLimiter::Rate kAnalyticsEventRate{
    TaskStartLimiter::kUserAnalyticsEventsPerMinute,
    TaskStartLimiter::kPrivilegedAnalyticsEventsPerMinute, "analytics event"};

// The service's one limiter of a rate. Never destroyed: request threads may ask until the
// process ends.
template <const TaskStartLimiter::Rate& rate>
TaskStartLimiter& serviceLimiter() {
    // Each rate object gives its own instantiation and so its own static, initialized once even
    // when several threads arrive together.
    static TaskStartLimiter* limiter = new TaskStartLimiter(rate);
    return *limiter;
}

}  // namespace

TaskStartLimiter::TaskStartLimiter(const Rate& rate)
    : _rate(rate), _budgets(kFullCreditMs, PeerBudgets::Tell::oncePerWindow, kReportMilliseconds) {}

// Must be above 0 for both kinds of peer, since admit() divides by it.
int64_t TaskStartLimiter::perMinute(const RequestPeer& peer) const {
    return peer.isPrivileged() ? _rate.privilegedPerMinute : _rate.userPerMinute;
}

TaskStartLimiter& TaskStartLimiter::getInstance() {
    return serviceLimiter<kTaskStartRate>();
}

TaskStartLimiter& TaskStartLimiter::updateChecks() {
    return serviceLimiter<kUpdateCheckRate>();
}

TaskStartLimiter& TaskStartLimiter::analyticsSessions() {
    return serviceLimiter<kAnalyticsSessionRate>();
}

TaskStartLimiter& TaskStartLimiter::analyticsEvents() {
    return serviceLimiter<kAnalyticsEventRate>();
}

std::string TaskStartLimiter::refusedLine(const RequestPeer& peer, uint64_t refused) const {
    const std::string who = peer.isKnown() ? "uid " + std::to_string(peer.getUid())
                                           : std::string("peers without credentials");
    // The plural is made by adding "s", so a rate's name has to be a noun that allows it: 1 gives
    // "1 update check", 3 gives "3 update checks".
    return std::to_string(refused) + " " + _rate.start + (refused == 1 ? "" : "s") + " by " + who +
           " refused: over its bound of " + std::to_string(perMinute(peer)) + " a minute";
}

bool TaskStartLimiter::admit(const RequestPeer& peer, LoggingComponent* log) {
    // An ordinary user's task start costs 60000 / 30 = 2000 ms, a privileged one 60000 / 240 = 250
    // ms. A full budget thus covers 30 starts at once, then one more every 2 seconds. The division
    // drops fractions, and a rate above 60000 would make starts free.
    const PeerBudgets::Outcome outcome = _budgets.spend(peer, kFullCreditMs / perMinute(peer));
    // Written outside the budgets' lock: the logger is other code.
    if (outcome.refused > 0 && log != nullptr) {
        log->log(kLogWarning, refusedLine(peer, outcome.refused));
    }
    return outcome.admitted;
}

}  // namespace ZT
