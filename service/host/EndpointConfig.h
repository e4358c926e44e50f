#pragma once

#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace ZT {
class LoggingComponent;
}

namespace Plenora {

// The addresses and OAuth2 client pair of the maker's web services. Built-in production values,
// replaced by a signed "endpoint.config" in the service's support folder: the file counts only
// when its "endpoint" object verifies (SignedJson.h); otherwise every field keeps its default.
class EndpointConfig : public Serializable, public Deserializable {
  public:
    static constexpr const char* kFileName = "endpoint.config";
    // The fixed web-site address reported as "endpointUrl".
    static constexpr const char* kEndpointUrl = "https://www.tarnby.invalid";

    EndpointConfig();

    // Reads the whole file's object: {"endpoint": {...}, "signature": "<base64>"}. True only
    // when both are present, well-typed and the signature verifies; on false every field holds
    // its default again, whatever was read.
    bool initWithJsonObject(const json::Object& object) override;
    // The handshake's "webConfig": "authToken", "serviceVariation", "endpointUrl", "qv".
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new EndpointConfig(*this); }

    std::string urlIdP;
    std::string urlIdSc;
    std::string urlStore;
    std::string urlProfile;
    std::string o2ClientId;
    std::string o2ClientSec;
    std::string serviceVariation;
    std::string authToken;

  private:
    bool read(const json::Object& object);
};

// The configuration of the file at `path`: the defaults when there is no file, or when it does
// not parse, is not signed or does not verify (silently); an error raised while loading is
// logged at WARN as "Could not parse endpoint cfg: ..." and leaves `config` as it was.
void LoadEndpointConfig(const std::string& path, EndpointConfig& config, ZT::LoggingComponent* log);

}  // namespace Plenora
