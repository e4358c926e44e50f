#pragma once

#include "service/host/EndpointConfig.h"

namespace ZT {

// The server object's endpoint configuration as the libraries above the host read it (release
// queries, payload downloads). The host registers the default entry, which reads the published
// server object and falls back to the built-in configuration while there is none; tests
// register their own (unregister the default first).
class EndpointConfigSource {
  public:
    virtual ~EndpointConfigSource();
    virtual Plenora::EndpointConfig getEndpointConfig() const = 0;

    // The variation of getEndpointConfig: "production" or "qa".
    std::string getServiceVariation() const { return getEndpointConfig().serviceVariation; }
    bool isQaServiceVariation() const { return getServiceVariation() == "qa"; }
};

// The registered source (the default one unless a test replaced it).
EndpointConfigSource& GetEndpointConfigSource();
// Registers the default source (kept when one is registered already).
void RegisterServerEndpointConfigSource();

}  // namespace ZT
