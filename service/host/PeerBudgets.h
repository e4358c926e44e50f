#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "foundation/Mutex.h"

namespace ZT {

class RequestPeer;

// The per-user budgets behind the limiters of what local users may do (task starts, log lines):
// each user has credit in milliseconds that refills one for one on the task clock's monotonic
// time, up to a full budget, and an admitted act spends its cost. Peers without credentials share
// one budget. Refused acts are counted per user and handed back to be told, either with the
// user's next admitted act or at most once per window (the first at once). Beyond
// kMaxTrackedPeers users, the full budgets with nothing left to tell are forgotten first: they
// behave as a budget not yet made.
class PeerBudgets {
  public:
    static constexpr size_t kMaxTrackedPeers = 1024;

    // When a user's refusals are handed back.
    enum class Tell {
        withNextAdmitted,  // with the user's next admitted act
        oncePerWindow,     // with the first act, admitted or not, a window after the last told
    };

    struct Outcome {
        bool admitted = false;
        uint64_t refused = 0;  // the refusals to tell now, counted since the last told; 0: none
    };

    PeerBudgets(int64_t fullCreditMs, Tell tell, int64_t windowMs = 0)
        : _fullCreditMs(fullCreditMs), _tell(tell), _windowMs(windowMs) {}

    // Spends costMs from the peer's budget when it holds that much, else counts a refusal.
    Outcome spend(const RequestPeer& peer, int64_t costMs);

    // How many users have a budget now.
    size_t trackedPeers() const;

  private:
    struct Budget {
        int64_t creditMs = 0;
        int64_t updatedMs = 0;
        uint64_t refused = 0;  // since the last told
        int64_t toldMs = 0;
    };
    // The key of a peer's budget: its uid, or one key for peers without credentials.
    static int64_t keyOf(const RequestPeer& peer);
    void forgetFullBudgets(int64_t now);

    const int64_t _fullCreditMs;
    const Tell _tell;
    const int64_t _windowMs;
    mutable Mutex _mutex;
    std::map<int64_t, Budget> _budgets;
};

}  // namespace ZT
