#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZT {

// Where the service listens and clients connect: "xkx_link" in the run folder ("/run/tarnby"
// under the root), which only root can write, so no user can take the name first.
std::string ServiceSocketPath();
// The name older peers expect: "xkx_link" in the shared socket folder ("/tmp" under the root).
// The service puts a link to its socket there when the name is free, and never fails for it.
std::string LegacyServiceSocketPath();
// Makes the legacy name a link to the socket when nothing else holds it (a link of our own to
// the same place is kept); false with the reason when it is left as it is.
bool LinkLegacyServiceSocket(std::string& why);
// Removes the legacy link when it is ours (a link to the socket), nothing else.
void UnlinkLegacyServiceSocket();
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

// A copy of the database that a reset ("qv1 service repair --force") moved aside beside it:
// "<name>-repair-<seconds>", or "<name>-repair-<seconds>-<attempt>" for a later one within the
// same second.
struct MovedAsideDatabase {
    long long seconds = 0;
    long long attempt = 0;
    std::string path;
};
// The moved-aside copies of the database, oldest first (companion files not counted).
std::vector<MovedAsideDatabase> MovedAsideDatabases(const std::string& database);

}  // namespace ZT
