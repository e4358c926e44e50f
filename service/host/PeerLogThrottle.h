#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/host/PeerBudgets.h"

namespace ZT {

class LoggingComponent;
class RequestPeer;

// Keeps the log lines that one local user's requests cause from flooding the service's log: each
// user has a budget of kBurstLines that refills by one line every kRefillMilliseconds (on the task
// clock's monotonic time). A line over budget is dropped and counted; the next line that user gets
// through is preceded by one count line. Privileged peers (root, the service's user) are not
// limited; peers without credentials share one budget.
class PeerLogThrottle {
  public:
    static constexpr int64_t kBurstLines = 20;
    static constexpr int64_t kRefillMilliseconds = 1000;
    // Beyond this many users with a budget, the full budgets are forgotten first.
    static constexpr size_t kMaxTrackedPeers = PeerBudgets::kMaxTrackedPeers;

    PeerLogThrottle();

    // The service's throttle.
    static PeerLogThrottle& getInstance();

    // Whether the peer may write a line now. When lines of the peer were dropped since its last
    // admitted line, `dropped` is their number (the caller writes the count line), else 0.
    bool admit(const RequestPeer& peer, uint64_t& dropped);
    // Writes the line through the component when admitted, preceded by the count line when
    // earlier lines were dropped. A null component writes nothing and spends nothing.
    void log(LoggingComponent* component, int level, const RequestPeer& peer,
             const std::string& text);

    // "12 lines caused by uid 1000 dropped" (or "by a peer without credentials").
    static std::string droppedLine(const RequestPeer& peer, uint64_t dropped);

  private:
    // kRefillMilliseconds per line, up to the burst.
    PeerBudgets _budgets;
};

}  // namespace ZT
