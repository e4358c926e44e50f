#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZT {

// Where the service listens: "xkx_link" in the socket folder ("/tmp" under the root).
std::string ServiceSocketPath();
// The users a client accepts as the server on the service socket: root, the client's own user,
// and the owner of the root folder of a development or test installation (TARNBY_ROOT), under
// which the whole system runs as that user.
std::vector<uint32_t> ServicePeerUids();
// The service's launch property list: "com.tarnby.service.plist" in the launch daemons folder.
std::string ServicePlistPath();
// The lock that one running service holds: "tarnby-service.lock" in the run folder.
std::string ServiceLockPath();
// The service's product database: "Tarnby/.service/products.db" in the shared folder.
std::string ServiceDatabasePath();

}  // namespace ZT
