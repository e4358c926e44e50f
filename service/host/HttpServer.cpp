/*
 * Opens a listening socket, accepts TCP connections on the service thread and gives each one to
 * its own HttpConnection. start binds an address, records the port and posts an accept loop that
 * renews itself after each connection; stop posts the closing of the sockets to the same thread
 * and waits a limited time for it. Since the loop and the closing share that thread, the
 * acceptors, the connection list and the stopping flag need no lock. The stopped flag is
 * different: it is guarded by a mutex in a state object shared with the connections.
 */
#include "service/host/HttpServer.h"

#include <algorithm>
#include <functional>
#include <future>
#include <list>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "foundation/StringUtils.h"
#include "service/host/HttpConnection.h"

namespace ZT {

namespace {
using boost::asio::ip::tcp;
// How long stop waits for the service thread to close the sockets.
constexpr std::chrono::seconds kStopWait{5};
}  // namespace

struct HttpServer::Listening {
    std::list<std::unique_ptr<tcp::acceptor>> acceptors;
    // Weak pointers, so that this list does not keep a finished connection alive; stop closes
    // those that still exist.
    std::vector<std::weak_ptr<HttpConnection>> connections;
    std::shared_ptr<HttpConnection::ServerState> state =
        std::make_shared<HttpConnection::ServerState>();
    bool stopping = false;  // on the service thread
    bool started = false;
    std::shared_ptr<std::function<void(tcp::acceptor&)>> acceptLoop;
};

HttpServer::HttpServer(bool allInterfaces)
    : _allInterfaces(allInterfaces), _listening(std::make_unique<Listening>()) {}

HttpServer::~HttpServer() {
    stop();
}

bool HttpServer::getServerHostInfo(ServerHostInfo& info) {
    info.host = _hostName;
    info.scheme = "http";
    info.port = getPort();
    return true;
}

bool HttpServer::IsLoopbackHost(const std::string& hostHeader) {
    std::string host = LowerAscii(hostHeader);
    // An IPv6 literal stands in brackets because it contains colons itself: "[::1]:5099" gives
    // "::1". A missing closing bracket is refused.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = host.substr(1, close - 1);
    } else {
        // Without brackets the first colon starts the port, so "localhost:5099" gives "localhost".
        // A bare "::1" is cut to nothing and fails as an address below.
        const size_t colon = host.find(':');
        if (colon != std::string::npos) {
            host.resize(colon);
        }
    }
    if (host == "localhost") {
        return true;
    }
    boost::system::error_code error;
    // make_address parses numeric addresses and does no name look-up, so a host name other than
    // "localhost" is an error here and the answer is false. Any 127.x.x.x address counts as
    // loopback, not just 127.0.0.1.
    const boost::asio::ip::address address = boost::asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

bool HttpServer::start() {
    _initService();
    boost::asio::io_context& io = *getAsioService();

    // Each step runs only if the one before succeeded. A failed acceptor is destroyed on return,
    // which closes its socket, and only one that listens joins the list.
    auto tryListen = [&](const boost::asio::ip::address& address) -> bool {
        boost::system::error_code error;
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        const tcp::endpoint endpoint(address, getPort());
        acceptor->open(endpoint.protocol(), error);
        if (!error) {
            // Lets a restarted server bind its port again while connections of the earlier run
            // linger in TIME_WAIT. It has to be set before bind to have effect.
            acceptor->set_option(tcp::acceptor::reuse_address(true), error);
        }
        if (!error) {
            acceptor->bind(endpoint, error);
        }
        if (!error) {
            acceptor->listen(kListenBacklog, error);
        }
        if (error) {
            return false;
        }
        _listening->acceptors.push_back(std::move(acceptor));
        return true;
    };

    // The IPv4 address is tried only if IPv6 failed, so one acceptor at most is added here.
    const bool listening = _allInterfaces ? tryListen(boost::asio::ip::address_v6::any()) ||
                                                tryListen(boost::asio::ip::address_v4::any())
                                          : tryListen(boost::asio::ip::address_v6::loopback()) ||
                                                tryListen(boost::asio::ip::address_v4::loopback());
    if (!listening) {
        return false;
    }

    tcp::acceptor& acceptor = *_listening->acceptors.back();
    boost::system::error_code error;
    // With a configured port of 0 the system has picked one, and only the bound endpoint tells
    // which.
    const tcp::endpoint bound = acceptor.local_endpoint(error);
    if (!error) {
        setPort(bound.port());
    }

    // Accepting runs on the service thread from here on; nothing below touches the listening
    // state from this thread again until stop.
    std::shared_ptr<boost::asio::io_context> service = serviceHandle();
    Listening* listeningState = _listening.get();
    std::shared_ptr<std::function<void(tcp::acceptor&)>> accept =
        std::make_shared<std::function<void(tcp::acceptor&)>>();
    // The loop captures itself weakly: a function object owning a shared pointer to itself would
    // never be freed. The owning pointer is kept in acceptLoop.
    std::weak_ptr<std::function<void(tcp::acceptor&)>> weakAccept = accept;
    *accept = [this, &io, service, listeningState, weakAccept](tcp::acceptor& acceptor) {
        // The connection is made before the accept because async_accept needs its socket to fill.
        // The handler's copy of the pointer keeps it alive until then.
        auto connection =
            std::make_shared<HttpConnection>(io, service, this, listeningState->state);
        acceptor.async_accept(
            connection->socket(), [listeningState, connection, weakAccept,
                                   &acceptor](const boost::system::error_code& error) {
                // Closing the acceptor completes the pending accept too, so the flag is checked
                // before the listening state is used or another accept begins.
                if (listeningState->stopping) {
                    return;
                }
                if (!error) {
                    auto& live = listeningState->connections;
                    // Entries of finished connections are cleared out at each accept, so the list
                    // does not grow with every request served.
                    live.erase(std::remove_if(live.begin(), live.end(),
                                              [](const std::weak_ptr<HttpConnection>& c) {
                                                  return c.expired();
                                              }),
                               live.end());
                    live.push_back(connection);
                    connection->start();
                }
                if (auto again = weakAccept.lock()) {
                    (*again)(acceptor);
                }
            });
    };
    _listening->acceptLoop = accept;
    _listening->started = true;
    for (auto& each : _listening->acceptors) {
        boost::asio::post(io, [accept, &acceptor = *each] { (*accept)(acceptor); });
    }
    return true;
}

void HttpServer::stop() {
    {
        std::lock_guard<std::mutex> lock(_listening->state->mutex);
        // Makes a repeated call return at once, as when the destructor runs after an explicit
        // stop.
        if (_listening->state->stopped) {
            return;
        }
        _listening->state->stopped = true;
    }
    // Keeps an owned service alive until the sockets on it are gone.
    std::shared_ptr<boost::asio::io_context> service = serviceHandle();
    if (_listening->started) {
        Listening* listening = _listening.get();
        // Shared with the posted handler, so the promise still exists if the wait below gives up
        // before the handler has run.
        auto closed = std::make_shared<std::promise<void>>();
        boost::asio::post(*getAsioService(), [listening, closed] {
            // Set before the acceptors close, so that an accept handler that runs afterwards finds
            // it and does not start a new round.
            listening->stopping = true;
            boost::system::error_code ignored;
            for (auto& acceptor : listening->acceptors) {
                acceptor->close(ignored);
            }
            for (auto& weak : listening->connections) {
                if (std::shared_ptr<HttpConnection> connection = weak.lock()) {
                    connection->close();
                }
            }
            listening->connections.clear();
            closed->set_value();
        });
        closed->get_future().wait_for(kStopWait);
    }
    _cleanupService();
    // The acceptors go only after _cleanupService, because the accept handlers hold references to
    // them.
    while (!_listening->acceptors.empty()) {
        _listening->acceptors.pop_back();
    }
    _listening->acceptLoop.reset();
}

}  // namespace ZT
