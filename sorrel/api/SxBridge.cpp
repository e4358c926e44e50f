/*
 * Carries a page's request onto the transport as a message, with the writer for its answer parked
 * in the transport's pool. The writer goes in before the send because the id the pool gives it has
 * to travel inside the message's JSON.
 */
#include "sorrel/api/SxBridge.h"

#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRequest.h"
#include "sorrel/api/SxTransport.h"

namespace SX_2_3 {

SxBridge::SxBridge(const std::string& id) : SxBridgeBase(id) {}

SxBridge::~SxBridge() = default;

bool SxBridge::submitApiRequest(const RefPtr<SxApiRequest>& request) {
    if (request.isNull()) {
        return false;
    }
    RefPtr<SxApiMessage> message = request->toSxApiMessage();
    RefPtr<TransportHolder> holder = getTransportHolder();
    if (message.isNull() || holder.isNull()) {
        return false;
    }
    int32_t writerId = SxMessageWriterPool::kNoWriter;
    {
        // This block ends before sendMessage, so the method no longer holds the transport's
        // wrapper while the message is sent.
        RefPtr<TransportHolder::ResourceWrapper> transport = holder->getResource();
        if (transport->get() == nullptr) {
            return false;
        }
        writerId = transport->get()->writerPool.installWriter(request->getMessageWriter());
    }
    message->setMessageWriterId(writerId);
    if (sendMessage(request->getTargetId(), message->toJson())) {
        return true;
    }
    // Nobody took the message: the writer must not wait in the pool for ever.
    RefPtr<TransportHolder::ResourceWrapper> transport = holder->getResource();
    if (transport->get() != nullptr) {
        transport->get()->writerPool.getWriter(writerId, false);
    }
    return false;
}

}  // namespace SX_2_3
