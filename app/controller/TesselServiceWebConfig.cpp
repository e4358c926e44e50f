/*
 * Carries the web settings of the service's handshake to the code that needs them.
 * initWithSessionInfo copies them in, toOAuth2Config turns them into a sign-in configuration, and
 * populateJsonObject writes them out for the page. Gaps in the sign-in values are filled from one
 * process-wide fallback, which is guarded by a mutex and handed out by value, so a later change
 * does not alter a copy already taken.
 */
#include "app/controller/TesselServiceWebConfig.h"

#include <mutex>

#include "foundation/Uuid.h"
#include "foundation/json/Elements.h"
#include "messaging/client/ProductAPI.h"

namespace ZT {

namespace {

std::mutex& fallbackMutex() {
    static std::mutex mutex;
    return mutex;
}

TesselServiceWebConfig::SignInFallback& fallbackValue() {
    static TesselServiceWebConfig::SignInFallback fallback;
    return fallback;
}

}  // namespace

TesselServiceWebConfig::SignInFallback TesselServiceWebConfig::getSignInFallback() {
    std::lock_guard<std::mutex> lock(fallbackMutex());
    return fallbackValue();
}

void TesselServiceWebConfig::setSignInFallback(const SignInFallback& fallback) {
    std::lock_guard<std::mutex> lock(fallbackMutex());
    fallbackValue() = fallback;
}

OAuth2config TesselServiceWebConfig::toOAuth2Config() const {
    const SignInFallback fallback = getSignInFallback();
    OAuth2config config;
    // The reference binds to the local fallback copy or to the member, and both outlive its use
    // here. An empty string counts as not given.
    const std::string& origin = urlIdP.empty() ? fallback.identityOrigin : urlIdP;
    // The "$client_id", "$state" and other placeholders are still unreplaced in this URL; their
    // values travel in the fields set below.
    config.authorizeUrl = origin + kAuthorizePathAndQuery;
    config.tokenUrl = origin + kTokenPath;
    config.clientId = o2ClientId.empty() ? fallback.clientId : o2ClientId;
    config.clientSecret = o2ClientSec.empty() ? fallback.clientSecret : o2ClientSec;
    config.redirectUri = kRedirectUri;
    config.state = GenerateUUIDString();
    config.scope = kScope;
    return config;
}

bool TesselServiceWebConfig::populateJsonObject(json::Object& object) const {
    json::Object qv;
    qv["urlIdP"] = json::String(urlIdP);
    qv["urlStore"] = json::String(urlStore);
    qv["urlProfile"] = json::String(urlProfile);
    qv["o2ClientId"] = json::String(o2ClientId);
    qv["o2ClientSec"] = json::String(std::string());
    json::Object endpoint;
    endpoint["qv"] = qv;
    endpoint["serviceVariation"] = json::String(serviceVariation);
    endpoint["authToken"] = json::String(std::string());
    object["endpoint"] = endpoint;
    return true;
}

// Overwrites all seven fields, so an empty value in the reply also replaces an earlier one,
// including the default service variation.
void TesselServiceWebConfig::initWithSessionInfo(const ZTL::SessionInfo& info) {
    serviceVariation = info.serviceVariation;
    authToken = info.authToken;
    urlIdP = info.webSettings.urlIdP;
    urlStore = info.webSettings.urlStore;
    urlProfile = info.webSettings.urlProfile;
    o2ClientId = info.webSettings.o2ClientId;
    o2ClientSec = info.webSettings.o2ClientSec;
}

}  // namespace ZT
