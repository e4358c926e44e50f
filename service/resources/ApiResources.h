#pragma once

#include <string>

#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

class TesselServer;

// The resources of this library for their rows of the service's tree ("/tessel/v1/supportpackage",
// "/tessel/v1/products", "/qvo/v1/kvp", "/qvo/v1/service", "/qvo/v1/products"); null for any other path. The key-value resource has the
// server as its observer.
RefPtr<ServerResourceHandlerBase> CreateApiResource(const std::string& path, TesselServer& server);

}  // namespace ZT
