#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace Plenora {

// What a program of the local API ("/qvo/v1") says about itself when it asks for an access
// token. Every member is optional when read, and a text, flag or number of another JSON type
// keeps its default; a nested part that is not an object, or a number beyond 64 bits, throws the
// JSON reader's error to the caller.
class QVAuthRequest : public Serializable, public Deserializable {
  public:
    static constexpr const char* kDefaultClientIdentifier = "qv1api";
    static constexpr const char* kDefaultClientVersion = "1.0";

    // An identifier and a version, as the client and its parent host are named.
    struct Named : public Serializable, public Deserializable {
        std::string identifier;
        std::string version;
        bool populateJsonObject(json::Object& object) const override;
        bool initWithJsonObject(const json::Object& object) override;
    };
    struct Client : public Named {
        Client() {
            identifier = kDefaultClientIdentifier;
            version = kDefaultClientVersion;
        }
    };
    // The host application the client runs in.
    struct ParentHost : public Named {};
    struct Xlink : public Serializable, public Deserializable {
        std::string computerName;
        std::string hardwareIdentifier;
        bool populateJsonObject(json::Object& object) const override;
        bool initWithJsonObject(const json::Object& object) override;
    };

    bool populateJsonObject(json::Object& object) const override;
    bool initWithJsonObject(const json::Object& object) override;
    Serializable* clone() const override { return new QVAuthRequest(*this); }

    Client client;
    int64_t clientProcessId = 0;
    bool enableAnalytics = true;
    bool enableEventStream = false;
    std::string machineUser;
    ParentHost parentHost;
    Xlink xlink;
};

// The access token issued for a QVAuthRequest and when it expires (seconds since the epoch).
class QVAuthResponse : public Serializable, public Deserializable {
  public:
    bool populateJsonObject(json::Object& object) const override;
    bool initWithJsonObject(const json::Object& object) override;
    Serializable* clone() const override { return new QVAuthResponse(*this); }

    std::string accessToken;
    int64_t expiresAt = 0;
    std::string machineUser;
};

}  // namespace Plenora
