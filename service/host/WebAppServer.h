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
class HttpServer;
class LoggingComponent;
class MessageWriter;
class ServiceEndpoint;
class WebsocketServer;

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
    // start: a web server that is enabled could not listen.
    static constexpr EResult kWebServerFailed = 2;

    // Where events go besides the WebSocket clients (an embedding host's pages); not owned.
    class RemoteEventTarget {
      public:
        virtual ~RemoteEventTarget() = default;
        virtual void dispatchEvent(const std::string& event, const std::string& json) = 0;
        virtual void dispatchEvent(const std::string& event, const Serializable& payload) = 0;
        virtual void dispatchEvent(const std::string& event, const Serializable& payload,
                                   int32_t targetId) = 0;
    };

    // Receives the single reply of a direct request.
    class DirectResponseTarget {
      public:
        virtual ~DirectResponseTarget() = default;
        virtual void onResponse(const std::string& body) = 0;
        virtual void onError(int32_t code) = 0;
    };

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

    // Before the first web client: queued (at most kMaxPendingEvents, the oldest dropped).
    // After it: to the remote target. Always to the WebSocket clients when that server runs.
    virtual void dispatchEvent(const std::string& event, const Serializable& payload);
    virtual void dispatchEvent(const std::string& event, const Serializable& payload,
                               int32_t targetId);
    void setRemoteEventDispatcher(RemoteEventTarget* target);
    // A web client has connected: queued events go out, in order, and later ones at once.
    void webClientsConnected();
    // Sends a request through the tree from inside the process; the target gets the one reply.
    int16_t handleDirectRequest(const std::string& resourcePath, const std::string& body,
                                const std::shared_ptr<DirectResponseTarget>& target,
                                int32_t action);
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
    // The web servers, while they exist (only when enabled before initialize).
    HttpServer* getHttpServer() const { return _httpServer.get(); }
    WebsocketServer* getWebSocketServer() const { return _webSocketServer.get(); }
    bool isInitialized() const { return _initialized; }
    bool isXPCEnabled() const { return _xpcEnabled; }
    const std::string& getXPCServiceName() const { return _xpcServiceName; }
    const std::string& getDomainSocketPath() const { return _domainSocketPath; }
    // True while the domain-socket server exists and listens.
    bool isDomainSocketListening() const;
    // Why the domain socket does not listen; empty when it does or was never started.
    std::string getDomainSocketStartError() const;
    // Events waiting for the first web client, oldest first (name, JSON text).
    std::deque<std::pair<std::string, std::string>> getPendingEvents();

  protected:
    void enableDomainSocket(const std::string& path);
    void setXPCService(const std::string& name);
    void setHttpEnabled(bool enabled) { _httpEnabled = enabled; }
    void setWebSocketEnabled(bool enabled) { _webSocketEnabled = enabled; }
    void setWebClientsReady(bool ready);
    void setPorts(uint16_t httpPort, uint16_t webSocketPort);
    bool hasWebServers() const { return _httpServer || _webSocketServer; }

    // The root's "content" node; a plain node until web content is served.
    virtual RefPtr<ServerResourceHandlerBase> createContentResource();
    // The XPC listener for the service name; none when XPC is not available.
    virtual std::unique_ptr<ServiceEndpoint> createXPCServer(const std::string& serviceName);

    LoggingComponent* _appLog;

  private:
    RefPtr<ServerResourceHandlerBase> createWebSocketNumberNode();
    // Both dispatchEvent forms; a null target id means every client.
    void deliver(const std::string& event, const Serializable& payload, const int32_t* targetId);
    RefPtr<MessageWriter> webSocketWriter(const int32_t* targetId);

    const bool _remoteAccess;
    std::unique_ptr<DomainSocketServer> _domainSocketServer;
    std::unique_ptr<ServiceEndpoint> _xpcServer;
    std::unique_ptr<HttpServer> _httpServer;
    std::unique_ptr<WebsocketServer> _webSocketServer;
    bool _xpcEnabled = false;
    std::string _xpcServiceName;
    uint16_t _httpPort;
    uint16_t _webSocketPort;
    bool _initialized = false;
    bool _webSocketEnabled = true;
    bool _httpEnabled = true;
    bool _domainSocketEnabled = false;
    std::string _domainSocketPath;

    Mutex _eventMutex;  // recursive: guards the four members below
    int32_t _webSocketClientCounter = kFirstWebSocketClientCounter;
    bool _webClientsReady = true;
    std::deque<std::pair<std::string, std::string>> _pendingEvents;
    RemoteEventTarget* _remoteTarget = nullptr;
};

}  // namespace ZT
