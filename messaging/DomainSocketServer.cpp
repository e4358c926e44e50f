#include "messaging/DomainSocketServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>

#include <filesystem>
#include <future>
#include <list>
#include <mutex>
#include <vector>

#include "foundation/LocalSocket.h"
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

bool peerAllowed(int socket, const DomainSocketServer::PeerFilter& filter) {
    if (!filter) {
        return true;
    }
    SocketPeer credentials;
    if (!ReadSocketPeer(socket, credentials)) {
        return false;
    }
    DomainSocketServer::PeerCredentials peer;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    peer.pid = credentials.pid;
    return filter(peer);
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
    if (!RemoveStaleSocket(_socketPath)) {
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
