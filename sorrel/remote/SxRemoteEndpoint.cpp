/*
 * Joins the local transport to the renderer over a channel. onMessageFromTransport packs outgoing
 * messages into relay actions, and onChannelMessage unpacks incoming ones and sends them through
 * the transport. The two share _remoteIds, the senders heard from the renderer, which keeps a
 * message from being sent back where it came from.
 */
#include "sorrel/remote/SxRemoteEndpoint.h"

#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "sorrel/api/SxTransport.h"

namespace SX_2_3 {

SxRemoteEndpoint::SxRemoteEndpoint(const std::string& id, const RefPtr<SxChannel>& channel,
                                   bool isMessageRelay)
    : SxEndpoint(id), _channel(channel), _isMessageRelay(isMessageRelay) {
    if (_channel) {
        _channelHandlerId = _channel->addHandler(
            [this](const SxChannel::Msg& message) { return onChannelMessage(message); });
    }
}

SxRemoteEndpoint::~SxRemoteEndpoint() {
    if (_channel && _channelHandlerId != 0) {
        _channel->removeHandler(_channelHandlerId);
    }
}

void SxRemoteEndpoint::setIsMessageRelay(bool isMessageRelay) {
    _isMessageRelay = isMessageRelay;
}

// The ids are ignored: the relay flag alone decides, for every pair.
bool SxRemoteEndpoint::canRelayMessageFromTransport(const std::string&, const std::string&) {
    return _isMessageRelay;
}

void SxRemoteEndpoint::onMessageFromTransport(const std::string& fromId, const std::string& toId,
                                              const std::string& text) {
    {
        ZT::ScopedLock lock(_mutex);
        if (_remoteIds.count(fromId) != 0) {
            return;  // came from the renderer: never echoed back
        }
    }
    if (!_channel) {
        return;
    }
    SxChannel::Msg message(kRelayAction);
    message.string("from", fromId).string("to", toId).string("msg", text);
    _channel->send(message);
}

bool SxRemoteEndpoint::onChannelMessage(const SxChannel::Msg& message) {
    if (message.getAction() != kRelayAction) {
        return false;
    }
    std::string to;
    std::string from;
    std::string text;
    if (!GetJsonType<json::String, std::string>("to", to, message) ||
        !GetJsonType<json::String, std::string>("from", from, message) ||
        !GetJsonType<json::String, std::string>("msg", text, message)) {
        return true;
    }
    RefPtr<TransportHolder> holder = getTransportHolder();
    if (holder.isNull()) {
        return true;
    }
    // Held until the method returns, so the same lease serves the endpoint check and the send.
    RefPtr<TransportHolder::ResourceWrapper> transport = holder->getResource();
    if (transport->get() == nullptr) {
        return true;
    }
    // The renderer speaks only as itself or its own endpoints, never as one of ours.
    if (from != getId() && transport->get()->hasEndPoint(from)) {
        return true;
    }
    {
        // The sender is recorded before sendMessage, since the transport may pass the message on
        // to onMessageFromTransport, which must already find the id to stop the echo. The lock
        // ends first, so no transport code runs under it. Ids are not removed again while this
        // endpoint lives.
        ZT::ScopedLock lock(_mutex);
        _remoteIds.insert(from);
    }
    transport->get()->sendMessage(from, to, text);
    return true;
}

}  // namespace SX_2_3
