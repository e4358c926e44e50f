#pragma once

#include <chrono>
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

    // What one local user may hold, so that no user can starve the others or exhaust the
    // server's memory or descriptors. Root and the server's own user are "privileged": they
    // have no per-user caps, keep a reserve of the totals that nobody else can take, and are
    // never closed for idling (the event stream keeps such a connection for as long as it runs).
    static constexpr size_t kMaxConnectionsPerUid = 128;
    static constexpr size_t kMaxConnections = 768;
    static constexpr size_t kPrivilegedConnectionReserve = 64;
    // Body bytes held for frames being read and requests being handled, until their reply.
    static constexpr size_t kMaxBufferedBytesPerUid = 64u * 1024u * 1024u;
    static constexpr size_t kMaxBufferedBytes = 256u * 1024u * 1024u;
    static constexpr size_t kPrivilegedBufferedReserve = 64u * 1024u * 1024u;
    // A frame must arrive whole this long after its first byte, so a peer trickling bytes
    // cannot hold a connection and its buffer for ever.
    static constexpr std::chrono::milliseconds kPartialFrameTimeout{30000};
    // A connection with no frame under way and no request being handled.
    static constexpr std::chrono::milliseconds kIdleTimeout{300000};
    // Accepting pauses this long when the process is out of descriptors or memory, rather than
    // retrying at once on a listening socket that stays readable.
    static constexpr std::chrono::milliseconds kAcceptBackoff{200};
    // Descriptors of the process that connections may not take (its files, its other servers):
    // the total cap shrinks to fit the descriptor limit less these, so that the privileged
    // reserve is still there when everyone else has taken their share.
    static constexpr size_t kReservedDescriptors = 64;
    // The server's threads wait on its sockets together, and the one woken reads the frame and
    // handles its request itself. At most kRequestWorkers requests are handled at once, by one
    // thread fewer than the server has, so that one thread is always left for the sockets and no
    // peer's request (a huge body to parse, a slow handler) holds up another peer's connection.
    // One user's requests are handled one at a time, in the order they came, as a single thread
    // once handled them all; other users' go on meanwhile. Users that are not privileged share
    // all those places but kPrivilegedRequestWorkers.
    static constexpr size_t kRequestWorkers = 4;
    static constexpr size_t kMaxActiveRequestsPerUid = 1;
    static constexpr size_t kPrivilegedRequestWorkers = 1;
    // The test hold point (HoldPoint) that a request of the user with uid N passes on the thread
    // that handles it, before its body is parsed: "parse.N".
    static constexpr const char* kParseHoldPointPrefix = "parse.";
    // At most one line per interval about refused connections, and one about paused
    // accepting, however fast they come; the next line says how many went unreported.
    static constexpr std::chrono::milliseconds kWarningInterval{10000};

    // The limits above, settable per server (before start) where a smaller value is wanted.
    struct Limits {
        size_t maxRequestBodyBytes = kMaxRequestBodyBytes;
        size_t maxConnectionsPerUid = kMaxConnectionsPerUid;
        size_t maxConnections = kMaxConnections;
        size_t privilegedConnectionReserve = kPrivilegedConnectionReserve;
        size_t maxBufferedBytesPerUid = kMaxBufferedBytesPerUid;
        size_t maxBufferedBytes = kMaxBufferedBytes;
        size_t privilegedBufferedReserve = kPrivilegedBufferedReserve;
        std::chrono::milliseconds partialFrameTimeout = kPartialFrameTimeout;
        std::chrono::milliseconds idleTimeout = kIdleTimeout;
        std::chrono::milliseconds acceptBackoff = kAcceptBackoff;
        size_t requestWorkers = kRequestWorkers;
        size_t maxActiveRequestsPerUid = kMaxActiveRequestsPerUid;
        size_t privilegedRequestWorkers = kPrivilegedRequestWorkers;
    };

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
    // read, is closed at accept, before any of its bytes are read. Runs on one of the server's
    // threads, on several at once.
    void setPeerFilter(PeerFilter filter) { _peerFilter = std::move(filter); }
    // Before start.
    void setLimits(const Limits& limits) { _limits = limits; }
    const Limits& getLimits() const { return _limits; }
    // Never throws; false when nothing listens (path too long, an existing file that is not a
    // socket, parent folder or bind/listen failure).
    virtual bool start();
    // Closes the acceptor and every open connection, waits for the requests being handled and
    // joins the threads; the socket file stays on disk. Not from a request's own handler.
    virtual void stop();

    const std::string& getSocketPath() const { return _socketPath; }
    // Why the last start left nothing listening; empty after a start that listens.
    const std::string& getStartError() const { return _startError; }
    bool isListening() const;

    // Arms the listening socket for the next connection.
    void start_accept();
    void _onRequestFromClient(const RefPtr<ServerRequest>& request);

  private:
    struct State;
    class Listener;

    // Accepts one connection, if one is waiting; on one of the server's threads.
    void acceptOne();
    // Starts a connection on `socket` unless a filter or a cap refuses its peer.
    void admit(int socket);
    void pauseAccepting(int error);

    std::string _documentRoot;
    std::string _socketPath;
    mode_t _socketFileMode = kSocketFileMode;
    std::string _startError;
    PeerFilter _peerFilter;
    Limits _limits;
    std::unique_ptr<State> _state;
};

}  // namespace ZT
