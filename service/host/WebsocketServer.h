#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/RefPtr.h"
#include "messaging/AsioServerBase.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"

namespace ZT {

class WebSocketServerPvt;

// One message from a page: a request for the resource tree, or an attach that binds the
// connection to the page's websocketId.
class WebsocketServerRequest : public ServerRequest {
  public:
    explicit WebsocketServerRequest(_zt_server_request_methods action) : ServerRequest(action) {}

    // The message text as a page sends it: {"path", "body", "tag", "mthd"} or
    // {"attach": {"websocketId", "client"}}. Null when the message is to be ignored (not one
    // JSON object, an attach without a websocketId in the signed 64-bit range, a request
    // without a path).
    static RefPtr<WebsocketServerRequest> CreateFromMessage(const std::string& text,
                                                            const std::string& baseUrl);

    const std::string& getTag() const { return _tag; }
    bool isAttach() const { return _attach; }
    int64_t getWebsocketId() const { return _websocketId; }
    const std::string& getClient() const { return _client; }

  private:
    std::string _tag;
    bool _attach = false;
    int64_t _websocketId = -1;
    std::string _client;
};

// Sends to web pages: with an RPC method, each addToMessage or setError is one text frame, the
// "ztf_rpc" envelope around the body (or null for an error); without one, the body itself (or
// "null") as a binary frame. closeMessage sends nothing. A writer whose server has gone sends
// nothing.
class WebsocketWriter : public MessageWriter {
  public:
    explicit WebsocketWriter(std::weak_ptr<WebSocketServerPvt> server);

    using MessageWriter::addToMessage;
    void setError(EServerError status) override;
    void addToMessage(const std::string& text) override;
    bool isValid() override { return !_server.expired(); }
    void closeMessage() override {}
    void getChannelAttributes(ResponderChannelAttribs& attributes) override;
    void setMimeType(const std::string&) override {}
    void setShouldAllowCaching(bool) override {}
    void sendAbortedResponse() override { setError(400); }
    void setRpcMethod(const std::string& method) override { _rpcMethod = method; }
    void setTag(const std::string& tag) { _tag = tag; }

    // The text frame of a result (body given) or an error (null body). The method and the tag
    // are escaped as JSON strings; the body is JSON already.
    static std::string BuildEnvelope(const std::string& method, const std::string& tag,
                                     const std::string* body);

  protected:
    // Sends one frame to the writer's connection or connections.
    virtual void send(WebSocketServerPvt& server, const std::string& payload, bool text) = 0;

  private:
    void emit(const std::string* body);

    std::weak_ptr<WebSocketServerPvt> _server;
    std::string _rpcMethod;
    std::string _tag;
};

// Sends to one connection.
class WebsocketWriterEx : public WebsocketWriter {
  public:
    WebsocketWriterEx(std::weak_ptr<WebSocketServerPvt> server, std::weak_ptr<void> connection);

  protected:
    void send(WebSocketServerPvt& server, const std::string& payload, bool text) override;

  private:
    std::weak_ptr<void> _connection;
};

// Sends to every open connection; one that has closed is skipped.
class WebsocketBroadcaster : public WebsocketWriter {
  public:
    using WebsocketWriter::WebsocketWriter;

  protected:
    void send(WebSocketServerPvt& server, const std::string& payload, bool text) override;
};

// The web application server's WebSocket listener (no TLS): each text message of a page is one
// request for the listener, answered through a WebsocketWriterEx with the method "ztf.ws.reply"
// and the request's tag. Loopback only unless all interfaces are asked for; then a Host that
// does not name the loopback is refused with 400 in the handshake.
class WebsocketServer : public AsioServerBase {
  public:
    static constexpr const char* kReplyMethod = "ztf.ws.reply";
    // The library's own limit, named here.
    static constexpr size_t kMaxMessageBytes = 32000000;

    explicit WebsocketServer(bool allInterfaces);
    ~WebsocketServer() override;

    bool getServerHostInfo(ServerHostInfo& info) override;
    // Listens and accepts; afterwards getPort is the port bound. False, with the reason logged,
    // when it cannot listen.
    virtual bool start();
    // Closes the listener and every connection and stops the I/O service; not restartable.
    virtual void stop();

    virtual RefPtr<MessageWriter> getWriterForFirstConnection();
    virtual RefPtr<MessageWriter> getBroadcaster();
    // Empty when no connection is attached under the id.
    virtual RefPtr<MessageWriter> getWriterForClient(int64_t websocketId);

  private:
    std::shared_ptr<WebSocketServerPvt> _pvt;
    bool _running = false;
};

}  // namespace ZT
