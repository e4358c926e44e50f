#include "messaging/DomainSocketServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <vector>

#include "foundation/LocalSocket.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "messaging/DSConnection.h"
#include "messaging/DSPeerLedger.h"
#include "messaging/DSRequestRunner.h"

namespace ZT {

using boost::asio::local::stream_protocol;


namespace {

const char kLogComponent[] = "DomainSocketServer";

LoggingComponent* serverLog() {
    return Logger::getSharedInstance()->getLoggingComponent(kLogComponent);
}

// Lets one warning line through per interval and counts the ones held back. Used on the I/O
// thread only.
class WarningThrottle {
  public:
    void warn(const std::string& text) {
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
bool isTransient(const boost::system::error_code& error) {
    switch (error.value()) {
        case ECONNABORTED:
        case EINTR:
        case EAGAIN:
        case EPROTO:
        case EPERM:
            return true;
        default:
            return false;
    }
}

}  // namespace

struct DomainSocketServer::State {
    std::vector<std::unique_ptr<stream_protocol::acceptor>> acceptors;
    std::shared_ptr<DSConnection> pending;
    // Made by start, with the limits in force until the next start.
    std::shared_ptr<DSPeerLedger> ledger;
    // Made by start, stopped by stop; connections hold it, as a queued request holds them.
    std::shared_ptr<DSRequestRunner> runner;
    std::unique_ptr<boost::asio::steady_timer> acceptBackoff;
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
    return !_state->acceptors.empty();
}

bool DomainSocketServer::start() {
    if (isListening()) {
        return true;
    }
    _startError.clear();
    boost::asio::io_context* service = getAsioService();
    if (service == nullptr) {
        _startError = "no I/O service for " + _socketPath;
        return false;
    }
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
    auto acceptor = std::make_unique<stream_protocol::acceptor>(*service);
    boost::system::error_code error;
    const stream_protocol::endpoint endpoint(_socketPath);
    acceptor->open(endpoint.protocol(), error);
    if (!error) {
        acceptor->set_option(stream_protocol::acceptor::reuse_address(true), error);
    }
    if (!error) {
        const int bindError =
            BindSocketInPlace(acceptor->native_handle(), _socketPath, _socketFileMode);
        if (bindError != 0) {
            error.assign(bindError, boost::system::system_category());
        }
    }
    if (!error) {
        acceptor->listen(kListenBacklog, error);
    }
    if (error) {
        _startError = "Cannot listen on " + _socketPath + ": " + error.message();
        return false;
    }
    _state->acceptors.push_back(std::move(acceptor));
    _state->ledger =
        std::make_shared<DSPeerLedger>(_limits, connectionCap(_limits.maxConnections));
    _state->runner = std::make_shared<DSRequestRunner>(_limits);
    _state->acceptBackoff = std::make_unique<boost::asio::steady_timer>(*service);
    _state->ownUid = ::geteuid();
    boost::asio::post(*service, [this] { start_accept(); });
    return true;
}

void DomainSocketServer::start_accept() {
    boost::asio::io_context* service = getAsioService();
    if (service == nullptr || _state->acceptors.empty()) {
        return;
    }
    _state->pending =
        std::make_shared<DSConnection>(serviceHandle(), *service, this, _state->ledger,
                                       _state->runner);
    std::shared_ptr<DSConnection> connection = _state->pending;
    for (auto& acceptor : _state->acceptors) {
        acceptor->async_accept(connection->socket(),
                               [this, connection](const boost::system::error_code& error) {
                                   handleAccept(connection, error);
                               });
    }
}

void DomainSocketServer::handleAccept(const std::shared_ptr<DSConnection>& connection,
                                      const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted || _state->acceptors.empty() ||
        !_state->acceptors.front()->is_open()) {
        return;
    }
    if (error && !isTransient(error)) {
        pauseAccepting(error);
        return;
    }
    if (!error) {
        admit(connection);
    }
    start_accept();
}

void DomainSocketServer::admit(const std::shared_ptr<DSConnection>& connection) {
    boost::system::error_code ignored;
    PeerCredentials peer;
    if (!readPeer(connection->socket().native_handle(), peer) ||
        (_peerFilter && !_peerFilter(peer))) {
        connection->socket().close(ignored);
        return;
    }
    const bool privileged = peer.uid == 0 || peer.uid == _state->ownUid;
    const DSPeerLedger& ledger = *_state->ledger;
    switch (_state->ledger->openConnection(peer.uid, privileged)) {
        case DSPeerLedger::kAdmitted:
            connection->start(peer, privileged);
            return;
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
    connection->socket().close(ignored);
}

void DomainSocketServer::pauseAccepting(const boost::system::error_code& error) {
    _state->pauses.warn("Accepting paused on " + _socketPath + ": " + error.message() +
                        "; retrying every " + std::to_string(_limits.acceptBackoff.count()) +
                        " ms");
    _state->acceptBackoff->expires_after(_limits.acceptBackoff);
    _state->acceptBackoff->async_wait([this](const boost::system::error_code& waitError) {
        if (!waitError) {
            start_accept();
        }
    });
}

void DomainSocketServer::stop() {
    boost::asio::io_context* service = _state->acceptors.empty() ? nullptr : getAsioService();
    if (service != nullptr && ownsService()) {
        // Close the acceptor and every connection on the I/O thread, so that no handler is left
        // holding a connection once the thread has gone.
        std::promise<void> closed;
        boost::asio::post(*service, [this, &closed] {
            for (auto& acceptor : _state->acceptors) {
                boost::system::error_code ignored;
                acceptor->close(ignored);
            }
            _state->acceptBackoff->cancel();
            for (const auto& connection : _state->ledger->tracked()) {
                connection->close();
            }
            closed.set_value();
        });
        closed.get_future().wait();
    }
    if (!ownsService()) {
        // The caller runs a shared service; closing here cancels what waits on the acceptors.
        for (auto& acceptor : _state->acceptors) {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        }
        if (_state->acceptBackoff) {
            _state->acceptBackoff->cancel();
        }
    }
    // No request is handled once stop returns: the listener may go.
    if (_state->runner) {
        _state->runner->stop();
    }
    _cleanupService();
    _state->acceptors.clear();
    _state->acceptBackoff.reset();
    _state->pending.reset();
}

void DomainSocketServer::_onRequestFromClient(const RefPtr<ServerRequest>& request) {
    sendClientRequest(request);
}

}  // namespace ZT
