#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/MaskedString.h"
#include "foundation/Mutex.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace ZT {

// What a session record tells the client about the service.
struct SessionServerInfo {
    int32_t httpPort = 0;
    int32_t wsPort = 0;
    std::string serverVersion;  // "Tarnby Service 2024.0.0"
    std::string buildStamp;     // "0xe3c5aae5"
};

// "/tessel/v1/session": POST a client description, get a new signed session:
// {"signature": <base64 RSA signature of msg>, "msg": <the session record's
// JSON text>}. 400 for content that is not a JSON object or not a client
// description, or when signing fails; 500 when the random source gives no key;
// 503 {"status": 503, "message": kSessionsFullMessage} when the session table is
// full of other users' sessions. GET, UPDATE and DELETE answer 501.
class SessionResource : public ServerResourceHandlerBase {
  public:
    // Fills the buffer with random bytes; false when the source fails.
    using RandomSource = std::function<bool(unsigned char* bytes, size_t count)>;

    static constexpr int16_t kSessionsFull = 503;
    static constexpr const char* kSessionsFullMessage =
        "too many sessions on this service; try again later";

    explicit SessionResource(const SessionServerInfo& server);
    // RAND_bytes unless replaced (tests make it fail).
    void setRandomSource(RandomSource source) { _random = std::move(source); }

    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return ServicePaths::Tessel::kSession; }

  private:
    SessionServerInfo _server;
    RandomSource _random;
    Mutex _keyMutex;
    MaskedString _signingKey;
};

}  // namespace ZT
