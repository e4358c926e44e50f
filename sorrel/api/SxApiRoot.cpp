/*
 * Serves the page's API requests through a tree of handlers and sends messages the other way. Text
 * from the transport becomes a message, then a request dispatched in the tree; the answer leaves
 * through a parked or a new writer, and a nonzero status becomes an error answer. Callbacks that
 * can outlive the root keep only its holder and ask it for the root each time, so they must cope
 * with finding none. Readiness is one promise per component name, resolved by the "ready" leaf and
 * rejected when a new page loads; canClose depends on it.
 */
#include "sorrel/api/SxApiRoot.h"

#include "foundation/Url.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/FeatureFlagsResource.h"
#include "messaging/LocaleResource.h"
#include "sorrel/api/SxApiMap.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxClientState.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxNotifier.h"
#include "sorrel/api/SxResponseHandler.h"
#include "sorrel/api/SxResponseWriter.h"
#include "sorrel/api/SxRouter.h"
#include "sorrel/api/SxServerRequest.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/api/SxUIThread.h"

namespace SX_2_3 {

namespace {

ZT::_zt_server_request_methods actionForMethod(const std::string& method) {
    if (method == "GET") {
        return ZT::eServerRequestGet;
    }
    if (method == "PUT") {
        return ZT::eServerRequestUpdate;
    }
    if (method == "DELETE") {
        return ZT::eServerRequestDelete;
    }
    // Comparison is case-sensitive, and everything else, an empty method included, counts as POST.
    return ZT::eServerRequestPost;
}

// "/sx_api/router" is dispatched as "/router"; "/sx_api" itself stays as it is.
std::string treePath(const std::string& path) {
    const std::string root = SxApiRoot::kRootPath;
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0) {
        return path.substr(root.size());
    }
    return path;
}

// A failed request is answered with its status; when a resource threw, with the error's text
// too. The answer leaves when the writer closes.
void failRequest(ZT::MessageWriter& writer, int16_t status, const std::string& text) {
    if (!text.empty()) {
        // A parked writer can be of another kind; one without setErrorText gets the text as a
        // plain body.
        if (auto* bridgeWriter = dynamic_cast<SxResponseWriter*>(&writer)) {
            bridgeWriter->setErrorText(text);
        } else {
            writer.setMimeType("text/plain");
            writer.addToMessage(text);
        }
    }
    writer.setError(status);
}

// The page's answer to "can_close": only a JSON false keeps the window open.
bool canCloseFromReply(const std::string& reply) {
    json::Object object;
    try {
        json::Reader::Read(object, reply);
    } catch (...) {
        return true;
    }
    // GetJsonType changes `value` only for a boolean, so {} and {"canClose": 0} both leave it
    // true.
    bool value = true;
    GetJsonType<json::Boolean>("canClose", value, object);
    return value;
}

// Settles on the UI thread; at once when the job manager takes no more work.
void resolveOnUIThread(const RefPtr<ZT::Promise<bool>>& promise, bool value) {
    if (!PostToUIThread([promise, value]() { promise->resolve(value); })) {
        promise->resolve(value);
    }
}

}  // namespace

SxApiRoot::SxApiRoot(const std::string& endpointId, const std::string& remoteId)
    : SxEndpoint(endpointId),
      _remoteId(remoteId),
      _notifier(nullptr),
      _router(nullptr),
      _clientState(nullptr),
      _fpsDisplay(nullptr),
      _featureFlags(nullptr),
      _locale(nullptr),
      _rootHolder(new RootHolder(this)),
      _canCloseReplyTimeoutMS(kCanCloseReplyTimeoutMS) {
    // The root is a part as well and needs itself as root to find its own path when it sends.
    setApiRoot(this);
    addBuiltInParts();
    addLeaves();
}

SxApiRoot::~SxApiRoot() {
    // From here on leaves, dispatchers and timers that still keep the holder find no root and give
    // up.
    _rootHolder->remove();
}

