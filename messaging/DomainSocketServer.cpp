#include "messaging/DomainSocketServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <list>
#include <mutex>
#include <vector>

#include "messaging/DSConnection.h"

namespace ZT {

using boost::asio::local::stream_protocol;

struct DomainSocketServer::State {
    std::vector<std::unique_ptr<stream_protocol::acceptor>> acceptors;
    std::shared_ptr<DSConnection> pending;
    // Every connection that may still be open, so stop can close them.
    std::mutex connectionsMutex;
    std::list<std::weak_ptr<DSConnection>> connections;
};

namespace {

// Removes a stale socket at the path; any other kind of file is left alone and refuses start.
bool clearSocketPath(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISSOCK(info.st_mode)) {
        return false;
    }
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool peerAllowed(int socket, const DomainSocketServer::PeerFilter& filter) {
    if (!filter) {
        return true;
    }
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    DomainSocketServer::PeerCredentials peer;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    peer.pid = credentials.pid;
    return filter(peer);
}

// Binds the socket and puts it at `path` with `mode`, never giving anyone a moment to swap the
// file: the socket is made in a fresh private folder beside the path (so its mode can be set
// there without a race and without the process-wide umask), then renamed into place.
void bindInPlace(stream_protocol::acceptor& acceptor, const std::string& path, mode_t mode,
                 boost::system::error_code& error) {
    const std::filesystem::path target(path);
    const std::filesystem::path parent = target.parent_path().empty() ? "." : target.parent_path();
    std::string privateFolder = (parent / ".sXXXXXX").string();
    if (privateFolder.size() + 2 >= DomainSocketServer::kMaxSocketPathLength) {
        error = boost::asio::error::name_too_long;
        return;
    }
    if (::mkdtemp(&privateFolder[0]) == nullptr) {
        error.assign(errno, boost::system::system_category());
        return;
    }
    const std::string staging = privateFolder + "/s";
    acceptor.bind(stream_protocol::endpoint(staging), error);
    if (!error && ::chmod(staging.c_str(), mode) != 0) {
        error.assign(errno, boost::system::system_category());
    }
    if (!error && ::rename(staging.c_str(), path.c_str()) != 0) {
        error.assign(errno, boost::system::system_category());
    }
    ::unlink(staging.c_str());
    ::rmdir(privateFolder.c_str());
}

}  // namespace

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
    boost::asio::io_context* service = getAsioService();
    if (service == nullptr || _socketPath.size() >= kMaxSocketPathLength) {
        return false;
    }
    if (!clearSocketPath(_socketPath)) {
        return false;
    }
    std::error_code fsError;
    const std::filesystem::path parent = std::filesystem::path(_socketPath).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, fsError);
        if (fsError) {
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
        bindInPlace(*acceptor, _socketPath, _socketFileMode, error);
    }
    if (!error) {
        acceptor->listen(kListenBacklog, error);
    }
    if (error) {
        return false;
    }
    _state->acceptors.push_back(std::move(acceptor));
    boost::asio::post(*service, [this] { start_accept(); });
    return true;
}

void DomainSocketServer::start_accept() {
    boost::asio::io_context* service = getAsioService();
    if (service == nullptr || _state->acceptors.empty()) {
        return;
    }
    _state->pending =
        std::make_shared<DSConnection>(serviceHandle(), *service, this, kMaxRequestBodyBytes);
    {
        std::lock_guard<std::mutex> lock(_state->connectionsMutex);
        _state->connections.remove_if(
            [](const std::weak_ptr<DSConnection>& c) { return c.expired(); });
        _state->connections.push_back(_state->pending);
    }
    std::shared_ptr<DSConnection> connection = _state->pending;
    for (auto& acceptor : _state->acceptors) {
        acceptor->async_accept(
            connection->socket(), [this, connection](const boost::system::error_code& error) {
                if (error == boost::asio::error::operation_aborted || _state->acceptors.empty() ||
                    !_state->acceptors.front()->is_open()) {
                    return;
                }
                if (!error) {
                    if (peerAllowed(connection->socket().native_handle(), _peerFilter)) {
                        connection->start();
                    } else {
                        boost::system::error_code ignored;
                        connection->socket().close(ignored);
                    }
                }
                start_accept();
            });
    }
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
            std::lock_guard<std::mutex> lock(_state->connectionsMutex);
            for (auto& weak : _state->connections) {
                if (auto connection = weak.lock()) {
                    connection->close();
                }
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
    }
    _cleanupService();
    _state->acceptors.clear();
    _state->pending.reset();
    std::lock_guard<std::mutex> lock(_state->connectionsMutex);
    _state->connections.clear();
}

void DomainSocketServer::_onRequestFromClient(const RefPtr<ServerRequest>& request) {
    sendClientRequest(request);
}

}  // namespace ZT
