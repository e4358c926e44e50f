/*
 * Runs the HTTP, WebSocket, domain socket and XPC listeners around one resource tree and pushes
 * events to the web clients. initialize fills the tree and creates the listeners from the settings
 * made before it, start opens them and stop closes them. Requests, including those from inside the
 * process, meet in dispatchClientRequest, which walks the tree and turns a failed result into an
 * error on the reply. Events meet in deliver, which queues them until webClientsConnected flushes
 * the queue. _eventMutex guards that queue, the ready flag, the remote target and the client
 * counter.
 */
#include "service/host/WebAppServer.h"

#include <cstdlib>
#include <sstream>

#include "foundation/Logger.h"
#include "foundation/TaskClock.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServicePaths.h"
#include "service/host/ContentResource.h"
#include "service/host/HttpServer.h"
#include "service/host/ServiceEndpoint.h"
#include "service/host/WebsocketServer.h"

namespace ZT {

namespace {

constexpr const char* kAppServerComponent = "AppSvr";
constexpr int16_t kNotFoundStatus = 404;

// Results that the client may see as they are. Another nonzero result is reported as 404: a 405
// from the tree reaches the client as 404, while the caller of the dispatch still gets 405.
bool resultPassesThrough(int16_t result) {
    return result == 400 || result == 401 || result == 403 || result == 500;
}

void info(LoggingComponent* log, const std::string& text) {
    logTo(log, kLogInfo, text);
}

}  // namespace

}  // namespace ZT

// A request sent from inside the process (handleDirectRequest).
class DirectServerRequest : public ZT::ServerRequest {
  public:
    DirectServerRequest(ZT::_zt_server_request_methods action, const std::string& body)
        : ZT::ServerRequest(action) {
        setContent(body);
    }
};

// Delivers the single reply of a direct request to its target: the error code when one was
// set, else the body. Closing twice, or closing and then destroying, delivers once.
class DirectResponseWriter : public ZT::MessageWriter {
  public:
    using Target = ZT::WebAppServer::DirectResponseTarget;

    explicit DirectResponseWriter(std::shared_ptr<Target> target) : _target(std::move(target)) {}
    // A handler that does not close its writer still produces a reply: the target gets whatever
    // was collected, possibly an empty body, once the last reference goes.
    ~DirectResponseWriter() override { closeMessage(); }

    using ZT::MessageWriter::addToMessage;
    // The last code wins, so the one dispatchClientRequest sets replaces a handler's own, provided
    // the reply has not been sent yet.
    void setError(ZT::EServerError code) override { _error = code; }
    void addToMessage(const std::string& text) override { _body += text; }
    bool isValid() override { return static_cast<bool>(_target); }
    void closeMessage() override {
        if (!_target || _sent) {
            return;
        }
        // Set before the target is called, so that a target which closes the writer again from its
        // callback gets no second reply.
        _sent = true;
        // An error wins over the body: text collected before it is dropped.
        if (_error != 0) {
            _target->onError(_error);
        } else {
            _target->onResponse(_body);
            _body.clear();
        }
    }
    void getChannelAttributes(ZT::ResponderChannelAttribs& attributes) override {
        attributes.encrypted = false;
        attributes.channelKind = "direct";
    }

  private:
    std::shared_ptr<Target> _target;
    int32_t _error = 0;
    bool _sent = false;
    std::string _body;
};

