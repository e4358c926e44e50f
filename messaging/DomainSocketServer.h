#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // A server meant for one user narrows it with setSocketFileMode.
    static constexpr mode_t kSocketFileMode = 0777;
    // A frame that announces a longer body is answered 400 and its connection closed, so a
    // peer cannot make the server reserve arbitrary memory.
    static constexpr size_t kMaxRequestBodyBytes = 32u * 1024u * 1024u;

    // What SO_PEERCRED reported for a connecting process.
    struct PeerCredentials {
        uint32_t uid = 0;
        uint32_t gid = 0;
        int32_t pid = 0;
    };
    // Answers whether a connecting peer may send anything at all.
    using PeerFilter = std::function<bool(const PeerCredentials&)>;

    explicit DomainSocketServer(const std::string& socketPath);
    ~DomainSocketServer() override;

    bool getServerHostInfo(ServerHostInfo& info) override;
    virtual void setDocumentRoot(const std::string& root);
    // Before start: the mode the socket file is created with (kSocketFileMode by default).
    void setSocketFileMode(mode_t mode) { _socketFileMode = mode; }
    // Before start: a connection whose peer the filter refuses, or whose credentials cannot be
    // read, is closed at accept, before any of its bytes are read. Runs on the I/O thread.
    void setPeerFilter(PeerFilter filter) { _peerFilter = std::move(filter); }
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
    mode_t _socketFileMode = kSocketFileMode;
    PeerFilter _peerFilter;
    std::unique_ptr<State> _state;
};

}  // namespace ZT
