#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/RefPtr.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerBase.h"
#include "platform/xpc/Dictionary.h"

namespace ZT {

namespace xpc {
class Connection;
class Listener;
}  // namespace xpc

// The service's resource tree on its XPC name: each message carries a request envelope, plain
// or encrypted with a signed session's key ("sid", "ctype" 10), and gets exactly one reply
// dictionary {"sid", "ctype", "rc", "ver", "len", "data"}. Requests go to the server listener
// with the peer in the headers "zt.peer.uid", "zt.peer.gid" and "zt.peer.pid", as on the
// service socket.
class XPCServer : public ServerBase {
  public:
    static constexpr const char* kServiceName = "com.tarnby.service-xpc";

    explicit XPCServer(const std::string& serviceName);
    ~XPCServer() override;

    bool getServerHostInfo(ServerHostInfo& info) override;
    virtual void setDocumentRoot(const std::string& root) { _documentRoot = root; }
    // Throws std::runtime_error "xpc: error creating mach service listener for service named:
    // '<name>'" when the name cannot be listened on.
    virtual void start();
    // Stops accepting and ends every peer, waiting for requests being handed to the tree, so
    // that none reaches the tree afterwards (the server stops it before the job manager goes).
    virtual void stop();

    const std::string& getServiceName() const { return _serviceName; }

  private:
    void onPeer(const std::shared_ptr<xpc::Connection>& peer);

    std::string _documentRoot;
    std::string _serviceName;
    std::unique_ptr<xpc::Listener> _listener;
};

// One received message and its single reply.
class XPCConnection : public std::enable_shared_from_this<XPCConnection> {
  public:
    static constexpr int64_t kPlainContent = 4;
    static constexpr int64_t kEncryptedContent = 10;
    static constexpr EServerError kBadRequest = 400;
    static constexpr const char* kVersion = "1.5";
    static constexpr const char* kConstructionError = "Error constructing server request";

    XPCConnection(XPCServer* server, xpc::Dictionary message,
                  std::shared_ptr<xpc::Connection> peer);
    // Without a reply so far: replies "failed", 400.
    ~XPCConnection();
    XPCConnection(const XPCConnection&) = delete;
    XPCConnection& operator=(const XPCConnection&) = delete;

    void handleMessage();
    // Effective once.
    void sendReply(const std::string& body, EServerError status);

    bool isEncrypted() const { return _encrypted; }

  private:
    XPCServer* _server;
    std::shared_ptr<xpc::Connection> _peer;
    xpc::Dictionary _message;
    bool _replied = false;
    bool _encrypted = false;
    uint64_t _sessionId = 0;
    int64_t _contentType = kPlainContent;
};

// The writer of an XPC request: collects the body and status and sends the reply at the first
// close, or when it is destroyed.
class XPCWriter : public MessageWriter {
  public:
    explicit XPCWriter(std::shared_ptr<XPCConnection> connection);
    ~XPCWriter() override;

    using MessageWriter::addToMessage;
    void setError(EServerError status) override;
    void addToMessage(const std::string& text) override;
    bool isValid() override { return true; }
    void closeMessage() override;
    void getChannelAttributes(ResponderChannelAttribs& attributes) override;

  private:
    std::mutex _mutex;  // handlers may write from a job while the request is released elsewhere
    std::shared_ptr<XPCConnection> _connection;
    std::string _body;
    bool _closed = false;
    EServerError _status = 0;
};

}  // namespace ZT