void SxApiRoot::addBuiltInParts() {
    RefPtr<SxNotifier> notifier(new SxNotifier());
    RefPtr<SxRouter> router(new SxRouter());
    RefPtr<SxClientState> clientState(new SxClientState());
    _notifier = notifier.get();
    _router = router.get();
    _clientState = clientState.get();
    for (const RefPtr<SxApiPart>& part :
         {RefPtr<SxApiPart>(notifier), RefPtr<SxApiPart>(router), RefPtr<SxApiPart>(clientState)}) {
        // Set before the part joins the tree, so no request can reach a part that has no root yet.
        part->setApiRoot(this);
        addHandler(part);
    }
    addFpsDisplay();
    RefPtr<ZT::FeatureFlagsResource> featureFlags(new ZT::FeatureFlagsResource());
    RefPtr<ZT::Locale::LocaleResource> locale(new ZT::Locale::LocaleResource());
    _featureFlags = featureFlags.get();
    _locale = locale.get();
    addHandler(featureFlags);
    addHandler(locale);
}

void SxApiRoot::addLeaves() {
    // The leaves reach the root only through its holder, never keeping it alive.
    RefPtr<RootHolder> holder = _rootHolder;
    using Leaf = ZT::BasicServerHandlerPart;
    RefPtr<Leaf> initState(new Leaf("init_state"));
    initState->setGetHandler([holder](const RefPtr<ZT::ServerRequest>& request) -> int16_t {
        RefPtr<RootHolder::ResourceWrapper> root = holder->getResource();
        if (root->get() == nullptr) {
            return 404;
        }
        SerializableJsonObject state;
        root->get()->getInitialState(state);
        // Answers from a copy, so the state lock is not held while the answer is written. The 0
        // below reports success; another value would be sent as an error status.
        request->respond(state);
        return 0;
    });
    RefPtr<Leaf> ready(new Leaf("ready"));
    ready->setPostHandler([holder](const RefPtr<ZT::ServerRequest>& request) -> int16_t {
        json::Object content;
        std::string component;
        // A missing, empty or non-string component resolves nothing. "sx_api" settles the promise
        // of onSxApiReady, which canClose tests.
        if (request->getJsonContent(content) &&
            GetJsonType<json::String>("component", component, content) && !component.empty()) {
            RefPtr<RootHolder::ResourceWrapper> root = holder->getResource();
            if (root->get() != nullptr) {
                root->get()->onClientComponentReady(component)->resolve(component);
            }
        }
        // The page sends this one way, untagged: no answer reaches it whatever the status.
        return 404;
    });
    RefPtr<Leaf> handlerMap(new Leaf("handler_map"));
    handlerMap->setGetHandler([holder](const RefPtr<ZT::ServerRequest>& request) -> int16_t {
        RefPtr<RootHolder::ResourceWrapper> root = holder->getResource();
        if (root->get() == nullptr) {
            return 404;
        }
        // Built anew for each request, so extensions installed later are listed too.
        request->respond(*root->get()->getHandlerMap());
        return 0;
    });
    addHandler(initState);
    addHandler(ready);
    addHandler(handlerMap);
}

void SxApiRoot::onMessageFromTransport(const std::string& fromId, const std::string&,
                                       const std::string& text) {
    RefPtr<TransportHolder> transportHolder = getTransportHolder();
    RefPtr<SxFastLane> lane;
    RefPtr<ZT::MessageWriter> parked;
    SxApiMessage message;
    // Text that cannot be read as a message gets no answer.
    if (!message.initWithJson(text)) {
        return;
    }
    {
        RefPtr<TransportHolder::ResourceWrapper> transport =
            transportHolder.isNull() ? RefPtr<TransportHolder::ResourceWrapper>()
                                     : transportHolder->getResource();
        if (!transport.isNull() && transport->get() != nullptr) {
            lane = transport->get()->getFastLane();
            // A message for another consumer must not ask the pool for a writer.
            if (message.getConsumer() == kRootName) {
                parked = transport->get()->writerPool.getWriter(message.getMessageWriterId(), false);
            }
        }
    }
    std::string content;
    if (message.hasFastLaneData()) {
        // Taken out whether or not the message is served, so that nothing stays in the lane.
        message.getStringFromFastLane(lane, content, true);
    }
    if (message.getConsumer() != kRootName) {
        return;
    }
    RefPtr<ZT::MessageWriter> writer = parked;
    // A writer found under the message's id is reused; otherwise a new one is aimed at the sender,
    // with the answer path and tag from the message.
    if (writer.isNull()) {
        RefPtr<SxResponseHandler> handler(new SxResponseHandler(
            _rootHolder, fromId, message.getResponsePath(), message.getTag()));
        writer = RefPtr<ZT::MessageWriter>(new SxResponseWriter(handler, lane));
    }
    // Declared outside the try, so its failure text is still at hand below; it stays null if
    // construction itself threw.
    RefPtr<ZT::ServerRequest> request;
    int16_t status = 0;
    try {
        // With a lane entry `data` is ignored, even when the lane yielded nothing. Otherwise the
        // data is turned back into JSON text, so a string keeps its quotes.
        if (!message.hasFastLaneData()) {
            content = json::Writer::ToString(message.getData());
        }
        request = RefPtr<ZT::ServerRequest>(
            new SxServerRequest(actionForMethod(message.getMethod()), content, message.getTag()));
        request->setUrl(ZT::Url::CreateFromResourcePath(treePath(message.getPath())));
        request->setMessageWriter(writer);
        // The tree catches what its nodes throw and notes the text on the request.
        status = handleRequest(request);
    } catch (...) {
        // The request could not be built (an unreadable path): answered, not dropped.
        status = ZT::ServerResourceHandlerBase::statusForCurrentException();
    }
    // Covers both a status returned by the tree and one made from an exception; 0 leaves the
    // answer to the handler.
    if (status != 0) {
        failRequest(*writer, status, request.isNull() ? std::string() : request->getFailureText());
    }
}

