#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <sys/types.h>

#include "messaging/AsioServerBase.h"

namespace ZT {

class DSConnection;

// Listens on a Unix-domain stream socket and turns each frame into a DSServerRequest for its
// listener; each request is answered exactly once through a DomainSocketWriter.
class DomainSocketServer : public AsioServerBase {
  public:
    // The address's path field holds 108 bytes; paths of 104 or more are refused as elsewhere.
    static constexpr size_t kMaxSocketPathLength = 104;
    static constexpr int kListenBacklog = 128;
    // Any local user may connect: the peer's uid and pid travel with each request instead.
    static constexpr mode_t kSocketFileMode = 0777;
    // A frame that announces a longer body is answered 400 and its connection closed, so a
    // peer cannot make the server reserve arbitrary memory.
    static constexpr size_t kMaxRequestBodyBytes = 32u * 1024u * 1024u;

    explicit DomainSocketServer(const std::string& socketPath);
    ~DomainSocketServer() override;

    bool getServerHostInfo(ServerHostInfo& info) override;
    virtual void setDocumentRoot(const std::string& root);
    // Never throws; false when nothing listens (path too long, an existing file that is not a
    // socket, parent folder or bind/listen failure).
    virtual bool start();
    // Joins the I/O thread and closes the acceptor and every open connection; the socket file
    // stays on disk.
    virtual void stop();

    const std::string& getSocketPath() const { return _socketPath; }
    bool isListening() const;

    void start_accept();
    void _onRequestFromClient(const RefPtr<ServerRequest>& request);

  private:
    struct State;

    std::string _documentRoot;
    std::string _socketPath;
    std::unique_ptr<State> _state;
};

}  // namespace ZT