namespace ZT {

WebAppServer::WebAppServer(uint16_t httpPort, uint16_t webSocketPort, bool remoteAccess)
    : _appLog(Logger::getSharedInstance()->getLoggingComponent(kAppServerComponent)),
      _remoteAccess(remoteAccess),
      _httpPort(httpPort),
      _webSocketPort(webSocketPort),
      _eventMutex(true) {}

WebAppServer::~WebAppServer() {
    // In a destructor this runs the stop of this class, not an override, because the derived part
    // is already gone. The listeners are closed and destroyed before the tree is cleared, since
    // they hold a pointer to this object and could otherwise bring in requests.
    stop();
    _webSocketServer.reset();
    _httpServer.reset();
    _domainSocketServer.reset();
    _xpcServer.reset();
    {
        ScopedLock lock(_eventMutex);
        _pendingEvents.clear();
    }
    ScopedLock lock(_mutex);
    _children.clear();
    // The component stays with the logger: other objects of the process may still hold it.
}

int16_t WebAppServer::handleClientRequest(const RefPtr<ServerRequest>& request) {
    return dispatchClientRequest(request);
}

int16_t WebAppServer::handleRequest(const RefPtr<ServerRequest>& request) {
    return dispatchClientRequest(request);
}

int16_t WebAppServer::dispatchClientRequest(const RefPtr<ServerRequest>& request) {
    // Refused before the idle time is touched, so a null request does not count as activity.
    if (request.isNull()) {
        return kNotImplemented;
    }
    // The task clock, so that tests drive the idle time as they drive the periodic tasks.
    trackRequest(TaskClock::current()->nowSeconds());
    // The qualified name is needed: a plain handleRequest would be the override above, which leads
    // straight back here without end.
    const int16_t result = ServerResourceHandlerBase::handleRequest(request);
    if (result != 0) {
        const RefPtr<MessageWriter>& writer = request->getMessageWriter();
        // A request without a writer has nobody to tell; its result still goes back to the caller.
        if (writer) {
            writer->setError(resultPassesThrough(result) ? result : kNotFoundStatus);
        }
    }
    return result;
}

EResult WebAppServer::initialize() {
    info(_appLog, "Initializing application server");
    if (_initialized) {
        return kAlreadyInitialized;
    }
    _initialized = true;
    // The content resource, the content path and the XPC server come from virtual methods, which
    // is why this work is done here: in the constructor the overrides would not be reached yet.
    addHandler(createContentResource());
    addHandler(createWebSocketNumberNode());
    // The web servers: loopback only unless remote access was asked for.
    if (_httpEnabled) {
        _httpServer.reset(new HttpServer(_remoteAccess));
        _httpServer->setPort(_httpPort);
        _httpServer->setDocumentRoot(getHtmlContentPath());
        _httpServer->setServerListener(this);
    }
    if (_webSocketEnabled) {
        _webSocketServer.reset(new WebsocketServer(_remoteAccess));
        _webSocketServer->setPort(_webSocketPort);
        _webSocketServer->setServerListener(this);
    }
    if (_xpcEnabled) {
        // May be null, as it is from this class's own createXPCServer; start and stop then pass
        // over it.
        _xpcServer = createXPCServer(_xpcServiceName);
    }
    if (_domainSocketEnabled) {
        _domainSocketServer.reset(new DomainSocketServer(_domainSocketPath));
        _domainSocketServer->setServerListener(this);
    }
    return 0;
}

EResult WebAppServer::start() {
    if (!_initialized) {
        return kNotInitialized;
    }
    EResult result = 0;
    // From here the port members hold what is really served, not what was asked for. The requested
    // ports were already handed to the servers in initialize, so nothing is lost, and a server
    // that fails to start leaves its placeholder value in place.
    _httpPort = kPortWithoutHttpServer;
    if (_httpServer) {
        if (_httpServer->start()) {
            _httpPort = _httpServer->getPort();
        } else {
            logTo(_appLog, kLogError,
                  "HTTP server cannot listen on port " + std::to_string(_httpServer->getPort()));
            // The remaining listeners are still started; the failure only shows in the returned
            // result.
            result = kWebServerFailed;
        }
    }
    _webSocketPort = 0;
    if (_webSocketServer) {
        if (_webSocketServer->start()) {
            _webSocketPort = _webSocketServer->getPort();
        } else {
            result = kWebServerFailed;
        }
    }
    // Unlike a web server's failure, this one is logged without changing the result;
    // getDomainSocketStartError gives the reason afterwards.
    if (_domainSocketServer && !_domainSocketServer->start()) {
        logTo(_appLog, kLogError, _domainSocketServer->getStartError());
    }
    if (_xpcEnabled) {
        info(_appLog, "XPC Service is enabled");
        if (_xpcServer) {
            _xpcServer->start();
        }
    }
    if (hasWebServers()) {
        info(_appLog, "Application server started on ports http: " + std::to_string(_httpPort) +
                          ", ws: " + std::to_string(_webSocketPort));
    } else {
        info(_appLog, "Application server started w/o web ports");
    }
    return result;
}

// The listeners are stopped but kept, and _initialized stays set, so start may follow again while
// initialize may not. The destructor calls this once more, so each listener's stop has to bear
// being called twice.
EResult WebAppServer::stop() {
    if (!_initialized) {
        return kNotInitialized;
    }
    if (_webSocketServer) {
        _webSocketServer->stop();
    }
    if (_httpServer) {
        _httpServer->stop();
    }
    if (_domainSocketServer) {
        _domainSocketServer->stop();
    }
    // Stopped with the others, so that no request reaches the tree over XPC once the job
    // manager has gone.
    if (_xpcServer) {
        _xpcServer->stop();
    }
    info(_appLog, "Stopping services");
    return 0;
}

void WebAppServer::exitProcess() {
    // Ends the whole process with the usual exit handlers, but objects on the stack are not
    // destroyed. On Linux the parent sees status 255, the low eight bits of -1.
    std::exit(-1);
}

std::string WebAppServer::getDomainSocketStartError() const {
    return _domainSocketServer ? _domainSocketServer->getStartError() : std::string();
}

bool WebAppServer::isDomainSocketListening() const {
    return _domainSocketServer && _domainSocketServer->isListening();
}

// Only records the wish: initialize reads it, so a later call opens no socket.
void WebAppServer::enableDomainSocket(const std::string& path) {
    _domainSocketEnabled = true;
    _domainSocketPath = path;
}

void WebAppServer::setXPCService(const std::string& name) {
    _xpcServiceName = name;
    // An empty name switches XPC off.
    _xpcEnabled = !name.empty();
}

// Has to come before initialize, which copies the ports into the servers. Between initialize and
// start a call changes only the ports that the URLs show, and start overwrites them.
void WebAppServer::setPorts(uint16_t httpPort, uint16_t webSocketPort) {
    _httpPort = httpPort;
    _webSocketPort = webSocketPort;
}

// Changes the flag alone; events already queued stay there until webClientsConnected sends them.
void WebAppServer::setWebClientsReady(bool ready) {
    ScopedLock lock(_eventMutex);
    _webClientsReady = ready;
}

void WebAppServer::getWebUiUrl(std::string& url) const {
    url = "http://localhost:" + std::to_string(_httpPort) + "/content/index.html";
}

void WebAppServer::appendPortQuery(std::string& url) const {
    // "index.html" gets "?http_port=5099&ws_port=0", while "index.html?x=1" gets
    // "&http_port=5099&ws_port=0".
    url += url.find('?') != std::string::npos ? "&" : "?";
    url += "http_port=" + std::to_string(_httpPort) + "&ws_port=" + std::to_string(_webSocketPort);
}

RefPtr<ServerResourceHandlerBase> WebAppServer::createContentResource() {
    return RefPtr<ServerResourceHandlerBase>(new ContentResource(getHtmlContentPath()));
}

std::unique_ptr<ServiceEndpoint> WebAppServer::createXPCServer(const std::string&) {
    return nullptr;
}

RefPtr<ServerResourceHandlerBase> WebAppServer::createWebSocketNumberNode() {
    RefPtr<BasicServerHandlerPart> node(new BasicServerHandlerPart(ServicePaths::kWebSocket));
    // The handler holds a bare pointer to the server, so the node must not be used after the
    // server has gone.
    node->setPostHandler([this](const RefPtr<ServerRequest>& request) -> int16_t {
        int32_t number = 0;
        {
            // The lock gives two clients that ask at once different numbers; it is released before
            // the reply is written.
            ScopedLock lock(_eventMutex);
            number = ++_webSocketClientCounter;
        }
        if (request->getMessageWriter()) {
            request->respond(SerializableJsonObject().int32("websocketId", number));
        }
        return 0;
    });
    return node;
}

// A null id means all clients. It is a pointer so that no number has to be set aside for that
// meaning. Without a WebSocket server the result is empty, which callers have to check.
RefPtr<MessageWriter> WebAppServer::webSocketWriter(const int32_t* targetId) {
    if (!_webSocketServer) {
        return RefPtr<MessageWriter>();
    }
    return targetId != nullptr ? _webSocketServer->getWriterForClient(*targetId)
                               : _webSocketServer->getBroadcaster();
}

void WebAppServer::dispatchEvent(const std::string& event, const Serializable& payload) {
    deliver(event, payload, nullptr);
}

void WebAppServer::dispatchEvent(const std::string& event, const Serializable& payload,
                                 int32_t targetId) {
    deliver(event, payload, &targetId);
}

void WebAppServer::deliver(const std::string& event, const Serializable& payload,
                           const int32_t* targetId) {
    ScopedLock lock(_eventMutex);
    if (!_webClientsReady) {
        // At the limit the oldest event makes room, so the queue stays bounded and keeps the
        // latest events.
        if (_pendingEvents.size() >= kMaxPendingEvents) {
            _pendingEvents.pop_front();
        }
        std::ostringstream text;
        // The payload is only borrowed for this call, so the queue stores its text.
        text << payload;
        _pendingEvents.emplace_back(event, text.str());
    } else if (_remoteTarget != nullptr) {
        if (targetId != nullptr) {
            _remoteTarget->dispatchEvent(event, payload, *targetId);
        } else {
            _remoteTarget->dispatchEvent(event, payload);
        }
    }
    if (RefPtr<MessageWriter> writer = webSocketWriter(targetId)) {
        writer->setRpcMethod(event);
        writer->addToMessage(payload);
    }
}

void WebAppServer::setRemoteEventDispatcher(RemoteEventTarget* target) {
    ScopedLock lock(_eventMutex);
    _remoteTarget = target;
}

void WebAppServer::webClientsConnected() {
    // Held for the whole flush, so that events from other threads wait and cannot overtake the
    // queued ones.
    ScopedLock lock(_eventMutex);
    // With neither a WebSocket server nor a remote target there is no receiver, and the queue is
    // left as it is.
    if (_webSocketServer || _remoteTarget != nullptr) {
        RefPtr<MessageWriter> broadcaster = webSocketWriter(nullptr);
        while (!_pendingEvents.empty()) {
            // Taken out of the queue before it is sent, so that a target which calls back on this
            // thread does not meet the same event again. If it raises a new event before the
            // clients are marked ready, that one joins the end and this loop sends it too.
            const std::pair<std::string, std::string> event = std::move(_pendingEvents.front());
            _pendingEvents.pop_front();
            if (broadcaster) {
                broadcaster->setRpcMethod(event.first);
                broadcaster->addToMessage(event.second);
            }
            if (_remoteTarget != nullptr) {
                _remoteTarget->dispatchEvent(event.first, event.second);
            }
        }
    }
    _webClientsReady = true;
}

// Sends a request through the same dispatch as the listeners use. The action is cast unchecked, so
// it has to be a valid request method. The reply comes through the target, not the return value,
// at the latest when the last reference to the writer goes.
int16_t WebAppServer::handleDirectRequest(const std::string& resourcePath, const std::string& body,
                                          const std::shared_ptr<DirectResponseTarget>& target,
                                          int32_t action) {
    RefPtr<ServerRequest> request(
        new DirectServerRequest(static_cast<_zt_server_request_methods>(action), body));
    request->setUrl(Url::CreateFromResourcePath(resourcePath));
    request->setMessageWriter(RefPtr<MessageWriter>(new DirectResponseWriter(target)));
    return dispatchClientRequest(request);
}

RemoteEventDispatcher::Dispatch WebAppServer::getRemoteDispatcher() {
    // Captures the bare pointer, so the returned function must not be called once the server is
    // destroyed.
    return [this](const std::string& event, const Serializable& payload) {
        dispatchEvent(event, payload);
    };
}

void WebAppServer::performClientRPC(const std::string& method, const Serializable* params) {
    if (params != nullptr) {
        dispatchEvent(method, *params);
    } else {
        // Without parameters the clients get an empty object, so the event still carries a
        // payload.
        dispatchEvent(method, SerializableJsonObject());
    }
}

void WebAppServer::performClientRPC_s(const std::string& method, const std::string& params) {
    SerializableJsonObject object;
    try {
        json::Reader::Read(object, params);
    } catch (...) {
        // Text that cannot be read ends the call quietly: no event is sent and the caller is not
        // told.
        return;
    }
    dispatchEvent(method, object);
}

std::deque<std::pair<std::string, std::string>> WebAppServer::getPendingEvents() {
    ScopedLock lock(_eventMutex);
    // Returns a copy made under the lock, so the caller can walk it while new events arrive.
    return _pendingEvents;
}

}  // namespace ZT