void SxApiRoot::installApiExtension(const RefPtr<SxApiPart>& part) {
    if (part.isNull()) {
        return;
    }
    part->setApiRoot(this);
    addHandler(part);
}

int16_t SxApiRoot::handleGetRequest(const RefPtr<ZT::ServerRequest>& request) {
    _JSON_BUILDER reply;
    reply.string("id", kRootName)
        .string("runtime_version", kRuntimeVersion)
        .boolean("sx_debug", false)
        .string("description", kDescription);
    request->getMessageWriter()->addToMessage(reply);
    return 0;
}

ZT::RemoteEventDispatcher::Dispatch SxApiRoot::getRemoteDispatcher() {
    RefPtr<RootHolder> holder = _rootHolder;
    // The function may be kept longer than the root; afterwards events are dropped silently.
    return [holder](const std::string& event, const Serializable& payload) {
        RefPtr<RootHolder::ResourceWrapper> root = holder->getResource();
        if (root->get() == nullptr) {
            return;
        }
        json::Object data;
        data["eventName"] = json::String(event);
        json::Object payloadObject;
        // A payload that cannot write itself is left out, but the event still goes, with just its
        // name.
        if (payload.populateJsonObject(payloadObject)) {
            data["payload"] = payloadObject;
        }
        RefPtr<SxApiMessage> message(new SxApiMessage("POST"));
        message->setPath(kRemoteEventPath);
        message->setDataElement(data);
        root->get()->sendMessage(message);
    };
}

bool SxApiRoot::sendMessage(const RefPtr<SxApiMessage>& message) {
    if (message.isNull()) {
        return false;
    }
    // The form must describe exactly the text sent with it, so the message may not change between
    // these two calls.
    return SxEndpoint::sendMessage(_remoteId, message->writeJson(), message->textForm());
}

bool SxApiRoot::broadcastMessage(const RefPtr<SxApiMessage>& message) {
    if (message.isNull()) {
        return false;
    }
    return SxEndpoint::sendMessage(SxTransport::kBroadcastId, message->writeJson(),
                                   message->textForm());
}

bool SxApiRoot::getPathForApiPart(const SxApiPart* part, std::string& path) {
    if (part == nullptr) {
        return false;
    }
    if (part == static_cast<const SxApiPart*>(this)) {
        path = kRootPath;
        return true;
    }
    // Guards `_children`. A caller must not hold a lock that a handler may want while a dispatch
    // holds this one.
    ZT::ScopedLock lock(ZT::ServerResourceHandlerBase::_mutex);
    for (const auto& child : _children) {
        // Matched by identity and among direct children only: a part stored as "router" gives
        // "/sx_api/router", which treePath shortens again to "/router"; a part deeper down is not
        // found.
        if (child.second.get() == static_cast<const ZT::ServerResourceHandlerBase*>(part)) {
            path = std::string(kRootPath) + "/" + child.first;
            return true;
        }
    }
    return false;
}

