#pragma once

#include <string>

#include "model/OAuth2config.h"

namespace ZTL {
class SessionInfo;
}
namespace json {
class Object;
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

    static constexpr const char* kRedirectUri = "qvapp://localhost/identity/v1/veltro";
    static constexpr const char* kScope = "openid+profile+email+name+given_name";
    static constexpr const char* kAuthorizePathAndQuery =
        "/oauth2/authz/?response_type=code&client_id=$client_id&state=$state"
        "&redirect_uri=$redirect_uri&scope=$scope";
    static constexpr const char* kTokenPath = "/oauth2/access";

    // What sign-in uses when the handshake gave no identity origin or client pair. A deployment
    // setting: the defaults stand until the application sets other values at start.
    struct SignInFallback {
        std::string identityOrigin = "https://identity.tarnby.invalid";
        std::string clientId = "7E3D90B2-4C1F-4A6E-9D25-61F0B8C4A3E7";
        std::string clientSecret = "2B8F6C14-D0A9-4E73-8B52-C97E1D046F38";
    };
    static SignInFallback getSignInFallback();
    static void setSignInFallback(const SignInFallback& fallback);

    // The variation, the token and the five web settings of the handshake reply.
    void initWithSessionInfo(const ZTL::SessionInfo& info);

    // The sign-in configuration: the handshake's identity origin and client pair where given,
    // the fallback otherwise, the redirect URI and scope above, and a fresh state on each call.
    OAuth2config toOAuth2Config() const;
    // {"endpoint": {"qv": {urlIdP, urlStore, urlProfile, o2ClientId, o2ClientSec},
    // "serviceVariation", "authToken"}} for the page. The secret and the token are written
    // empty: they never reach a page.
    bool populateJsonObject(json::Object& object) const;

    std::string urlIdP;
    std::string urlStore;
    std::string urlProfile;
    std::string o2ClientId;
    std::string o2ClientSec;
    std::string serviceVariation = kDefaultServiceVariation;
    std::string authToken;
};

}  // namespace ZT
