#pragma once

#include "foundation/RefPtr.h"
#include "sorrel/remote/SxChannel.h"

namespace ZT {
template <class T>
class ResourceHolder;
}  // namespace ZT

namespace SX_2_3 {

class SxInteractionListener;

// The renderer's end of remote input: "uiEvt" messages are replayed, in order, to the
// interaction listener on the main-thread pool. Other messages are left to later handlers.
class SxRemoteInteractionServer {
  public:
    explicit SxRemoteInteractionServer(const RefPtr<SxChannel>& channel);
    // Waits for a replay in progress; later ones find the server gone.
    virtual ~SxRemoteInteractionServer();
    SxRemoteInteractionServer(const SxRemoteInteractionServer&) = delete;
    SxRemoteInteractionServer& operator=(const SxRemoteInteractionServer&) = delete;

    virtual bool onChannelMessage(const SxChannel::Msg& message);
    // Main thread: the replay jobs read it there.
    virtual void setInteractionListener(SxInteractionListener* listener);

  private:
    void replay(const SxChannel::Msg& message);

    RefPtr<SxChannel> _channel;
    int _channelHandlerId = 0;
    SxInteractionListener* _listener = nullptr;
    RefPtr<ZT::ResourceHolder<SxRemoteInteractionServer>> _selfHolder;
};

}  // namespace SX_2_3
