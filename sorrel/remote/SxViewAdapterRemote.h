#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/view/SxViewAdapter.h"

namespace ZT {
class SurfaceLink;
template <class T>
class ResourceHolder;
}  // namespace ZT

namespace SX_2_3 {

class SxClientConnection;
class SxFastLane;
class SxHost;
class SxRemoteEndpoint;
class SxRemoteInteractionClient;
class SxRemotePaintClient;

// The adapter of a view whose page a separate renderer process loads and paints. It has the
// renderer create a host for the view, runs the host's channel and surface link, and wires the
// paint and input clients, a relaying endpoint and a client fast lane to them; whatever else the
// view asks becomes a channel message. Replies the renderer owes ("cookiesCleared",
// "currentUrl") settle shared promises, which fail on a drop, at destruction or after
// kRemoteReplyTimeoutMs. Built only through SxAdapterFactories::OffscreenRemote.
class SxViewAdapterRemote : public SxViewAdapter {
  public:
    static constexpr const char* kAdapterId = "remote";
    static constexpr int kAttemptPauseMs = 200;
    static constexpr int64_t kRemoteReplyTimeoutMs = 10000;
    static constexpr const char* kConnectionLost = "Connection to the renderer lost";
    static constexpr const char* kAdapterGone = "View adapter destroyed";
    static constexpr const char* kNoAnswer = "The renderer did not answer";
    static constexpr const char* kNotConnected = "Not connected to a renderer";

    // Blocks while it connects: up to connectRetries + 1 attempts, kAttemptPauseMs apart.
    explicit SxViewAdapterRemote(const SxView::Config& config);
    ~SxViewAdapterRemote() override;

    const char* getAdapterId() const override { return kAdapterId; }
    // 0 while connecting and once connected; 2 when no attempt succeeded or the link dropped.
    int getViewStatus() override { return _status.load(); }
    void setPaintListener(SxPaintListener* listener) override;
    void setPopupListener(SxPopupListener* listener) override;
    void setAffordanceListener(SxAffordanceListener* listener) override;
    void setConsoleListener(SxConsoleListener* listener) override;
    SxInteractionListener* getInteractionListener() override;
    SxDisplayListener* getDisplayListener() override;
    void setSxTransport(const RefPtr<SxTransport>& transport) override;
    void onSxApiInstalled(const std::string& rootId) override;
    void loadUrl(const std::string& url) override;
    RefPtr<ZT::Promise<ZT::Url>> getCurrentUrl() override;
    void showDevTools() override;
    RefPtr<ZT::Promise<int>> clearCookies(const std::string& domain,
                                          const std::string& name) override;
    void setAutoServeContent(bool autoServe) override;
    void setPathToContent(const std::string& path) override;
    void setContentSubpathRedirect(const std::string& subPath, const std::string& target,
                                   eContentRedirectType type) override;
    void setInjectJsBridgeInLocalContent(bool inject) override;
    bool supportsSxApi() const override { return true; }
    bool rendersOffscreen() const override { return true; }
    bool rendersDirectly() const override { return false; }

    const RefPtr<SxHost>& getHost() const { return _host; }
    // For requests made afterwards; tests shorten it.
    void setReplyTimeoutMs(int64_t timeoutMs) { _replyTimeoutMs = timeoutMs; }

  protected:
    void _initialize(const SxView::Config& config);
    bool _initializeInner(const SxView::Config& config);
    SxChannel::Config _createChannelConfig();
    // On the channel's receive thread.
    bool _onChannelMessage(const SxChannel::Msg& message);
    void _send(const Serializable& message);
    void _onConnectionFailed();

  private:
    using Holder = ZT::ResourceHolder<SxViewAdapterRemote>;

    // Takes back what a failed attempt made, so that the next one starts clean.
    void releaseAttempt(bool hostRegistered);
    void connectSurfaceLink();
    void rejectPending(const std::string& reason);
    void scheduleReplyTimeout(bool forCookies);

    RefPtr<SxClientConnection> _clientConnection;
    RefPtr<SxHost> _host;
    RefPtr<SxChannel> _channel;
    std::unique_ptr<SxRemotePaintClient> _paintClient;
    std::unique_ptr<SxRemoteInteractionClient> _interactionClient;
    RefPtr<SxRemoteEndpoint> _remoteEndpoint;
    RefPtr<ZT::SurfaceLink> _surfaceLink;
    ZT::Mutex _mutex{true};  // guards the two pending promises
    RefPtr<ZT::Promise<int>> _pendingClearCookies;
    RefPtr<ZT::Promise<ZT::Url>> _pendingUrl;
    int _channelHandlerId = 0;
    int _dropHandlerId = 0;
    std::atomic<int> _status{0};
    std::atomic<int64_t> _replyTimeoutMs{kRemoteReplyTimeoutMs};
    RefPtr<Holder> _holder;
};

}  // namespace SX_2_3
