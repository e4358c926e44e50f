#include "service/host/PeerLogThrottle.h"

#include <algorithm>

#include "foundation/LoggingComponent.h"
#include "foundation/TaskClock.h"
#include "service/host/RequestPeer.h"

namespace ZT {

namespace {

constexpr int64_t kFullCreditMs =
    PeerLogThrottle::kBurstLines * PeerLogThrottle::kRefillMilliseconds;
constexpr int64_t kUnknownPeerKey = -1;

}  // namespace

PeerLogThrottle& PeerLogThrottle::getInstance() {
    // Never destroyed: request threads may log until the process ends.
    static PeerLogThrottle* throttle = new PeerLogThrottle();
    return *throttle;
}

int64_t PeerLogThrottle::keyOf(const RequestPeer& peer) {
    return peer.isKnown() ? static_cast<int64_t>(peer.getUid()) : kUnknownPeerKey;
}

std::string PeerLogThrottle::droppedLine(const RequestPeer& peer, uint64_t dropped) {
    const std::string who = peer.isKnown() ? "uid " + std::to_string(peer.getUid())
                                           : std::string("a peer without credentials");
    return std::to_string(dropped) + (dropped == 1 ? " line" : " lines") + " caused by " + who +
           " dropped";
}

void PeerLogThrottle::forgetFullBudgets(int64_t now) {
    for (auto it = _budgets.begin(); it != _budgets.end();) {
        const Budget& budget = it->second;
        const bool full =
            budget.dropped == 0 && budget.creditMs + (now - budget.updatedMs) >= kFullCreditMs;
        it = full ? _budgets.erase(it) : std::next(it);
    }
}

bool PeerLogThrottle::admit(const RequestPeer& peer, uint64_t& dropped) {
    dropped = 0;
    if (peer.isPrivileged()) {
        return true;
    }
    const int64_t now = TaskClock::current()->monotonicMilliseconds();
    ScopedLock lock(_mutex);
    const int64_t key = keyOf(peer);
    auto found = _budgets.find(key);
    if (found == _budgets.end()) {
        if (_budgets.size() >= kMaxTrackedPeers) {
            forgetFullBudgets(now);
        }
        Budget fresh;
        fresh.creditMs = kFullCreditMs;
        fresh.updatedMs = now;
        found = _budgets.emplace(key, fresh).first;
    }
    Budget& budget = found->second;
    budget.creditMs =
        std::min(kFullCreditMs, budget.creditMs + std::max<int64_t>(0, now - budget.updatedMs));
    budget.updatedMs = now;
    if (budget.creditMs < kRefillMilliseconds) {
        ++budget.dropped;
        return false;
    }
    budget.creditMs -= kRefillMilliseconds;
    dropped = budget.dropped;
    budget.dropped = 0;
    return true;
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
    if (dropped > 0) {
        component->log(level, droppedLine(peer, dropped));
    }
    component->log(level, text);
}

}  // namespace ZT
