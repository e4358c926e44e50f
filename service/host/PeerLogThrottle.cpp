/*
 * Expresses log lines as the time credit that the budgets keep, so a line costs the milliseconds
 * it takes to refill. The admission check comes before any writing, and the count of dropped lines
 * goes out ahead of the new text, where the gap in the log is.
 */
#include "service/host/PeerLogThrottle.h"

#include "foundation/LoggingComponent.h"
#include "service/host/RequestPeer.h"

namespace ZT {

PeerLogThrottle::PeerLogThrottle()
    : _budgets(kBurstLines * kRefillMilliseconds, PeerBudgets::Tell::withNextAdmitted) {}

PeerLogThrottle& PeerLogThrottle::getInstance() {
    // Never destroyed: request threads may log until the process ends.
    static PeerLogThrottle* throttle = new PeerLogThrottle();
    return *throttle;
}

std::string PeerLogThrottle::droppedLine(const RequestPeer& peer, uint64_t dropped) {
    const std::string who = peer.isKnown() ? "uid " + std::to_string(peer.getUid())
                                           : std::string("a peer without credentials");
    return std::to_string(dropped) + (dropped == 1 ? " line" : " lines") + " caused by " + who +
           " dropped";
}

bool PeerLogThrottle::admit(const RequestPeer& peer, uint64_t& dropped) {
    dropped = 0;
    if (peer.isPrivileged()) {
        return true;
    }
    const PeerBudgets::Outcome outcome = _budgets.spend(peer, kRefillMilliseconds);
    dropped = outcome.refused;
    return outcome.admitted;
}

void PeerLogThrottle::log(LoggingComponent* component, int level, const RequestPeer& peer,
                          const std::string& text) {
    if (component == nullptr) {
        return;
    }
    uint64_t dropped = 0;
    if (!admit(peer, dropped)) {
        return;
    }
    // The count line is not charged, so one admitted call may write two lines.
    if (dropped > 0) {
        component->log(level, droppedLine(peer, dropped));
    }
    component->log(level, text);
}

}  // namespace ZT
