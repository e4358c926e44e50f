/*
 * Issues access tokens to API clients and later finds the client and the user id behind a token. A
 * registration stores the request under a random token together with its expiry, the user id and a
 * running number; lookups first remove what has expired and then search the same map. One
 * recursive mutex guards that map, so a method that holds it can call others that take it again.
 * The promises are already resolved or rejected when they are returned.
 */
#include "service/host/ApiClientRegistry.h"

#include <openssl/rand.h>

#include <vector>

#include "foundation/Hex.h"
#include "foundation/TaskClock.h"
#include "messaging/ServerRequest.h"
#include "service/host/RequestPeer.h"

namespace Plenora {

namespace {

constexpr size_t kTokenBytes = 16;

// 32 upper-case hexadecimal characters from the random source; empty when it fails.
std::string newToken() {
    unsigned char bytes[kTokenBytes];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        return std::string();
    }
    return ZT::HexEncode(bytes, sizeof(bytes), ZT::HexLetters::Upper);
}

int64_t registryNow() {
    return ZT::TaskClock::current()->nowSeconds();
}

}  // namespace

ApiClientRegistry& ApiClientRegistry::getInstance() {
    // Initialization of a local static is thread-safe, so concurrent first calls get the same
    // object.
    static ApiClientRegistry* registry = new ApiClientRegistry();  // lives until the process ends
    return *registry;
}

void ApiClientRegistry::purgeExpired() {
    const int64_t time = registryNow();
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    for (auto it = _clients.begin(); it != _clients.end();) {
        // An entry goes as soon as the clock reaches its expiry minus the margin, so a token stops
        // working slightly before the time its client was told.
        if (it->second.expiresAt - kExpiryMarginSeconds <= time) {
            // erase() returns the next entry; advancing the erased iterator would be undefined.
            it = _clients.erase(it);
        } else {
            ++it;
        }
    }
}

// Takes no lock itself, so the caller has to hold the mutex. It runs before an insertion: a user
// at the limit loses one entry, and the new token brings the count back to the limit.
void ApiClientRegistry::dropOldestOf(int64_t uid) {
    size_t count = 0;
    auto oldest = _clients.end();
    for (auto it = _clients.begin(); it != _clients.end(); ++it) {
        if (it->second.uid != uid) {
            continue;
        }
        ++count;
        // The running number decides and not the expiry, which is in whole seconds and equal for
        // tokens issued within the same second.
        if (oldest == _clients.end() || it->second.sequence < oldest->second.sequence) {
            oldest = it;
        }
    }
    if (count >= kMaxTokensPerUid) {
        _clients.erase(oldest);
    }
}

RefPtr<ZT::Promise<QVAuthResponse>> ApiClientRegistry::registerClient(const QVAuthRequest& request,
                                                                      int64_t peerUid) {
    RefPtr<ZT::Promise<QVAuthResponse>> promise = ZT::Promise<QVAuthResponse>::Create();
    purgeExpired();
    const std::string token = newToken();
    if (token.empty()) {
        promise->reject("random source failed");  // no token is better than a guessable one
        return promise;
    }
    QVAuthResponse response;
    response.accessToken = token;
    response.expiresAt = registryNow() + kTokenLifetimeSeconds;
    response.machineUser = request.machineUser;
    {
        // Making room and inserting happen under one lock, so two registrations for the same user
        // cannot both count the old entries and exceed the limit.
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        dropOldestOf(peerUid);
        _clients[token] = Entry{request, response.expiresAt, peerUid, ++_issued};
    }
    promise->resolve(response);
    return promise;
}

RefPtr<ZT::Promise<QVAuthRequest>> ApiClientRegistry::findClient(const std::string& accessToken) {
    RefPtr<ZT::Promise<QVAuthRequest>> promise = ZT::Promise<QVAuthRequest>::Create();
    purgeExpired();
    QVAuthRequest found;
    bool known = false;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        const auto it = _clients.find(accessToken);
        if (it != _clients.end()) {
            // Copied while the lock is held, since another thread may erase the entry as soon as
            // it is released.
            found = it->second.request;
            known = true;
        }
    }
    if (known) {
        promise->resolve(found);
    } else {
        promise->reject(kNotFoundMessage);
    }
    return promise;
}

RefPtr<ZT::Promise<QVAuthRequest>> ApiClientRegistry::findClientOf(ZT::ServerRequest& request) {
    const std::string token = request.getAuthBearerToken();
    const int64_t uid = uidOf(ZT::RequestPeer(request));
    // Held across both lookups, so the entry whose user id was checked is the one that is
    // returned. The inner calls lock again, which is why the mutex must be recursive.
    std::lock_guard<std::recursive_mutex> lock(_mutex);  // one registration throughout
    int64_t registeredBy = kUnknownUid;
    // A token registered by another user gets the same message as an unknown one, so the reply
    // does not reveal that the token exists.
    if (!findClientUid(token, registeredBy) || registeredBy != uid) {
        return ZT::Promise<QVAuthRequest>::Rejected(kNotFoundMessage);
    }
    return findClient(token);
}

int64_t ApiClientRegistry::uidOf(const ZT::RequestPeer& peer) {
    return peer.isKnown() ? static_cast<int64_t>(peer.getUid()) : kUnknownUid;
}

// On false the output parameter keeps the caller's value.
bool ApiClientRegistry::findClientUid(const std::string& accessToken, int64_t& uid) {
    purgeExpired();
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const auto it = _clients.find(accessToken);
    if (it == _clients.end()) {
        return false;
    }
    uid = it->second.uid;
    return true;
}

}  // namespace Plenora
