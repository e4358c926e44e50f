#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"
#include "messaging/TesselAuthSession.h"

namespace ZT {

// The record of a signed session as the service signs it: the clients' record with the key and
// IV also as base64 text. The raw key and IV are never written.
class TesselAuthSessionEx : public TesselAuthSession, public Serializable {
  public:
    static constexpr const char* kApiVersion = "2.0";
    static constexpr size_t kKeyBytes = 32;
    static constexpr size_t kIvBytes = 16;

    TesselAuthSessionEx(uint64_t connectionId, int32_t httpPort, int32_t wsPort,
                        const std::string& serverVersion, const std::string& buildStamp,
                        const std::string& key, const std::string& iv);

    // "connectionId", "tesselApiVersion", "tesselHttp", "tesselWs", "tesselServerVersion",
    // "tesselBuildStamp", "tesselAuth", "tesselVec", in this order.
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new TesselAuthSessionEx(*this); }

    const std::string& keyText() const { return _keyText; }
    const std::string& ivText() const { return _ivText; }

  private:
    std::string _keyText;  // libb64 layout: 44 characters and a line feed
    std::string _ivText;   // 24 characters and a line feed
};

// What a client sends when it asks for a signed session. "clientStatus" is ignored.
class TesselAuthClientInfo : public Deserializable {
  public:
    // Reads "clientName", "clientVersion", "clientContext", "tesselProtocolVersion" when present;
    // false when one of them is not a string.
    bool initWithJsonObject(const json::Object& object) override;

    std::string clientName;
    std::string clientVersion = "0.0";
    std::string clientContext;
    std::string protocolVersion = "1.6";
};

}  // namespace ZT
