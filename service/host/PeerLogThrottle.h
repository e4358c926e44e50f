#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/Mutex.h"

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
    // Beyond this many users with a budget, the fullest budgets are forgotten first.
    static constexpr size_t kMaxTrackedPeers = 1024;

    // The service's throttle.
    static PeerLogThrottle& getInstance();

    // Whether the peer may write a line now. When lines of the peer were dropped since its last
    // admitted line, `dropped` is their number (the caller writes the count line), else 0.
    bool admit(const RequestPeer& peer, uint64_t& dropped);
    // Writes the line through the component when admitted, preceded by the count line when
    // earlier lines were dropped. A null component writes nothing and spends nothing.
    void log(LoggingComponent* component, int level, const RequestPeer& peer,
             const std::string& text);

    // "12 lines caused by uid 1000 were dropped" (or "by a peer without credentials").
    static std::string droppedLine(const RequestPeer& peer, uint64_t dropped);

  private:
    struct Budget {
        int64_t creditMs = 0;  // kRefillMilliseconds per line, up to the burst
        int64_t updatedMs = 0;
        uint64_t dropped = 0;
    };
    // The key of a peer's budget: its uid, or one key for peers without credentials.
    static int64_t keyOf(const RequestPeer& peer);
    void forgetFullBudgets(int64_t now);

    Mutex _mutex;
    std::map<int64_t, Budget> _budgets;
};

}  // namespace ZT
