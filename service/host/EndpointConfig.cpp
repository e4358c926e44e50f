/*
 * Builds the endpoint configuration in steps: built-in defaults first, then the members of a
 * signed JSON object laid over them, then a check of the signature that decides whether the result
 * counts. Reading works on a scratch object, so a caller sees either a fully verified
 * configuration or plain defaults. Loading from a path wraps this and assigns the caller's object
 * last. The same fields are written out again, under partly different names, for clients.
 */
#include "service/host/EndpointConfig.h"

#include "foundation/FileActionHelper.h"
#include "foundation/LoggingComponent.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "service/host/SignedJson.h"

namespace Plenora {

namespace {

// A member that is present must have the expected kind; absent leaves the field as it was.
bool readOptionalString(const json::Object& object, const char* name, std::string& field) {
    if (object.Find(name) == object.End()) {
        return true;
    }
    return GetJsonType<json::String, std::string>(name, field, object);
}

}  // namespace

EndpointConfig::EndpointConfig()
    : urlIdP("https://identity.tarnby.invalid"),
      urlIdSc("https://identity-api.tarnby.invalid"),
      urlStore("https://store.tarnby.invalid"),
      urlProfile("identity.tarnby.invalid"),
      o2ClientId("5A1C7E30-9B42-4D86-A1F9-3E7B02C65D84"),
      o2ClientSec("C84E2A91-6F07-4B3D-9E58-0D2A7C1B94F6"),
      serviceVariation("production") {}

// Fills the fields before the signature is checked, so after a false result this object may hold a
// mix of defaults and unverified values. Call it on an object that can be thrown away, as
// initWithJsonObject does.
bool EndpointConfig::read(const json::Object& object) {
    const auto endpointMember = object.Find("endpoint");
    std::string signature;
    if (endpointMember == object.End() ||
        !GetJsonType<json::String, std::string>("signature", signature, object)) {
        return false;
    }
    const json::Object* endpoint =
        ZT::json_lookup::elementAs<json::Object>(endpointMember->element);
    if (endpoint == nullptr || !readOptionalString(*endpoint, "token", authToken) ||
        !readOptionalString(*endpoint, "variation", serviceVariation)) {
        return false;
    }
    const auto qvMember = endpoint->Find("qv");
    // "qv" may be missing, and each of its members too: an object with just "urlStore" replaces
    // that one address and keeps the other defaults. A "qv" that is not an object fails the whole
    // read.
    if (qvMember != endpoint->End()) {
        const json::Object* qv = ZT::json_lookup::elementAs<json::Object>(qvMember->element);
        if (qv == nullptr || !readOptionalString(*qv, "urlIdP", urlIdP) ||
            !readOptionalString(*qv, "urlIdSc", urlIdSc) ||
            !readOptionalString(*qv, "urlStore", urlStore) ||
            !readOptionalString(*qv, "urlProfile", urlProfile) ||
            !readOptionalString(*qv, "o2ClientId", o2ClientId) ||
            !readOptionalString(*qv, "o2ClientSec", o2ClientSec)) {
            return false;
        }
    }
    // The signature covers the "endpoint" object as a whole, including members that were not read
    // above.
    return VerifySignedJson(*endpoint, signature);
}

bool EndpointConfig::initWithJsonObject(const json::Object& object) {
    EndpointConfig candidate;
    bool verified = false;
    try {
        verified = candidate.read(object);
    } catch (const std::exception&) {
        verified = false;
    }
    // Nothing of an unverified file survives: not even the variation or the token.
    *this = verified ? candidate : EndpointConfig();
    return verified;
}

// Not the inverse of initWithJsonObject: "token" is written as "authToken" and "variation" as
// "serviceVariation", without "endpoint" or "signature", so this output cannot be read back as a
// configuration file.
bool EndpointConfig::populateJsonObject(json::Object& object) const {
    json::Object qv;
    qv["urlIdP"] = json::String(urlIdP);
    qv["urlIdSc"] = json::String(urlIdSc);
    qv["urlStore"] = json::String(urlStore);
    qv["urlProfile"] = json::String(urlProfile);
    qv["o2ClientId"] = json::String(o2ClientId);
    qv["o2ClientSec"] = json::String(o2ClientSec);
    object["authToken"] = json::String(authToken);
    object["serviceVariation"] = json::String(serviceVariation);
    object["endpointUrl"] = json::String(kEndpointUrl);
    object["qv"] = qv;
    return true;
}

void LoadEndpointConfig(const std::string& path, EndpointConfig& config,
                        ZT::LoggingComponent* log) {
    try {
        EndpointConfig loaded;
        if (ZT::FileActionHelper::DoesPathExist(path) && !loaded.initWithContentsOfFile(path)) {
            loaded = EndpointConfig();
        }
        // Assigned after everything that can throw while loading, which is why an error leaves the
        // caller's configuration untouched.
        config = loaded;
    } catch (const std::exception& error) {
        ZT::logTo(log, ZT::kLogWarning,
                  std::string("Could not parse endpoint cfg: ") + error.what());
    }
}

}  // namespace Plenora
