/*
 * Links a server to the listener that handles its requests, and builds the base URL from the host
 * information that the derived server supplies.
 */
#include "messaging/ServerBase.h"

#include "messaging/ServerListener.h"

namespace ZT {

ServerBase::ServerBase() : _listener(nullptr), _hostName("localhost") {}

ServerBase::~ServerBase() = default;

void ServerBase::setServerListener(ServerListener* listener) {
    _listener = listener;
}

ServerListener* ServerBase::getServerListener() {
    return _listener;
}

void ServerBase::sendClientRequest(const RefPtr<ServerRequest>& request) {
    // The atomic is read once: with a second read, a listener cleared in between would pass the
    // test and then be called through null.
    ServerListener* listener = _listener;
    if (listener != nullptr) {
        listener->handleClientRequest(request);
    }
}

std::string ServerBase::getServerBaseUrl() {
    // getServerHostInfo runs under this lock, so an override must not call getServerBaseUrl or
    // clearServerBaseUrl: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(_baseUrlMutex);
    if (_baseUrl.empty()) {
        ServerHostInfo info;
        // On failure the cache stays empty, and the next call asks again.
        if (getServerHostInfo(info)) {
            _baseUrl = info.scheme + "://" + info.host;
            if (info.port != 0) {
                _baseUrl += ":" + std::to_string(info.port);
            }
        }
    }
    return _baseUrl;
}

void ServerBase::clearServerBaseUrl() {
    std::lock_guard<std::mutex> lock(_baseUrlMutex);
    _baseUrl.clear();
}

}  // namespace ZT
