#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "messaging/RPC_Client.h"
#include "messaging/RemoteEventDispatcher.h"
#include "messaging/ServerListener.h"
#include "service/host/ServerResourceHandlerWithIdleTracking.h"

namespace ZT {

class DomainSocketServer;
class LoggingComponent;
class ServiceEndpoint;

using EResult = int32_t;

// A small web application server: it owns the listeners (domain socket, XPC; the HTTP and
// WebSocket servers are off in this build), is the root of the resource tree every request is
// routed through, and maps handler results to reply statuses. initialize creates, start opens,
// stop closes every listener (the XPC one too); the destructor releases everything.
class WebAppServer : public ServerListener,
                     public ServerResourceHandlerWithIdleTracking,
                     public RPC_Client,
                     public RemoteEventDispatcher {
  public:
    // Reported to clients as the HTTP port when no HTTP server runs.
    static constexpr uint16_t kPortWithoutHttpServer = 4495;
    // Results of initialize, start and stop.
    static constexpr EResult kAlreadyInitialized = 1;
    static constexpr EResult kNotInitialized = 3;
    // Events kept for web clients that have not connected yet; the oldest go first.
    static constexpr size_t kMaxPendingEvents = 1000;
    // The first number the "websocket" node issues is one more than this.
    static constexpr int32_t kFirstWebSocketClientCounter = 999;

    WebAppServer(uint16_t httpPort, uint16_t webSocketPort, bool remoteAccess);
    ~WebAppServer() override;
    WebAppServer(const WebAppServer&) = delete;
    WebAppServer& operator=(const WebAppServer&) = delete;

    // ServerListener: every listener delivers here.
    int16_t handleClientRequest(const RefPtr<ServerRequest>& request) override;
    // The root node's entry point forwards to dispatchClientRequest.
    int16_t handleRequest(const RefPtr<ServerRequest>& request) override;

    virtual EResult initialize();
    virtual EResult start();
    virtual EResult stop();
    // Ends the process with status -1 (255); exit handlers run, the stop sequence does not.
    [[noreturn]] virtual void exitProcess();

    virtual void dispatchEvent(const std::string& event, const Serializable& payload);
    virtual void dispatchEvent(const std::string& event, const Serializable& payload,
                               int32_t targetId);
    Dispatch getRemoteDispatcher() override;
    void performClientRPC(const std::string& method, const Serializable* params) override;
    void performClientRPC_s(const std::string& method, const std::string& params) override;

    virtual std::string getHtmlContentPath() = 0;
    // Routes the request through the tree and turns a handler result into the reply status:
    // 0, 400, 401, 403 and 500 as they are, anything else 404.
    virtual int16_t dispatchClientRequest(const RefPtr<ServerRequest>& request);
    virtual std::string getRootPath() const { return "/"; }

    // "http://localhost:<http port>/content/index.html"
    void getWebUiUrl(std::string& url) const;
    // Appends "?" (or "&" when the URL has a query) and "http_port=<p>&ws_port=<p>".
    void appendPortQuery(std::string& url) const;

    uint16_t getHttpPort() const { return _httpPort; }
    uint16_t getWebSocketPort() const { return _webSocketPort; }
    bool isHttpEnabled() const { return _httpEnabled; }
    bool isInitialized() const { return _initialized; }
    bool isXPCEnabled() const { return _xpcEnabled; }
    const std::string& getXPCServiceName() const { return _xpcServiceName; }
    const std::string& getDomainSocketPath() const { return _domainSocketPath; }
    // True while the domain-socket server exists and listens.
    bool isDomainSocketListening() const;
    // Events waiting for the first web client, oldest first (name, JSON text).
    std::deque<std::pair<std::string, std::string>> getPendingEvents();

  protected:
    void enableDomainSocket(const std::string& path);
    void setXPCService(const std::string& name);
    void setHttpEnabled(bool enabled) { _httpEnabled = enabled; }
    void setWebSocketEnabled(bool enabled) { _webSocketEnabled = enabled; }
    void setWebClientsReady(bool ready);
    void setPorts(uint16_t httpPort, uint16_t webSocketPort);
    bool hasWebServers() const { return false; }

    // The root's "content" node; a plain node until web content is served.
    virtual RefPtr<ServerResourceHandlerBase> createContentResource();
    // The XPC listener for the service name; none when XPC is not available.
    virtual std::unique_ptr<ServiceEndpoint> createXPCServer(const std::string& serviceName);

    LoggingComponent* _appLog;

  private:
    RefPtr<ServerResourceHandlerBase> createWebSocketNumberNode();

    const bool _remoteAccess;
    std::unique_ptr<DomainSocketServer> _domainSocketServer;
    std::unique_ptr<ServiceEndpoint> _xpcServer;
    bool _xpcEnabled = false;
    std::string _xpcServiceName;
    uint16_t _httpPort;
    uint16_t _webSocketPort;
    bool _initialized = false;
    bool _webSocketEnabled = true;
    bool _httpEnabled = true;
    bool _domainSocketEnabled = false;
    std::string _domainSocketPath;

    Mutex _eventMutex;  // recursive: guards the three members below
    int32_t _webSocketClientCounter = kFirstWebSocketClientCounter;
    bool _webClientsReady = true;
    std::deque<std::pair<std::string, std::string>> _pendingEvents;
};

}  // namespace ZT
