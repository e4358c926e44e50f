#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace json {
class Object;
}

namespace ZT {

class LoggingComponent;

// "/tessel/v1/handshake": a client proves it is one of the system's programs by the shared
// client token, gets a client session registered, and is told the session token, the protocol
// version, the ports and versions and the web configuration.
//
// The token is a setting, not a secret that authenticates anyone: the expected text is derived
// from ZTL::HandshakeClientId() (which clients send) by reversing it and lowering each code by
// kTokenCodeOffset. When the transport knows the peer, the session's "client_pid" and
// "username" are the peer's, whatever the content says.
class TesselHandshakeHandler : public ServerResourceHandlerBase {
  public:
    static constexpr size_t kTokenLength = 12;
    static constexpr int kTokenCodeOffset = 3;
    static constexpr int16_t kUnauthorized = 401;
    static constexpr const char* kApiVersion = "2.0";
    // The reply's member that carries Services::getDatabaseResetNotice, sent only when set.
    static constexpr const char* kDatabaseResetKey = "tessel.db.reset";

    // Who sent the handshake, as the transport saw it.
    struct Peer {
        bool known = false;
        int64_t pid = 0;
        std::string userName;
    };

    // What the handshake needs of the rest of the service; the server object provides it.
    class Services {
      public:
        virtual ~Services() = default;
        // Registers a client session made from the handshake content (with the peer's pid and
        // user when known) under a fresh cookie and returns the cookie. Throws
        // std::runtime_error "client session info is invalid" when the content does not make a
        // session.
        virtual std::string registerClientSession(const json::Object& content,
                                                  const Peer& peer) = 0;
        virtual uint16_t getHttpPort() = 0;
        virtual uint16_t getWebSocketPort() = 0;
        virtual std::string getDatabaseVersion() = 0;
        // Why the product database started empty at the last start (damaged, no good backup),
        // naming the moved-aside file; empty when it did not.
        virtual std::string getDatabaseResetNotice() { return std::string(); }
        virtual std::string getAppVersion() = 0;    // "2024.0.0"
        virtual uint32_t getBuildStamp() = 0;       // 0xE3C5AAE5
        // The endpoint configuration as the clients read it; it carries the client secret.
        virtual void populateWebConfig(json::Object& object) = 0;
    };

    explicit TesselHandshakeHandler(std::shared_ptr<Services> services);
    ~TesselHandshakeHandler() override;

    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return ServicePaths::Tessel::kHandshake; }

    // The service's expected text for the token the clients are configured with.
    static std::string ExpectedToken();
    static bool VerifyToken(const std::string& token);

  private:
    std::shared_ptr<Services> _services;
    LoggingComponent* _log;
};

}  // namespace ZT
