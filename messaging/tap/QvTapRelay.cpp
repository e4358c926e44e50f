/*
 * Runs the receiving end of one tap's event stream. Connecting starts a socket server with this
 * object as its listener and registers the socket's path with the service; event requests then
 * arrive in handleClientRequest, which passes them to the tap. The server's thread, the watcher
 * and the client's threads meet at the tap pointer, which is read and changed under the tap lock.
 * The server and its path outlive a lost registration, so a reconnect uses them again.
 */
#include "messaging/tap/QvTapRelay.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "foundation/Logger.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/EventStreamRequests.h"
#include "messaging/ServerRequest.h"
#include "messaging/TesselAddEventStreamListener_Response.h"
#include "messaging/tap/QvTapInstance.h"

namespace ZT {

const char QvTapRelay::kChannelPrefix[] = "qvtap_";

namespace {

const char kLogComponent[] = "QvTapRelay";

// Relays of one process each get a socket of their own.
std::atomic<unsigned> gRelayCount{0};

// The count never goes back, so no name is used twice in a process: for pid 123 the first is
// qvtap_123, the second qvtap_123_1.
std::string channelPath() {
    const unsigned index = gRelayCount++;
    std::string path = EventStreamRequests::ChannelFolder() + "/" + QvTapRelay::kChannelPrefix +
                       std::to_string(::getpid());
    if (index > 0) {
        path += "_" + std::to_string(index);
    }
    return path;
}

}  // namespace

QvTapRelay::QvTapRelay() = default;

QvTapRelay::~QvTapRelay() {
    if (_server) {
        // Joins the I/O thread: no event is being handled once it returns.
        _server->stop();
        _server.reset();
        EventStreamRequests::RemoveChannelFile(_socketPath);
    }
}

void QvTapRelay::connectToTessel(_qvtap_instance_s* tap) {
    {
        // The tap is attached before registering because events may arrive before Register
        // returns. The lock is let go again so that the server's thread can deliver them.
        std::lock_guard<std::recursive_mutex> lock(_tapMutex);
        _tap = tap;
    }
    // The server must be listening before the service is given its path.
    if (!_server) {
        if (_socketPath.empty()) {
            _socketPath = channelPath();
        }
        _server = EventStreamRequests::StartChannelServer(
            _socketPath, this, Logger::getSharedInstance()->getLoggingComponent(kLogComponent));
        if (!_server) {
            throw std::runtime_error(EventStreamRequests::kNoServerError);
        }
    }
    TesselAddEventStreamListener_Response response;
    if (EventStreamRequests::Register(_socketPath, response)) {
        _requestId = response.eventStreamRequestId;
        _uuid = response.eventStreamUuid;
    }
    if (_requestId < 1) {
        throw std::runtime_error(EventStreamRequests::kNotRegisteredError);
    }
    std::lock_guard<std::recursive_mutex> lock(_tapMutex);
    // The tap may have been detached while the service was being asked.
    if (_tap != nullptr) {
        _tap->connectionId = static_cast<uint64_t>(_requestId);
    }
}

void QvTapRelay::disconnectFromTessel() {
    if (_requestId > 0) {
        EventStreamRequests::Unregister(_requestId);
    }
}

bool QvTapRelay::verifyActiveConnection() {
    if (!_server) {
        return false;
    }
    // Asked without the tap lock, so a slow answer holds up neither events nor detachTap.
    if (EventStreamRequests::RegistrationHolds(_uuid)) {
        return true;
    }
    std::lock_guard<std::recursive_mutex> lock(_tapMutex);
    if (_tap == nullptr) {
        return false;
    }
    // Only the step from connected to lost is reported, so the callback runs once per loss.
    const uint64_t lost = _tap->connectionId.exchange(0);
    const QvTapConnectionLostCallback callback = _tap->lostCallback;
    // When the watcher and a client's thread find the same loss, the exchange gives the id to one
    // of them; the other gets 0 and stays silent.
    if (lost != 0 && callback != nullptr) {
        try {
            // The callback may destroy the tap: nothing of it is touched afterwards.
            callback(static_cast<uint64_t>(_requestId), _tap->context, nullptr);
        } catch (...) {
        }
    }
    return false;
}

void QvTapRelay::detachTap() {
    // Waits for a callback running on another thread; within a callback the same thread passes
    // straight through.
    std::lock_guard<std::recursive_mutex> lock(_tapMutex);
    _tap = nullptr;
}

int16_t QvTapRelay::handleClientRequest(const RefPtr<ServerRequest>& request) {
    if (!request) {
        return 0;
    }
    std::string name;
    // A request that is no event is ignored and still answered with 0.
    if (!EventStreamRequests::EventNameOf(request->getUrl().getUrlString(), name)) {
        return 0;
    }
    const std::string payload = request->getContent();
    std::lock_guard<std::recursive_mutex> lock(_tapMutex);
    if (_tap != nullptr && _tap->eventCallback != nullptr) {
        try {
            _tap->eventCallback(name.c_str(), payload.c_str(),
                                static_cast<unsigned long>(payload.size()), _tap->context);
        } catch (...) {
            // The server's thread must survive whatever one callback does.
        }
    }
    return 0;
}

}  // namespace ZT
