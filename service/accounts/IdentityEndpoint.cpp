/*
 * Finds the identity service's address and words failed queries, using built-in values when no
 * server exists or its urlIdP is empty.
 */
#include "service/accounts/IdentityEndpoint.h"

#include "messaging/HttpResponse.h"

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

std::string FailedQueryText(const HttpResponse& response) {
    // The transport's error wins over the body: error "refused" with body "x" gives "error making
    // request: refused".
    const std::string& words = response.error.empty() ? response.body : response.error;
    return words.empty() ? std::string("error making request")
                         : "error making request: " + words;
}

}  // namespace ZT
