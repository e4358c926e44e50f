#include "service/accounts/IdentityEndpoint.h"

#include "service/host/TesselServer.h"

namespace ZT {

Plenora::EndpointConfig CurrentEndpointConfig() {
    TesselServer* server = TesselServer::getInstance();
    return server != nullptr ? server->getEndpointConfig() : Plenora::EndpointConfig();
}

std::string IdentityBaseUrl() {
    const std::string configured = CurrentEndpointConfig().urlIdP;
    return configured.empty() ? Plenora::EndpointConfig().urlIdP : configured;
}

}  // namespace ZT
