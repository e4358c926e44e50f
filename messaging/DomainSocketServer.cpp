#include "messaging/DomainSocketServer.h"

#include <boost/system/error_code.hpp>

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

#include "foundation/LocalSocket.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "messaging/DSConnection.h"
#include "messaging/DSPeerLedger.h"
#include "messaging/DSRequestRunner.h"

namespace ZT {

namespace {

const char kLogComponent[] = "DomainSocketServer";

LoggingComponent* serverLog() {
    return Logger::getSharedInstance()->getLoggingComponent(kLogComponent);
}

// Lets one warning line through per interval and counts the ones held back.
class WarningThrottle {
  public:
    void warn(const std::string& text) {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (_warned && now - _last < DomainSocketServer::kWarningInterval) {
            ++_heldBack;
            return;
        }
        std::string line = text;
        if (_heldBack > 0) {
            line += " (" + std::to_string(_heldBack) + " more since the last report)";
        }
        logTo(serverLog(), kLogWarning, line);
        _warned = true;
        _last = now;
        _heldBack = 0;
    }

  private:
    std::mutex _mutex;
    bool _warned = false;
    std::chrono::steady_clock::time_point _last;
    size_t _heldBack = 0;
};

std::string refusal(const DomainSocketServer::PeerCredentials& peer) {
    return "Refused a connection from uid " + std::to_string(peer.uid) + " (pid " +
           std::to_string(peer.pid) + "): ";
}

bool readPeer(int socket, DomainSocketServer::PeerCredentials& peer) {
    SocketPeer credentials;
    if (!ReadSocketPeer(socket, credentials)) {
        return false;
    }
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    peer.pid = credentials.pid;
    return true;
}

// The total cap in force: the configured one, shrunk to what the descriptor limit leaves, so
// that connections run into the cap (and its privileged reserve) before the process runs out
// of descriptors.
size_t connectionCap(size_t configured) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return configured;
    }
    const size_t available = limit.rlim_cur > DomainSocketServer::kReservedDescriptors
                                 ? limit.rlim_cur - DomainSocketServer::kReservedDescriptors
                                 : 0;
    return std::min(configured, available);
}

// Failures that concern only the connection being accepted. Any other failure (EMFILE, ENFILE,
// ENOBUFS, ENOMEM above all) would come again at once, as the listening socket stays readable.
bool isTransient(int error) {
    switch (error) {
        case ECONNABORTED:
        case EINTR:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EPROTO:
        case EPERM:
            return true;
        default:
            return false;
    }
}

std::string describeError(int error) {
    return boost::system::error_code(error, boost::system::system_category()).message();
}

}  // namespace

// The listening socket in the runner's set.
class DomainSocketServer::Listener : public DSRequestRunner::Watched {
  public:
    explicit Listener(DomainSocketServer* server) : _server(server) {}
    void onReady(uint32_t) override { _server->acceptOne(); }

  private:
    DomainSocketServer* _server;
};

struct DomainSocketServer::State {
    int listening = -1;
    std::shared_ptr<Listener> listener;
    // Made by start, with the limits in force until the next start.
    std::shared_ptr<DSPeerLedger> ledger;
    // Made by start, stopped by stop; connections hold it.
    std::shared_ptr<DSRequestRunner> runner;
    std::atomic<bool> stopping{false};
    uid_t ownUid = 0;
    WarningThrottle refusals;
    WarningThrottle pauses;
};

DomainSocketServer::DomainSocketServer(const std::string& socketPath)
    : _socketPath(socketPath), _state(std::make_unique<State>()) {}

DomainSocketServer::~DomainSocketServer() {
    stop();
}

bool DomainSocketServer::getServerHostInfo(ServerHostInfo& info) {
    info.host = "localhost";
    info.scheme = "ds";
    info.port = 0;
    return true;
}

void DomainSocketServer::setDocumentRoot(const std::string& root) {
    _documentRoot = root;
}

bool DomainSocketServer::isListening() const {
    return _state->listening >= 0;
}

