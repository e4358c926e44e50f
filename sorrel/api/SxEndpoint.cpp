/*
 * Links an endpoint to the transport it is registered with, and keeps its handler target and
 * message queue. The add and remove callbacks set and clear the transport's holder under the
 * mutex. A send copies that holder under the mutex, then works on the copy, so the mutex is free
 * while the transport runs.
 */
#include "sorrel/api/SxEndpoint.h"

#include "sorrel/api/SxEndpointMessageQueue.h"
#include "sorrel/api/SxTransport.h"

namespace SX_2_3 {

SxEndpoint::SxEndpoint(const std::string& id)
    : _mutex(true),
      _transport(nullptr),
      _id(id),
      _handlerPool(kDefaultHandlerPool),
      _queueMessages(false) {}

SxEndpoint::~SxEndpoint() = default;

RefPtr<SxEndpoint::TransportHolder> SxEndpoint::getTransportHolder() {
    ZT::ScopedLock lock(_mutex);
    return _transportHolder;
}

bool SxEndpoint::sendMessage(const std::string& toId, const std::string& text) {
    return sendMessage(toId, text, SxTextForm::eUnread);
}

bool SxEndpoint::sendMessage(const std::string& toId, const std::string& text, SxTextForm form) {
    RefPtr<TransportHolder> holder = getTransportHolder();
    if (holder.isNull()) {
        return false;
    }
    // The wrapper stays in a local until the send returns, because it is what keeps the transport
    // usable. It can wrap null, so the pointer is tested before use.
    RefPtr<TransportHolder::ResourceWrapper> transport = holder->getResource();
    return transport->get() != nullptr && transport->get()->sendMessage(_id, toId, text, form);
}

void SxEndpoint::getHandlerTarget(std::string& pool, std::string& strand) {
    ZT::ScopedLock lock(_mutex);
    pool = _handlerPool;
    strand = _handlerStrand;
}

void SxEndpoint::setHandlerTarget(const std::string& pool, const std::string& strand) {
    ZT::ScopedLock lock(_mutex);
    _handlerPool = pool;
    _handlerStrand = strand;
}

RefPtr<SxEndpointMessageQueue> SxEndpoint::getMessageQueue() {
    ZT::ScopedLock lock(_mutex);
    // Tested and filled under the mutex, so concurrent first calls share one queue. The queue
    // refers back to this endpoint by plain reference and must not be processed after it is gone.
    if (_queue.isNull()) {
        _queue = RefPtr<SxEndpointMessageQueue>(new SxEndpointMessageQueue(*this));
    }
    return _queue;
}

void SxEndpoint::_onAddedToTransport(SxTransport* transport) {
    ZT::ScopedLock lock(_mutex);
    _transport = transport;
    _transportHolder = transport != nullptr ? transport->getSelfHolder() : RefPtr<TransportHolder>();
}

void SxEndpoint::_onRemovedFromTransport(SxTransport* transport) {
    ZT::ScopedLock lock(_mutex);
    // A late removal by a former transport is ignored: added to A, then to B, then removed from A
    // leaves B registered.
    if (_transport == transport) {
        _transport = nullptr;
        _transportHolder.reset();
    }
}

}  // namespace SX_2_3
