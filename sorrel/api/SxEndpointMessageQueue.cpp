/*
 * Buffers messages for one endpoint in a locked list and hands them over in batches through
 * onMessageFromTransport. A queued message keeps its ids and text but no text form.
 */
#include "sorrel/api/SxEndpointMessageQueue.h"

#include "sorrel/api/SxEndpoint.h"

namespace SX_2_3 {

SxEndpointMessageQueue::SxEndpointMessageQueue(SxEndpoint& endpoint)
    : _mutex(true), _endpoint(endpoint) {}

SxEndpointMessageQueue::~SxEndpointMessageQueue() = default;

void SxEndpointMessageQueue::queueMessageFromTransport(const std::string& fromId,
                                                       const std::string& toId,
                                                       const std::string& text) {
    ZT::ScopedLock lock(_mutex);
    _messages.push_back(Msg{fromId, toId, text});
}

void SxEndpointMessageQueue::processQueue() {
    std::list<Msg> messages;
    {
        ZT::ScopedLock lock(_mutex);
        // Swapping empties the shared list in one step, so the lock is not held while handlers run
        // and two concurrent calls never deliver the same message twice.
        messages.swap(_messages);
    }
    for (const Msg& message : messages) {
        _endpoint.onMessageFromTransport(message.fromId, message.toId, message.text);
    }
}

size_t SxEndpointMessageQueue::size() {
    ZT::ScopedLock lock(_mutex);
    return _messages.size();
}

}  // namespace SX_2_3
