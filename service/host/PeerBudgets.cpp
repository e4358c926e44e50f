/*
 * Tops up a peer's credit from the time since its last act, then charges the new act, all under
 * one lock so that two threads cannot spend the same credit. No timer runs: stored credit changes
 * only when its peer spends, and the sweep for full budgets works out the refill without storing
 * it.
 */
#include "service/host/PeerBudgets.h"

#include <algorithm>

#include "foundation/TaskClock.h"
#include "service/host/RequestPeer.h"

namespace ZT {

namespace {

constexpr int64_t kUnknownPeerKey = -1;

}  // namespace

int64_t PeerBudgets::keyOf(const RequestPeer& peer) {
    return peer.isKnown() ? static_cast<int64_t>(peer.getUid()) : kUnknownPeerKey;
}

size_t PeerBudgets::trackedPeers() const {
    ScopedLock lock(_mutex);
    return _budgets.size();
}

void PeerBudgets::forgetFullBudgets(int64_t now) {
    for (auto it = _budgets.begin(); it != _budgets.end();) {
        const Budget& budget = it->second;
        // With a full credit of 20000, a budget left at 5000 counts as full 15000 ms later. Untold
        // refusals keep the entry, since erasing it would lose their count.
        const bool full =
            budget.refused == 0 && budget.creditMs + (now - budget.updatedMs) >= _fullCreditMs;
        it = full ? _budgets.erase(it) : std::next(it);
    }
}

PeerBudgets::Outcome PeerBudgets::spend(const RequestPeer& peer, int64_t costMs) {
    const int64_t now = TaskClock::current()->monotonicMilliseconds();
    const int64_t key = keyOf(peer);
    Outcome outcome;
    ScopedLock lock(_mutex);
    auto found = _budgets.find(key);
    if (found == _budgets.end()) {
        // When no budget is full the map still grows past the limit, so a new peer is not turned
        // away.
        if (_budgets.size() >= kMaxTrackedPeers) {
            forgetFullBudgets(now);
        }
        Budget fresh;
        fresh.creditMs = _fullCreditMs;
        fresh.updatedMs = now;
        fresh.toldMs = now - _windowMs;  // the first refusal is told at once
        found = _budgets.emplace(key, fresh).first;
    }
    Budget& budget = found->second;
    // The clock is read before the lock is taken, so another thread may have stored a later time;
    // a negative gap then counts as zero.
    budget.creditMs =
        std::min(_fullCreditMs, budget.creditMs + std::max<int64_t>(0, now - budget.updatedMs));
    budget.updatedMs = now;
    outcome.admitted = budget.creditMs >= costMs;
    if (outcome.admitted) {
        budget.creditMs -= costMs;
    } else {
        ++budget.refused;
    }
    const bool tellNow =
        _tell == Tell::withNextAdmitted ? outcome.admitted : now - budget.toldMs >= _windowMs;
    if (budget.refused > 0 && tellNow) {
        outcome.refused = budget.refused;
        budget.refused = 0;
        budget.toldMs = now;
    }
    return outcome;
}

}  // namespace ZT
