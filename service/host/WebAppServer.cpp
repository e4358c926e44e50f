#include "service/host/WebAppServer.h"

#include <cstdlib>
#include <sstream>

#include "foundation/Logger.h"
#include "foundation/TaskClock.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/PassThroughResourceHandler.h"
#include "messaging/ServerRequest.h"
#include "service/host/ServiceEndpoint.h"

namespace ZT {

namespace {

constexpr const char* kAppServerComponent = "AppSvr";
constexpr int16_t kNotFoundStatus = 404;

bool passesThrough(int16_t result) {
    return result == 400 || result == 401 || result == 403 || result == 500;
}

void info(LoggingComponent* log, const std::string& text) {
    logTo(log, kLogInfo, text);
}

}  // namespace

WebAppServer::WebAppServer(uint16_t httpPort, uint16_t webSocketPort, bool remoteAccess)
    : _appLog(Logger::getSharedInstance()->getLoggingComponent(kAppServerComponent)),
      _remoteAccess(remoteAccess),
      _httpPort(httpPort),
      _webSocketPort(webSocketPort),
      _eventMutex(true) {}

WebAppServer::~WebAppServer() {
    stop();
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
    if (request.isNull()) {
        return kNotImplemented;
    }
    // The task clock, so that tests drive the idle time as they drive the periodic tasks.
    trackRequest(TaskClock::current()->nowSeconds());
    const int16_t result = ServerResourceHandlerBase::handleRequest(request);
    if (result != 0) {
        const RefPtr<MessageWriter>& writer = request->getMessageWriter();
        if (writer) {
            writer->setError(passesThrough(result) ? result : kNotFoundStatus);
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
    addHandler(createContentResource());
    addHandler(createWebSocketNumberNode());
    // HTTP and WebSocket servers: none exist in this build, so enabling them starts nothing.
    if (_xpcEnabled) {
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
    _httpPort = kPortWithoutHttpServer;
    _webSocketPort = 0;
    if (_domainSocketServer) {
        _domainSocketServer->start();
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
    return 0;
}

EResult WebAppServer::stop() {
    if (!_initialized) {
        return kNotInitialized;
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
    std::exit(-1);
}

bool WebAppServer::isDomainSocketListening() const {
    return _domainSocketServer && _domainSocketServer->isListening();
}

void WebAppServer::enableDomainSocket(const std::string& path) {
    _domainSocketEnabled = true;
    _domainSocketPath = path;
}

void WebAppServer::setXPCService(const std::string& name) {
    _xpcServiceName = name;
    _xpcEnabled = !name.empty();
}

void WebAppServer::setPorts(uint16_t httpPort, uint16_t webSocketPort) {
    _httpPort = httpPort;
    _webSocketPort = webSocketPort;
}

void WebAppServer::setWebClientsReady(bool ready) {
    ScopedLock lock(_eventMutex);
    _webClientsReady = ready;
}

void WebAppServer::getWebUiUrl(std::string& url) const {
    url = "http://localhost:" + std::to_string(_httpPort) + "/content/index.html";
}

void WebAppServer::appendPortQuery(std::string& url) const {
    url += url.find('?') != std::string::npos ? "&" : "?";
    url += "http_port=" + std::to_string(_httpPort) + "&ws_port=" + std::to_string(_webSocketPort);
}

RefPtr<ServerResourceHandlerBase> WebAppServer::createContentResource() {
    return RefPtr<ServerResourceHandlerBase>(new PassThroughResourceHandler("content"));
}

std::unique_ptr<ServiceEndpoint> WebAppServer::createXPCServer(const std::string&) {
    return nullptr;
}

RefPtr<ServerResourceHandlerBase> WebAppServer::createWebSocketNumberNode() {
    RefPtr<BasicServerHandlerPart> node(new BasicServerHandlerPart("websocket"));
    node->setPostHandler([this](const RefPtr<ServerRequest>& request) -> int16_t {
        int32_t number = 0;
        {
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

void WebAppServer::dispatchEvent(const std::string& event, const Serializable& payload) {
    ScopedLock lock(_eventMutex);
    if (_webClientsReady) {
        // No web client transport exists in this build: a ready event has nowhere to go.
        return;
    }
    if (_pendingEvents.size() >= kMaxPendingEvents) {
        _pendingEvents.pop_front();
    }
    std::ostringstream text;
    text << payload;
    _pendingEvents.emplace_back(event, text.str());
}

void WebAppServer::dispatchEvent(const std::string& event, const Serializable& payload, int32_t) {
    dispatchEvent(event, payload);
}

RemoteEventDispatcher::Dispatch WebAppServer::getRemoteDispatcher() {
    return [this](const std::string& event, const Serializable& payload) {
        dispatchEvent(event, payload);
    };
}

void WebAppServer::performClientRPC(const std::string& method, const Serializable* params) {
    if (params != nullptr) {
        dispatchEvent(method, *params);
    } else {
        dispatchEvent(method, SerializableJsonObject());
    }
}

void WebAppServer::performClientRPC_s(const std::string& method, const std::string& params) {
    SerializableJsonObject object;
    try {
        json::Reader::Read(object, params);
    } catch (...) {
        return;
    }
    dispatchEvent(method, object);
}

std::deque<std::pair<std::string, std::string>> WebAppServer::getPendingEvents() {
    ScopedLock lock(_eventMutex);
    return _pendingEvents;
}

}  // namespace ZT
