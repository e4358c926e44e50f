#pragma once

#include <string>

#include "service/host/EndpointConfig.h"

namespace ZT {

struct HttpResponse;

// The endpoint configuration in force: the running server's, or the built-in values when there
// is no server.
Plenora::EndpointConfig CurrentEndpointConfig();
// The identity service's base URL ("urlIdP"), the built-in one when the configuration has none.
std::string IdentityBaseUrl();
// "error making request" with what the failed query tells of its cause: the transport's words
// (refused, too slow, ...) or else the body, so that a client can say why.
std::string FailedQueryText(const HttpResponse& response);

}  // namespace ZT
