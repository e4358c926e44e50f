#pragma once

// What the peers of one DomainSocketServer hold: open connections and buffered body bytes, per
// user and in total, and the connections themselves so that stop can close them. Internal to
// the server.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "messaging/DomainSocketServer.h"

namespace ZT {

class DSConnection;

// Admits a connection or a buffer only while its user stays within the server's limits. Any of
// the server's threads admits, and connections give back from whichever thread releases them
// last, hence the lock.
class DSPeerLedger {
  public:
    enum Verdict { kAdmitted, kUserCapReached, kTotalCapReached };

    // `maxConnections` is the total cap in force, which may be below the one in `limits`.
    DSPeerLedger(const DomainSocketServer::Limits& limits, size_t maxConnections);

    const DomainSocketServer::Limits& limits() const { return _limits; }
    size_t maxConnections() const { return _maxConnections; }

    Verdict openConnection(uint32_t uid, bool privileged);
    void closeConnection(uint32_t uid);
    Verdict chargeBytes(uint32_t uid, bool privileged, size_t bytes);
    void releaseBytes(uint32_t uid, size_t bytes);

    size_t connections() const;
    size_t bufferedBytes() const;

    // The admitted connections that are still alive, in no order.
    void track(const std::shared_ptr<DSConnection>& connection);
    void untrack(const DSConnection* connection);
    std::vector<std::shared_ptr<DSConnection>> tracked() const;

  private:
    struct Usage {
        size_t connections = 0;
        size_t bytes = 0;
    };
    Usage usageOf(uint32_t uid) const;
    // Drops the user's entry once it holds nothing, so the table stays as small as the peers.
    void forgetIfUnused(std::unordered_map<uint32_t, Usage>::iterator entry);

    const DomainSocketServer::Limits _limits;
    const size_t _maxConnections;
    mutable std::mutex _mutex;
    std::unordered_map<uint32_t, Usage> _byUid;
    size_t _connections = 0;
    size_t _bytes = 0;
    std::unordered_map<const DSConnection*, std::weak_ptr<DSConnection>> _tracked;
};

}  // namespace ZT
