#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "service/host/QVAuthRequest.h"

namespace ZT {
class RequestPeer;
class ServerRequest;
}  // namespace ZT

namespace Plenora {

// The access tokens of the local API: issued to a QVAuthRequest, found again by the resources
// that the token's bearer calls, forgotten when they expire. Time comes from ZT::TaskClock, so
// tests drive it. Tokens live only in memory.
class ApiClientRegistry {
  public:
    // The expiry reported to a client; the entry itself goes kExpiryMarginSeconds earlier.
    static constexpr int64_t kTokenLifetimeSeconds = 600;
    static constexpr int64_t kExpiryMarginSeconds = 100;
    // Live tokens one user may hold; a further registration drops that user's oldest, so no
    // local user can fill the service's memory or push out another user's tokens.
    static constexpr size_t kMaxTokensPerUid = 64;
    static constexpr int64_t kUnknownUid = -1;
    static constexpr const char* kNotFoundMessage = "client not found or has expired";

    static ApiClientRegistry& getInstance();

    void purgeExpired();
    // Resolved before it returns. `peerUid` is the registering peer's user, when known.
    RefPtr<ZT::Promise<QVAuthResponse>> registerClient(const QVAuthRequest& request,
                                                       int64_t peerUid = kUnknownUid);
    // Settled before it returns: a copy of the registered request, or kNotFoundMessage.
    RefPtr<ZT::Promise<QVAuthRequest>> findClient(const std::string& accessToken);
    // The registration of the request's bearer token (ServerRequest::getAuthBearerToken), found
    // only when the request's peer is the user that registered it: a program cannot use another
    // user's token.
    RefPtr<ZT::Promise<QVAuthRequest>> findClientOf(ZT::ServerRequest& request);
    // The uid the registry keeps for a peer: kUnknownUid when its transport named none.
    static int64_t uidOf(const ZT::RequestPeer& peer);
    // The user that registered the token; false when it is not live.
    bool findClientUid(const std::string& accessToken, int64_t& uid);

    ApiClientRegistry() = default;
    ApiClientRegistry(const ApiClientRegistry&) = delete;
    ApiClientRegistry& operator=(const ApiClientRegistry&) = delete;

  private:
    struct Entry {
        QVAuthRequest request;
        int64_t expiresAt;
        int64_t uid;
        uint64_t sequence;  // issue order, to find a user's oldest
    };

    void dropOldestOf(int64_t uid);

    std::recursive_mutex _mutex;
    std::map<std::string, Entry> _clients;
    uint64_t _issued = 0;
};

}  // namespace Plenora
