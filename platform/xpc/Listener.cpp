/*
 * Accepts connections for a named service on one thread and keeps the list of its peers. resume
 * adopts a handed-over socket or binds its own, then starts the loop that polls the socket
 * together with an eventfd. Each accepted connection joins the list before the peer handler sees
 * it, and finished ones are cleared out at the next accept. cancel wakes and joins the loop before
 * it closes descriptors and winds down the peers. The mutex guards only the peer list; the other
 * fields rely on that order of calls.
 */
#include "platform/xpc/Listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "foundation/LocalSocket.h"
#include "platform/launchd/ActivatedSocket.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/ServicePath.h"

namespace ZT {
namespace xpc {

namespace {

// Whether something answers at the path: a live listener must not lose its name.
bool someoneListens(const std::string& path) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket file left behind by a dead process refuses the connection, so the file's existence
    // alone does not count as an answer.
    const bool answered =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return answered;
}

std::runtime_error listenError(const std::string& name, const std::string& why) {
    return std::runtime_error("xpc: cannot listen for service '" + name + "': " + why);
}

}  // namespace

Listener::Listener(std::string serviceName) : _serviceName(std::move(serviceName)) {}

Listener::~Listener() {
    cancel();
}

void Listener::setPeerHandler(PeerHandler handler) {
    // Stored without a lock and read by the accept thread, hence the need to set it before resume
    // starts that thread.
    _peerHandler = std::move(handler);
}

// Finished peers stay in the list until the next accept or cancel, so the list's size alone would
// count too many.
size_t Listener::peerCount() {
    std::lock_guard<std::mutex> lock(_peersMutex);
    size_t count = 0;
    for (const auto& peer : _peers) {
        count += peer->hasFinished() ? 0 : 1;
    }
    return count;
}

void Listener::resume() {
    // If listen throws, _socket is still -1 and resume may be tried again; after cancel it does
    // nothing for good.
    if (_socket >= 0 || _cancelled) {
        return;
    }
    try {
        _socketPath = ServiceSocketPath(_serviceName);
    } catch (const std::invalid_argument& error) {
        throw listenError(_serviceName, error.what());
    }
    _socket = TakeActivatedSocket(_serviceName);
    _activated = _socket >= 0;
    if (!_activated) {
        listen();
    }
    // Created before the thread starts, because the loop polls it from its first pass.
    _wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    _thread = std::thread(&Listener::acceptLoop, this);
}

void Listener::listen() {
    std::error_code fsError;
    const std::filesystem::path folder = std::filesystem::path(_socketPath).parent_path();
    // True only when the folder was created just now, so the mode of an existing folder is left
    // alone.
    if (std::filesystem::create_directories(folder, fsError)) {
        std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(kSocketFolderMode),
                                     fsError);
    }
    if (fsError) {
        throw listenError(_serviceName, fsError.message());
    }
    // Must come before the removal below, which would otherwise take the file away from a live
    // listener.
    if (someoneListens(_socketPath)) {
        throw listenError(_serviceName, "another listener has the name");
    }
    if (!RemoveStaleSocket(_socketPath)) {
        throw listenError(_serviceName, "a file that is not a socket is in the way");
    }
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        throw listenError(_serviceName, std::strerror(errno));
    }
    int error = BindSocketInPlace(socket, _socketPath, kSocketFileMode);
    // errno is saved at once, since the close below may change it.
    if (error == 0 && ::listen(socket, kListenBacklog) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::close(socket);
        throw listenError(_serviceName, std::strerror(error));
    }
    _socket = socket;
}

void Listener::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{_socket, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at first, so a cancel wins over a connection that is waiting at the same moment.
        if (fds[1].revents != 0) {
            return;  // cancelled
        }
        if ((fds[0].revents & POLLIN) != 0) {
            accept();
        } else if (fds[0].revents != 0) {
            // Error conditions would make poll return at once on every pass, so the loop ends;
            // existing peers carry on until cancel.
            return;
        }
    }
}

void Listener::accept() {
    const int socket = ::accept4(_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
        return;
    }
    std::shared_ptr<Connection> peer;
    {
        std::lock_guard<std::mutex> lock(_peersMutex);
        // Clearing before the limit test frees slots: with 64 held and one finished, 63 remain and
        // the newcomer gets in.
        for (auto it = _peers.begin(); it != _peers.end();) {
            if ((*it)->hasFinished()) {
                (*it)->join();
                it = _peers.erase(it);
            } else {
                ++it;
            }
        }
        if (_peers.size() >= kMaxPeers) {
            ::close(socket);
            return;
        }
        // The constructor is private and open to Listener as a friend, which std::make_shared
        // could not use.
        peer.reset(new Connection(_serviceName, socket));
        _peers.push_back(peer);
    }
    // Called with the mutex released, so the handler may call peerCount without deadlock.
    if (_peerHandler) {
        _peerHandler(peer);
    }
    if (!peer->isValid()) {
        peer->cancel();  // left idle by the handler
    }
}

void Listener::cancel() {
    if (_cancelled) {
        return;
    }
    // Set before the work, so the destructor's call after an explicit cancel returns at once.
    _cancelled = true;
    if (_thread.joinable()) {
        // An eventfd takes 8-byte writes. The loop never reads it back, so it stays readable until
        // closed.
        const uint64_t one = 1;
        ssize_t ignored = ::write(_wakeFd, &one, sizeof(one));
        (void)ignored;
        // Once joined, no other thread of the listener uses the descriptors, so they can be closed
        // without a lock.
        _thread.join();
    }
    if (_socket >= 0) {
        ::close(_socket);
        _socket = -1;
        if (!_activated) {
            RemoveStaleSocket(_socketPath);
        }
    }
    if (_wakeFd >= 0) {
        ::close(_wakeFd);
        _wakeFd = -1;
    }
    std::vector<std::shared_ptr<Connection>> peers;
    {
        std::lock_guard<std::mutex> lock(_peersMutex);
        // Emptied under the lock but waited for outside it, so a peer's thread that calls
        // peerCount meanwhile is not blocked.
        peers.swap(_peers);
    }
    // Separate passes: every peer is told and cancelled before the first join, so their threads
    // wind down side by side instead of one after another.
    for (const auto& peer : peers) {
        peer->terminate();
    }
    for (const auto& peer : peers) {
        peer->cancel();
    }
    for (const auto& peer : peers) {
        peer->join();
    }
}

}  // namespace xpc
}  // namespace ZT