bool DomainSocketServer::start() {
    if (isListening()) {
        return true;
    }
    _startError.clear();
    if (_socketPath.size() >= kMaxSocketPathLength) {
        _startError = "The socket path " + _socketPath + " is too long";
        return false;
    }
    // Anyone may create a path in a shared folder first: a file of another user is theirs, and
    // replacing it would hand our clients to whatever they do next. Only a stale socket of our
    // own is replaced.
    struct stat existing {};
    if (::lstat(_socketPath.c_str(), &existing) == 0) {
        if (existing.st_uid != ::geteuid()) {
            _startError = "The socket path " + _socketPath + " is owned by " +
                          DescribeUser(existing.st_uid) + ", not by this process's user " +
                          DescribeUser(::geteuid()) + "; it was left alone";
            return false;
        }
        if (!S_ISSOCK(existing.st_mode)) {
            _startError = "The socket path " + _socketPath + " exists and is not a socket";
            return false;
        }
    }
    if (!RemoveStaleSocket(_socketPath)) {
        _startError = "The stale socket " + _socketPath + " cannot be removed";
        return false;
    }
    std::error_code fsError;
    const std::filesystem::path parent = std::filesystem::path(_socketPath).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, fsError);
        if (fsError) {
            _startError = "The folder of " + _socketPath + " cannot be made: " + fsError.message();
            return false;
        }
    }
    int error = 0;
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listening < 0) {
        error = errno;
    }
    const int on = 1;
    if (error == 0 && ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = BindSocketInPlace(listening, _socketPath, _socketFileMode);
    }
    if (error == 0 && ::listen(listening, kListenBacklog) != 0) {
        error = errno;
    }
    if (error != 0) {
        if (listening >= 0) {
            ::close(listening);
        }
        _startError = "Cannot listen on " + _socketPath + ": " + describeError(error);
        return false;
    }
    _state->stopping = false;
    _state->ledger = std::make_shared<DSPeerLedger>(_limits, connectionCap(_limits.maxConnections));
    _state->runner = std::make_shared<DSRequestRunner>(_limits);
    _state->listener = std::make_shared<Listener>(this);
    _state->ownUid = ::geteuid();
    _state->listening = listening;
    if (!_state->runner->watch(listening, _state->listener.get(), EPOLLIN, false)) {
        _startError = "Cannot listen on " + _socketPath + ": " + describeError(errno);
        stop();
        return false;
    }
    return true;
}

void DomainSocketServer::start_accept() {
    if (_state->listening < 0 || _state->stopping.load()) {
        return;
    }
    _state->runner->watch(_state->listening, _state->listener.get(), EPOLLIN, true);
}

void DomainSocketServer::acceptOne() {
    const int socket = ::accept4(_state->listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
        const int error = errno;
        if (isTransient(error)) {
            start_accept();
        } else {
            pauseAccepting(error);
        }
        return;
    }
    // Another thread may accept the next connection while this one serves the first.
    start_accept();
    admit(socket);
}

void DomainSocketServer::admit(int socket) {
    PeerCredentials peer;
    if (!readPeer(socket, peer) || (_peerFilter && !_peerFilter(peer))) {
        ::close(socket);
        return;
    }
    const bool privileged = peer.uid == 0 || peer.uid == _state->ownUid;
    const DSPeerLedger& ledger = *_state->ledger;
    switch (_state->ledger->openConnection(peer.uid, privileged)) {
        case DSPeerLedger::kAdmitted: {
            auto connection =
                std::make_shared<DSConnection>(socket, this, _state->ledger, _state->runner);
            connection->start(peer, privileged);
            return;
        }
        case DSPeerLedger::kUserCapReached:
            _state->refusals.warn(refusal(peer) + "the user has " +
                                  std::to_string(ledger.limits().maxConnectionsPerUid) +
                                  " connections open");
            break;
        case DSPeerLedger::kTotalCapReached:
            _state->refusals.warn(refusal(peer) + "the server has " +
                                  std::to_string(ledger.connections()) + " connections open");
            break;
    }
    ::close(socket);
}

void DomainSocketServer::pauseAccepting(int error) {
    _state->pauses.warn("Accepting paused on " + _socketPath + ": " + describeError(error) +
                        "; retrying every " + std::to_string(_limits.acceptBackoff.count()) +
                        " ms");
    // Plain data only: with no descriptor left, a type met here for the first time could not be
    // checked by the sanitizers.
    _state->runner->watchAt(DSRequestRunner::Clock::now() + _limits.acceptBackoff,
                            _state->listening, _state->listener.get(), EPOLLIN);
}

void DomainSocketServer::stop() {
    if (_state->listening >= 0) {
        _state->stopping = true;
        _state->runner->unwatch(_state->listening);
        for (const auto& connection : _state->ledger->tracked()) {
            connection->close();
        }
        // No request is handled once stop returns: the listener may go.
        _state->runner->stop();
        // Those accepted meanwhile too; and the set no longer holds any.
        for (const auto& connection : _state->ledger->tracked()) {
            connection->close();
            connection->release();
        }
        ::close(_state->listening);
        _state->listening = -1;
        _state->listener.reset();
    }
    _cleanupService();
}

void DomainSocketServer::_onRequestFromClient(const RefPtr<ServerRequest>& request) {
    sendClientRequest(request);
}

}  // namespace ZT
