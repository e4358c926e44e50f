#pragma once

#include <set>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "sorrel/api/SxEndpoint.h"
#include "sorrel/remote/SxChannel.h"

namespace SX_2_3 {

// Stands for the renderer's side of the bridge in this process's transport. Messages for ids
// nobody here has leave over the channel as {"a":"sxTp","from","to","msg"}; "sxTp" from the
// renderer is handed to the local transport as coming from the renderer's endpoint. The
// renderer may not speak as an endpoint of this process: such a message is dropped.
class SxRemoteEndpoint : public SxEndpoint {
  public:
    static constexpr const char* kRelayAction = "sxTp";

    SxRemoteEndpoint(const std::string& id, const RefPtr<SxChannel>& channel, bool isMessageRelay);
    ~SxRemoteEndpoint() override;

    bool isRemote() const override { return true; }
    void onMessageFromTransport(const std::string& fromId, const std::string& toId,
                                const std::string& text) override;
    bool canRelayMessageFromTransport(const std::string& fromId, const std::string& toId) override;
    virtual void setIsMessageRelay(bool isMessageRelay);
    // On the channel's receive thread; true for every "sxTp", delivered or not.
    virtual bool onChannelMessage(const SxChannel::Msg& message);

  private:
    RefPtr<SxChannel> _channel;
    int _channelHandlerId = 0;
    bool _isMessageRelay;
    ZT::Mutex _mutex{true};            // guards _remoteIds
    std::set<std::string> _remoteIds;  // senders seen in "sxTp" from the renderer
};

}  // namespace SX_2_3
