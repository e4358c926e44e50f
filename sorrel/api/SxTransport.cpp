/*
 * Routes texts between endpoints registered by id, and keeps the fast lane they share. sendMessage
 * expands a broadcast into single sends; _sendMessage finds the receiver, or a relay for it, and
 * picks the endpoint's own queue, a direct call or a job. Jobs return through _deliver, which
 * looks the receiver up again, and direct calls and jobs both end in _deliverTo. The map has one
 * lock and each record another: sending releases the map's before it calls an endpoint, while the
 * record's is held during delivery and removal.
 */
#include "sorrel/api/SxTransport.h"

#include <stdexcept>
#include <vector>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "sorrel/api/SxEndpoint.h"
#include "sorrel/api/SxEndpointMessageQueue.h"
#include "sorrel/api/SxFastLane.h"

namespace SX_2_3 {

SxTransport::EndpointInfo::EndpointInfo(const RefPtr<SxEndpoint>& endpointIn)
    : endpoint(endpointIn), removed(false), mutex(true) {}

SxTransport::EndpointInfo::~EndpointInfo() = default;

SxTransport::SxTransport()
    : _selfHolder(new ZT::ResourceHolder<SxTransport>(this)), _mutex(true), _closing(false) {}

SxTransport::~SxTransport() {
    std::vector<RefPtr<SxEndpoint>> endpoints;
    {
        ZT::ScopedLock lock(_mutex);
        // Set before the teardown: from here addEndPoint ignores newcomers, so the list copied
        // below is complete, and new sends give up.
        _closing = true;
        for (const auto& entry : _endpoints) {
            endpoints.push_back(entry.second->endpoint);
        }
    }
    // Walks the copy because removeEndPoint erases from the map, which would invalidate a loop
    // over it.
    for (const auto& endpoint : endpoints) {
        removeEndPoint(endpoint);
    }
    // Waits until no delivery or send holds the transport any more.
    _selfHolder->remove();
}

void SxTransport::addEndPoint(const RefPtr<SxEndpoint>& endpoint) {
    if (endpoint.isNull()) {
        return;
    }
    ZT::ScopedLock lock(_mutex);
    if (_closing) {
        return;
    }
    const std::string& id = endpoint->getId();
    // The first registration stays in place; adding its id again throws, even for the same
    // endpoint object.
    if (_endpoints.count(id) != 0) {
        throw std::logic_error("Attempt to register duplicate endpoint " + id);
    }
    // Entered before the callback, so the endpoint can already be found when it learns of its
    // transport. The callback runs with the map's lock held.
    _endpoints[id] = RefPtr<EndpointInfo>(new EndpointInfo(endpoint));
    endpoint->_onAddedToTransport(this);
}

void SxTransport::removeEndPoint(const RefPtr<SxEndpoint>& endpoint) {
    if (endpoint.isNull()) {
        return;
    }
    RefPtr<EndpointInfo> record;
    {
        ZT::ScopedLock lock(_mutex);
        auto it = _endpoints.find(endpoint->getId());
        if (it == _endpoints.end()) {
            return;
        }
        // This handle keeps the record alive once the map lets go. The record's lock is taken
        // after the map's is released, since a delivery holding the former may itself send and
        // need the latter.
        record = it->second;
        _endpoints.erase(it);
    }
    // Waits for a delivery in progress to this endpoint.
    ZT::ScopedLock lock(record->mutex);
    // Senders that fetched the record before the erase still hold it; the flag turns their later
    // _deliverTo into a no-op.
    record->removed = true;
    record->endpoint->_onRemovedFromTransport(this);
}

bool SxTransport::sendMessage(const std::string& fromId, const std::string& toId,
                              const std::string& text, SxTextForm form) {
    if (toId != kBroadcastId) {
        return _sendMessage(fromId, toId, text, form, false);
    }
    // Ids are gathered first so that no endpoint is called under the map's lock. With "a", "b" and
    // "c" registered and "b" sending, the list is "a", "c".
    std::vector<std::string> ids;
    {
        ZT::ScopedLock lock(_mutex);
        for (const auto& entry : _endpoints) {
            if (entry.first != fromId) {
                ids.push_back(entry.first);
            }
        }
    }
    for (const auto& id : ids) {
        _sendMessage(fromId, id, text, form, true);
    }
    // A broadcast reports true even when nobody else is registered or a single send failed.
    return true;
}

bool SxTransport::_sendMessage(const std::string& fromId, const std::string& toId,
                               const std::string& text, SxTextForm form, bool broadcast) {
    RefPtr<EndpointInfo> target;
    {
        ZT::ScopedLock lock(_mutex);
        if (_closing) {
            return false;
        }
        auto it = _endpoints.find(toId);
        if (it != _endpoints.end()) {
            target = it->second;
        }
    }
    if (target.isNull()) {
        // Relays are asked only when no endpoint has the id itself, so a direct registration takes
        // precedence.
        target = _lookupRelayEndpoint(fromId, toId);
        if (target.isNull()) {
            return false;
        }
    }
    // Never destroyed: messages may still be sent while the process exits.
    static const auto* const kBroadcast = new std::string(kBroadcastId);
    // Receivers of a broadcast see the broadcast id as the addressee, not their own.
    const std::string& deliveredTo = broadcast ? *kBroadcast : toId;
    const RefPtr<SxEndpoint>& endpoint = target->endpoint;
    // Comes before any thread check, so a queueing endpoint is never called directly here; true
    // then means queued, not handled.
    if (endpoint->shouldQueueHandlerMessages()) {
        endpoint->getMessageQueue()->queueMessageFromTransport(fromId, deliveredTo, text);
        return true;
    }
    std::string pool;
    std::string strand;
    endpoint->getHandlerTarget(pool, strand);
    if (_shouldSendInline(pool, strand)) {
        // To the record just found: looking it up again by its id took the map's lock a second
        // time for every inline message. Its removal is still seen under its own lock.
        _deliverTo(*target, fromId, deliveredTo, text, form);
        return true;
    }
    // For a relayed message this is the relay's id: if "r" relays for "x", the job looks up "r"
    // and gives it a text still addressed to "x".
    const std::string targetId = endpoint->getId();
    RefPtr<ZT::ResourceHolder<SxTransport>> holder = _selfHolder;
    // The captures are copies because the job may run after this call's references are gone. It
    // holds the holder instead of the transport, so a job that runs too late does nothing and
    // still reports success.
    RefPtr<ZT::Job> job = ZT::makeLambdaJob([holder, targetId, fromId,
                                             deliveredTo = std::string(deliveredTo), text, form]() {
        RefPtr<ZT::ResourceHolder<SxTransport>::ResourceWrapper> transport = holder->getResource();
        if (transport->get() != nullptr) {
            transport->get()->_deliver(targetId, fromId, deliveredTo, text, form);
        }
        return ZT::eJobSuccess;
    });
    ZT::JobManager::getInstance().submitJob(job, pool.empty() ? ZT::kDefaultPoolName : pool,
                                            strand.empty() ? ZT::kNoStrandName : strand, 0);
    return true;
}

void SxTransport::_deliver(const std::string& targetId, const std::string& fromId,
                           const std::string& toId, const std::string& text, SxTextForm form) {
    RefPtr<EndpointInfo> record;
    {
        ZT::ScopedLock lock(_mutex);
        if (_closing) {
            return;
        }
        // A fresh lookup means that an endpoint removed since the send gets nothing, and one
        // registered since under the same id gets the message.
        auto it = _endpoints.find(targetId);
        if (it == _endpoints.end()) {
            return;
        }
        record = it->second;
    }
    _deliverTo(*record, fromId, toId, text, form);
}

void SxTransport::_deliverTo(EndpointInfo& record, const std::string& fromId,
                             const std::string& toId, const std::string& text, SxTextForm form) {
    ZT::ScopedLock lock(record.mutex);
    // Checked under the lock that removal takes, so no delivery starts here once the endpoint has
    // been told of its removal.
    if (record.removed) {
        return;
    }
    try {
        record.endpoint->onMessageTextFromTransport(fromId, toId, text, form);
    } catch (...) {
        // An endpoint's failure stays with the endpoint.
    }
}

// Relays do not count: an id that can be reached only through one gives false.
bool SxTransport::hasEndPoint(const std::string& id) {
    return !_lookupEndpoint(id).isNull();
}

RefPtr<SxTransport::EndpointInfo> SxTransport::_lookupEndpoint(const std::string& id) {
    ZT::ScopedLock lock(_mutex);
    auto it = _endpoints.find(id);
    return it != _endpoints.end() ? it->second : RefPtr<EndpointInfo>();
}

RefPtr<SxTransport::EndpointInfo> SxTransport::_lookupRelayEndpoint(const std::string& fromId,
                                                                    const std::string& toId) {
    std::map<std::string, RefPtr<EndpointInfo>> endpoints;
    {
        ZT::ScopedLock lock(_mutex);
        // The copy lets the relay checks run without the map's lock. It is walked in id order, so
        // if "a" and "b" could both relay, "a" is chosen.
        endpoints = _endpoints;
    }
    for (const auto& entry : endpoints) {
        const RefPtr<EndpointInfo>& record = entry.second;
        {
            ZT::ScopedLock lock(record->mutex);
            // Only skips endpoints already gone; one removed after this lock is released is caught
            // by the same test in _deliverTo.
            if (record->removed) {
                continue;
            }
        }
        try {
            if (record->endpoint->canRelayMessageFromTransport(fromId, toId)) {
                return record;
            }
        } catch (...) {
            // A relay check that throws counts as no.
        }
    }
    return RefPtr<EndpointInfo>();
}

bool SxTransport::_shouldSendInline(const std::string& pool, const std::string& strand) {
    ZT::JobManager& jobs = ZT::JobManager::getInstance();
    // For the UI pool the thread alone decides, and the strand is ignored.
    if (pool == ZT::JobManager::kUIPool) {
        return jobs.isCallerOnUIThread();
    }
    // Both names are needed: an endpoint with a pool but no strand gets a job even when the caller
    // is on that pool.
    if (!pool.empty() && !strand.empty()) {
        return jobs.isCallerOnPoolAndStrand(pool, strand);
    }
    return false;
}

void SxTransport::installFastLane(const RefPtr<SxFastLane>& lane) {
    if (lane.isNull()) {
        return;
    }
    ZT::ScopedLock lock(_mutex);
    // A lane stays once installed: a second call throws, even with the same lane, and leaves the
    // first in place.
    if (!_fastLane.isNull()) {
        throw std::runtime_error("Attempt to register additional fastlane");
    }
    _fastLane = lane;
}

RefPtr<SxFastLane> SxTransport::getFastLane() {
    ZT::ScopedLock lock(_mutex);
    return _fastLane;
}

bool SxTransport::isFastLaneInstalled() {
    ZT::ScopedLock lock(_mutex);
    return !_fastLane.isNull();
}

}  // namespace SX_2_3
