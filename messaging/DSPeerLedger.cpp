/*
 * Counts connections and buffered bytes per user and in total under one mutex, and refuses what
 * would pass a cap. openConnection and chargeBytes test the total before the user's share and
 * change the counts only on admission, so only an admitted call may be paired with closeConnection
 * or releaseBytes. A separate table of weak pointers lists live connections without keeping them
 * alive.
 */
#include "messaging/DSPeerLedger.h"

#include <algorithm>

namespace ZT {

namespace {

// Room left below `cap` for an ordinary peer, which may not take the privileged reserve.
size_t capFor(bool privileged, size_t cap, size_t reserve) {
    // A cap of 100 with a reserve of 10 gives 90; a reserve above the cap gives 0 instead of
    // wrapping round.
    return privileged ? cap : cap - std::min(cap, reserve);
}

}  // namespace

DSPeerLedger::DSPeerLedger(const DomainSocketServer::Limits& limits, size_t maxConnections)
    : _limits(limits), _maxConnections(maxConnections) {}

DSPeerLedger::Verdict DSPeerLedger::openConnection(uint32_t uid, bool privileged) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_connections >= capFor(privileged, _maxConnections, _limits.privilegedConnectionReserve)) {
        return kTotalCapReached;
    }
    // Privileged peers skip this cap but are still counted below, because closeConnection needs
    // their entry.
    if (!privileged && usageOf(uid).connections >= _limits.maxConnectionsPerUid) {
        return kUserCapReached;
    }
    ++_byUid[uid].connections;
    ++_connections;
    return kAdmitted;
}

void DSPeerLedger::closeConnection(uint32_t uid) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto entry = _byUid.find(uid);
    // An unmatched close is ignored, since decrementing zero would wrap the unsigned counts.
    if (entry == _byUid.end() || entry->second.connections == 0) {
        return;
    }
    --entry->second.connections;
    --_connections;
    forgetIfUnused(entry);
}

DSPeerLedger::Verdict DSPeerLedger::chargeBytes(uint32_t uid, bool privileged, size_t bytes) {
    std::lock_guard<std::mutex> lock(_mutex);
    const size_t totalCap =
        capFor(privileged, _limits.maxBufferedBytes, _limits.privilegedBufferedReserve);
    // Subtracting avoids an overflowing sum: with a cap of 100 and 30 bytes asked, more than 70
    // held refuses. The first test keeps the subtraction from wrapping.
    if (bytes > totalCap || _bytes > totalCap - bytes) {
        return kTotalCapReached;
    }
    if (!privileged && (bytes > _limits.maxBufferedBytesPerUid ||
                        usageOf(uid).bytes > _limits.maxBufferedBytesPerUid - bytes)) {
        return kUserCapReached;
    }
    _byUid[uid].bytes += bytes;
    _bytes += bytes;
    return kAdmitted;
}

void DSPeerLedger::releaseBytes(uint32_t uid, size_t bytes) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto entry = _byUid.find(uid);
    if (entry == _byUid.end()) {
        return;
    }
    // Both counts drop by the same clamped amount, so the total stays the sum over users.
    const size_t released = std::min(bytes, entry->second.bytes);
    entry->second.bytes -= released;
    _bytes -= released;
    forgetIfUnused(entry);
}

size_t DSPeerLedger::connections() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _connections;
}

size_t DSPeerLedger::bufferedBytes() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _bytes;
}

void DSPeerLedger::track(const std::shared_ptr<DSConnection>& connection) {
    std::lock_guard<std::mutex> lock(_mutex);
    _tracked[connection.get()] = connection;
}

void DSPeerLedger::untrack(const DSConnection* connection) {
    std::lock_guard<std::mutex> lock(_mutex);
    _tracked.erase(connection);
}

std::vector<std::shared_ptr<DSConnection>> DSPeerLedger::tracked() const {
    std::vector<std::shared_ptr<DSConnection>> alive;
    std::lock_guard<std::mutex> lock(_mutex);
    alive.reserve(_tracked.size());
    for (const auto& entry : _tracked) {
        // Empty for a connection whose destructor is waiting for the lock.
        if (auto connection = entry.second.lock()) {
            alive.push_back(std::move(connection));
        }
    }
    return alive;
}

DSPeerLedger::Usage DSPeerLedger::usageOf(uint32_t uid) const {
    const auto entry = _byUid.find(uid);
    // Looks up without inserting, so a refused peer leaves no entry behind.
    return entry == _byUid.end() ? Usage() : entry->second;
}

void DSPeerLedger::forgetIfUnused(std::unordered_map<uint32_t, Usage>::iterator entry) {
    // Erasing invalidates the iterator, so callers do this last.
    if (entry->second.connections == 0 && entry->second.bytes == 0) {
        _byUid.erase(entry);
    }
}

}  // namespace ZT
