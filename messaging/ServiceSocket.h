#pragma once

#include <string>

namespace ZT {

// Where the service listens: "xkx_link" in the socket folder ("/tmp" under the root).
std::string ServiceSocketPath();
// The service's launch property list: "com.tarnby.service.plist" in the launch daemons folder.
std::string ServicePlistPath();
// The service's product database: "Tarnby/.service/products.db" in the shared folder.
std::string ServiceDatabasePath();

}  // namespace ZT
