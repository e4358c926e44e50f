#pragma once

#include <atomic>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "sorrel/api/SxTextForm.h"

namespace SX_2_3 {

class SxEndpointMessageQueue;
class SxTransport;

// A party of a view's message transport, known by a string id. The transport delivers each
// message on the endpoint's handler target ("pool.ui" by default), or holds it in the
// endpoint's queue while queueing is on.
class SxEndpoint {
  public:
    static constexpr const char* kDefaultHandlerPool = "pool.ui";

    explicit SxEndpoint(const std::string& id);
    virtual ~SxEndpoint();
    SxEndpoint(const SxEndpoint&) = delete;
    SxEndpoint& operator=(const SxEndpoint&) = delete;

    const std::string& getId() const { return _id; }

    virtual bool isRemote() const { return false; }
    virtual bool handlesSxId(const std::string& id) const { return id == _id; }
    // Sends from this endpoint's id; false when it is not registered with a transport.
    virtual bool sendMessage(const std::string& toId, const std::string& text);
    // The same, with what the sender knows of the text.
    bool sendMessage(const std::string& toId, const std::string& text, SxTextForm form);
    virtual void onMessageFromTransport(const std::string& fromId, const std::string& toId,
                                        const std::string& text) = 0;
    // A message with what its sender knows of it; an endpoint that cannot use that reads it.
    virtual void onMessageTextFromTransport(const std::string& fromId, const std::string& toId,
                                            const std::string& text, SxTextForm) {
        onMessageFromTransport(fromId, toId, text);
    }
    // Whether this endpoint forwards messages for an id that nobody else has.
    virtual bool canRelayMessageFromTransport(const std::string& fromId, const std::string& toId) {
        return false;
    }
    virtual void getHandlerTarget(std::string& pool, std::string& strand);
    virtual void setHandlerTarget(const std::string& pool, const std::string& strand);
    virtual void setShouldQueueHandlerMessages(bool queue) { _queueMessages = queue; }
    virtual bool shouldQueueHandlerMessages() { return _queueMessages; }
    // Made on first use, bound to this endpoint.
    virtual RefPtr<SxEndpointMessageQueue> getMessageQueue();
    virtual void _onAddedToTransport(SxTransport* transport);
    virtual void _onRemovedFromTransport(SxTransport* transport);

  protected:
    using TransportHolder = ZT::ResourceHolder<SxTransport>;
    // The holder of the transport this endpoint is registered with, or an empty handle.
    RefPtr<TransportHolder> getTransportHolder();

  private:

    ZT::Mutex _mutex;  // guards the fields below but the id and the flag
    SxTransport* _transport;
    // Sends reach the transport only through its holder, so a transport being destroyed waits
    // for a send in progress instead of being used after it is gone.
    RefPtr<TransportHolder> _transportHolder;
    const std::string _id;
    std::string _handlerPool;
    std::string _handlerStrand;
    std::atomic<bool> _queueMessages;
    RefPtr<SxEndpointMessageQueue> _queue;
};

}  // namespace SX_2_3
