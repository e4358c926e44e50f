#pragma once

#include <string>

namespace ZTL {
class SessionInfo;
}

namespace ZT {

// The web configuration that the service reports in its handshake. The client secret and the
// token are secrets: nothing here writes them anywhere.
class TesselServiceWebConfig {
  public:
    static constexpr const char* kDefaultServiceVariation = "production";

    TesselServiceWebConfig() = default;
    virtual ~TesselServiceWebConfig() = default;
    TesselServiceWebConfig(const TesselServiceWebConfig&) = default;
    TesselServiceWebConfig& operator=(const TesselServiceWebConfig&) = default;

    // The variation, the token and the five web settings of the handshake reply.
    void initWithSessionInfo(const ZTL::SessionInfo& info);

    std::string urlIdP;
    std::string urlStore;
    std::string urlProfile;
    std::string o2ClientId;
    std::string o2ClientSec;
    std::string serviceVariation = kDefaultServiceVariation;
    std::string authToken;
};

}  // namespace ZT