bool SxApiRoot::getTagForRequest(const RefPtr<ZT::ServerRequest>& request, std::string& tag) {
    const auto* bridgeRequest = dynamic_cast<const SxServerRequest*>(request.get());
    // `tag` is left untouched for requests that are not bridge requests.
    if (bridgeRequest == nullptr) {
        return false;
    }
    tag = bridgeRequest->getTag();
    return true;
}

void SxApiRoot::setInitialState(const SerializableJsonObject& state) {
    ZT::ScopedLock lock(_stateMutex);
    _initialState = state;
}

void SxApiRoot::getInitialState(SerializableJsonObject& state) {
    // Copied out under the lock that also guards the component promises.
    ZT::ScopedLock lock(_stateMutex);
    state = _initialState;
}

void SxApiRoot::installLocaleStrings(const std::list<RefPtr<ZT::Locale::Strings>>& strings) {
    _locale->setStrings(strings);
}

void SxApiRoot::installFeatureFlags(const RefPtr<ZT::FeatureFlags>& flags) {
    _featureFlags->setFlags(flags);
}

RefPtr<ZT::Promise<bool>> SxApiRoot::canClose(const json::Object* context) {
    if (!onSxApiReady()->resolved()) {
        // No page API since the last load: nobody to ask.
        return ZT::Promise<bool>::Resolved(true);
    }
    RefPtr<ZT::Promise<bool>> result = ZT::Promise<bool>::Create();
    RefPtr<SxApiMessage> message(new SxApiMessage("POST"));
    message->setPath(kCanClosePath);
    message->setDataElement(context != nullptr ? *context : json::Object());
    // The result is settled by the reply, by the timer, or further down when no timer can be set.
    const std::string token = _router->makeRequest(message, [result](const std::string& reply) {
        resolveOnUIThread(result, canCloseFromReply(reply));
    });
    // A page that never answers must not keep the program open.
    RefPtr<RootHolder> holder = _rootHolder;
    const bool timed = PostToUIThread(
        [holder, token, result]() {
            // The reply came first, so there is nothing left to withdraw or settle.
            if (!result->pending()) {
                return;
            }
            RefPtr<RootHolder::ResourceWrapper> root = holder->getResource();
            if (root->get() != nullptr) {
                root->get()->getRouter()->cancelRequest(token);
            }
            result->resolve(true);
        },
        _canCloseReplyTimeoutMS);
    // Without a timer the wait could last forever, so the request is withdrawn and closing is
    // allowed at once.
    if (!timed) {
        _router->cancelRequest(token);
        result->resolve(true);
    }
    return result;
}

RefPtr<SxApiRoot::ComponentPromise> SxApiRoot::onSxApiReady() {
    return onClientComponentReady("sx_api");
}

RefPtr<SxApiRoot::ComponentPromise> SxApiRoot::onZTClientAppReady() {
    return onClientComponentReady("ztclient");
}

RefPtr<SxApiRoot::ComponentPromise> SxApiRoot::onClientComponentReady(const std::string& name) {
    ZT::ScopedLock lock(_stateMutex);
    // The reference into the map is used only under the lock; a name asked for the first time has
    // a null entry, filled here. Asking before or after the component reports therefore gives the
    // same promise, until a new load.
    RefPtr<ComponentPromise>& promise = _componentPromises[name];
    if (promise.isNull()) {
        promise = ComponentPromise::Create();
    }
    return promise;
}

void SxApiRoot::onViewLoadStarted() {
    std::map<std::string, RefPtr<ComponentPromise>> taken;
    {
        ZT::ScopedLock lock(_stateMutex);
        // Emptying the map under the lock and rejecting after it lets callbacks ask for promises
        // again without blocking on `_stateMutex`. They get fresh ones for the coming page, and
        // canClose allows closing until that page reports ready.
        taken.swap(_componentPromises);
    }
    for (auto& entry : taken) {
        entry.second->reject(kNewUrlLoading);
    }
}

RefPtr<SxApiMap> SxApiRoot::getHandlerMap() {
    std::vector<std::string> paths;
    getHandlerPaths(paths);
    RefPtr<SxApiMap> map(new SxApiMap(paths));
    // Replaces the map's default name with the endpoint's id.
    map->setName(getId());
    return map;
}

}  // namespace SX_2_3
