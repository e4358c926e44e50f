#pragma once

#include <cstdint>
#include <string>

#include "service/analytics/AnalyticsControllerBase.h"

namespace ZT {

// The service's process-wide analytics controller: session starts, the users' opt-out state and
// the event filter on top of the base's store and upload work.
class AnalyticsController : public AnalyticsControllerBase {
  public:
    // A user's analytics choices, worked out per session's user.
    struct OptOutState {
        int32_t optedOut = 0;  // 1: no analytics may be recorded
        std::string machineUser;
        int32_t commOptedOut = 1;  // 0 only with the communication consent and analytics allowed
    };

    // The session-start event of a new session: product, machine and pseudonymous user facts.
    // "user.unhashedquillonid" (the user id in clear) only when commOptedOut is 0.
    static Plenora::QvoAnalyticsEvent toQvAnalyticsEvent(const AnalyticsSessionDetails& details,
                                                         const std::string& sessionId,
                                                         int32_t commOptedOut, int32_t optedOut);
};

}  // namespace ZT
