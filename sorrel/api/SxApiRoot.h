#pragma once

#include <string>

#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "sorrel/api/SxApiPart.h"
#include "sorrel/api/SxEndpoint.h"

namespace SX_2_3 {

class SxApiMessage;

// The native end of one view's bridge API: the transport endpoint "<view id>_local", the root
// "sx_api" of the resource tree that answers the page, and the sender of every native message to
// the page. Each message of consumer "sx_api" becomes a request dispatched down the tree; the
// answer goes into the URL-scheme writer parked under the message's "mwId", or back as a message
// to the requester's response path.
class SxApiRoot : public SxEndpoint, public SxApiPart {
  public:
    static constexpr const char* kRootName = "sx_api";
    static constexpr const char* kRootPath = "/sx_api";

    using RootHolder = ZT::ResourceHolder<SxApiRoot>;

    SxApiRoot(const std::string& endpointId, const std::string& remoteId);
    // Revokes the holder and waits for handlers that are using the root.
    ~SxApiRoot() override;

    void onMessageFromTransport(const std::string& fromId, const std::string& toId,
                                const std::string& text) override;

    const char* getResourceName() const override { return kRootName; }
    // Sends the message's JSON text to the page's side; an empty handle is ignored.
    using SxEndpoint::sendMessage;
    virtual bool sendMessage(const RefPtr<SxApiMessage>& message);
    // "/sx_api" for the root, "/sx_api/<name>" for an installed child; false otherwise.
    virtual bool getPathForApiPart(const SxApiPart* part, std::string& path);

    const std::string& getRemoteId() const { return _remoteId; }
    const RefPtr<RootHolder>& getRootHolder() const { return _rootHolder; }

  private:
    std::string _remoteId;
    RefPtr<RootHolder> _rootHolder;
};

}  // namespace SX_2_3
