#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "foundation/json/Serializable.h"
#include "messaging/RemoteEventDispatcher.h"
#include "sorrel/api/SxApiPart.h"
#include "sorrel/api/SxEndpoint.h"

namespace ZT {
class FeatureFlags;
class FeatureFlagsResource;
class ServerRequest;
namespace Locale {
class LocaleResource;
class Strings;
}  // namespace Locale
}  // namespace ZT

namespace SX_2_3 {

class SxApiMap;
class SxApiMessage;
class SxClientState;
class SxFpsDisplay;
class SxNotifier;
class SxRouter;

// The native end of one view's bridge API: the transport endpoint "<view id>_local", the root
// "sx_api" of the resource tree that answers the page, and the sender of every native message to
// the page. Each message of consumer "sx_api" becomes a request dispatched down the tree; the
// answer goes into the URL-scheme writer parked under the message's "mwId", or back as a message
// to the requester's response path. A resource that throws is answered with 500 and the error's
// text.
//
// Built-in children: "notifier", "router", "clientState", "fpsDisplay", "featureFlags", "locale"
// and the leaves "init_state" (GET), "ready" (POST) and "handler_map" (GET). The root also keeps
// which components of the page announced themselves ready since the last load, and asks the
// page whether the window may close.
//
// Nothing the root sends carries a secret of its own: the replies, the initial state, the map and
// the events hold only what their owners put in.
class SxApiRoot : public SxEndpoint, public SxApiPart, public ZT::RemoteEventDispatcher {
  public:
    static constexpr const char* kRootName = "sx_api";
    static constexpr const char* kRootPath = "/sx_api";
    static constexpr const char* kRuntimeVersion = "2.3.0";
    static constexpr const char* kDescription = "Veltro Sorrel API Root";
    static constexpr const char* kNewUrlLoading = "New url loading";
    static constexpr const char* kCanClosePath = "/sx_api/can_close";
    static constexpr const char* kRemoteEventPath = "/sx_api/rpc";
    // How long canClose waits for the page before it lets the window close.
    static constexpr int kCanCloseReplyTimeoutMS = 5000;

    using RootHolder = ZT::ResourceHolder<SxApiRoot>;
    using ComponentPromise = ZT::Promise<std::string>;

    SxApiRoot(const std::string& endpointId, const std::string& remoteId);
    // Revokes the holder and waits for handlers that are using the root.
    ~SxApiRoot() override;

    void onMessageFromTransport(const std::string& fromId, const std::string& toId,
                                const std::string& text) override;

    // Installs the part below the root under its resource name; an empty handle is ignored.
    virtual void installApiExtension(const RefPtr<SxApiPart>& part);
    const char* getResourceName() const override { return kRootName; }
    // {"id", "runtime_version", "sx_debug", "description"}.
    int16_t handleGetRequest(const RefPtr<ZT::ServerRequest>& request) override;
    // Sends "/sx_api/rpc" {"eventName", "payload"}; nothing once the root is gone.
    Dispatch getRemoteDispatcher() override;

    // Sends the message's JSON text to the page's side; an empty handle is ignored.
    using SxEndpoint::sendMessage;
    virtual bool sendMessage(const RefPtr<SxApiMessage>& message);
    // To every other endpoint of the transport.
    virtual bool broadcastMessage(const RefPtr<SxApiMessage>& message);
    // "/sx_api" for the root, "/sx_api/<name>" for an installed child; false otherwise.
    virtual bool getPathForApiPart(const SxApiPart* part, std::string& path);
    // The tag of a request that the root built from a message.
    virtual bool getTagForRequest(const RefPtr<ZT::ServerRequest>& request, std::string& tag);
    virtual void setInitialState(const SerializableJsonObject& state);
    virtual void getInitialState(SerializableJsonObject& state);
    virtual void installLocaleStrings(const std::list<RefPtr<ZT::Locale::Strings>>& strings);
    virtual void installFeatureFlags(const RefPtr<ZT::FeatureFlags>& flags);

    // Whether the page lets the window close, settled on "pool.ui". True at once while the page
    // API has not announced itself; true for an unreadable reply, and when the page stays
    // silent for the reply time-out (its request is then cancelled).
    virtual RefPtr<ZT::Promise<bool>> canClose(const json::Object* context);
    virtual RefPtr<ComponentPromise> onSxApiReady();
    virtual RefPtr<ComponentPromise> onZTClientAppReady();
    // Resolves with the name when the page announces the component; the same promise before
    // and after the announcement, until the next load.
    virtual RefPtr<ComponentPromise> onClientComponentReady(const std::string& name);
    // Rejects pending component promises with "New url loading" and forgets them all.
    virtual void onViewLoadStarted();
    virtual RefPtr<SxApiMap> getHandlerMap();

    SxNotifier* getNotifier() const { return _notifier; }
    SxRouter* getRouter() const { return _router; }
    SxClientState* getClientState() const { return _clientState; }
    SxFpsDisplay* getFpsDisplay() const { return _fpsDisplay; }

    const std::string& getRemoteId() const { return _remoteId; }
    const RefPtr<RootHolder>& getRootHolder() const { return _rootHolder; }
    // Tests shorten the wait of canClose.
    void setCanCloseReplyTimeout(int milliseconds) { _canCloseReplyTimeoutMS = milliseconds; }

  private:
    void addBuiltInParts();
    // The view's frame-rate overlay; defined in view/, the layer above the API.
    void addFpsDisplay();
    void addLeaves();

    std::string _remoteId;
    ZT::Mutex _stateMutex;  // guards the component promises and the initial state
    std::map<std::string, RefPtr<ComponentPromise>> _componentPromises;
    SerializableJsonObject _initialState;
    // Children of the root node, which holds the references.
    SxNotifier* _notifier;
    SxRouter* _router;
    SxClientState* _clientState;
    SxFpsDisplay* _fpsDisplay;
    ZT::FeatureFlagsResource* _featureFlags;
    ZT::Locale::LocaleResource* _locale;
    RefPtr<RootHolder> _rootHolder;
    int _canCloseReplyTimeoutMS;
};

}  // namespace SX_2_3
