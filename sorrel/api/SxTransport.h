#pragma once

#include <map>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "sorrel/api/SxMessageWriterPool.h"
#include "sorrel/api/SxTextForm.h"

namespace SX_2_3 {

class SxEndpoint;
class SxFastLane;

// The message transport of one hosted view. Endpoints register under string ids; a message goes
// to the endpoint with the addressee's id, or to one that offers to relay for it, or to every
// other endpoint for the id "broadcast". Delivery follows the addressee's handler target: inline
// when the sender already runs there, otherwise as a job. The transport also owns the view's one
// fast lane and the pool of parked writers of URL-scheme requests.
//
// Any thread may send. The map's lock is never held while a message is delivered; each
// endpoint's record lock is, so removeEndPoint waits for a delivery in progress and the endpoint
// receives nothing afterwards. Exceptions from endpoints never reach the sender.
class SxTransport {
  public:
    static constexpr const char* kBroadcastId = "broadcast";

    class EndpointInfo {
      public:
        explicit EndpointInfo(const RefPtr<SxEndpoint>& endpointIn);
        virtual ~EndpointInfo();

        RefPtr<SxEndpoint> endpoint;
        bool removed;     // guarded by mutex
        ZT::Mutex mutex;  // held while a message is delivered and while the endpoint is removed
    };

    SxTransport();
    virtual ~SxTransport();
    SxTransport(const SxTransport&) = delete;
    SxTransport& operator=(const SxTransport&) = delete;

    // Throws std::logic_error "Attempt to register duplicate endpoint <id>" for an id in use; an
    // empty handle, or any call once the transport is closing, is ignored.
    void addEndPoint(const RefPtr<SxEndpoint>& endpoint);
    void removeEndPoint(const RefPtr<SxEndpoint>& endpoint);
    // Whether an endpoint is registered under exactly that id.
    bool hasEndPoint(const std::string& id);
    // False when the transport is closing or nobody takes the message. What the sender knows
    // of the text reaches an endpoint with a delivery, not with a message that waited in its
    // queue.
    bool sendMessage(const std::string& fromId, const std::string& toId, const std::string& text,
                     SxTextForm form = SxTextForm::eUnread);

    // At most one lane per transport: a second throws std::runtime_error.
    void installFastLane(const RefPtr<SxFastLane>& lane);
    RefPtr<SxFastLane> getFastLane();
    bool isFastLaneInstalled();

    const RefPtr<ZT::ResourceHolder<SxTransport>>& getSelfHolder() const { return _selfHolder; }

    SxMessageWriterPool writerPool;

  private:
    bool _sendMessage(const std::string& fromId, const std::string& toId, const std::string& text,
                      SxTextForm form, bool broadcast);
    RefPtr<EndpointInfo> _lookupEndpoint(const std::string& id);
    RefPtr<EndpointInfo> _lookupRelayEndpoint(const std::string& fromId, const std::string& toId);
    static bool _shouldSendInline(const std::string& pool, const std::string& strand);
    void _deliver(const std::string& targetId, const std::string& fromId, const std::string& toId,
                  const std::string& text, SxTextForm form);
    // Holds the record's lock while the endpoint takes the message.
    void _deliverTo(EndpointInfo& record, const std::string& fromId, const std::string& toId,
                    const std::string& text, SxTextForm form);

    RefPtr<ZT::ResourceHolder<SxTransport>> _selfHolder;
    ZT::Mutex _mutex;  // guards the map, the closing flag and the lane
    bool _closing;
    std::map<std::string, RefPtr<EndpointInfo>> _endpoints;
    RefPtr<SxFastLane> _fastLane;
};

}  // namespace SX_2_3
