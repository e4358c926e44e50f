#pragma once

#include <string>

#include "service/host/EndpointConfig.h"

namespace ZT {

// The endpoint configuration in force: the running server's, or the built-in values when there
// is no server.
Plenora::EndpointConfig CurrentEndpointConfig();
// The identity service's base URL ("urlIdP"), the built-in one when the configuration has none.
std::string IdentityBaseUrl();

}  // namespace ZT
