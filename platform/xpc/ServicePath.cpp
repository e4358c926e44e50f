/*
 * Turns a service name into the path of its socket. The name is checked before it is joined to the
 * folder, so it cannot hold a slash or start with a dot and thus cannot name another folder.
 */
#include "platform/xpc/ServicePath.h"

#include <cctype>
#include <stdexcept>

#include "foundation/LocalSocket.h"
#include "foundation/PlatformLocations.h"

namespace ZT {
namespace xpc {

namespace {
const char kRunDir[] = "/run/tarnby";
const char kSocketSubFolder[] = "/xpc";
}  // namespace

bool IsValidServiceName(const std::string& name) {
    if (name.empty() || name.size() > kMaxServiceNameLength || name[0] == '.') {
        return false;
    }
    for (const char c : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // above 0x7f can be.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

std::string ServiceSocketFolder() {
    return PlatformLocations::getSystemPath(kRunDir) + kSocketSubFolder;
}

std::string ServiceSocketPath(const std::string& name) {
    if (!IsValidServiceName(name)) {
        throw std::invalid_argument("xpc: invalid service name '" + name + "'");
    }
    std::string path = ServiceSocketFolder() + "/" + name;
    // A path exactly as long as the limit is refused too.
    if (path.size() >= kMaxLocalSocketPathLength) {
        throw std::invalid_argument("xpc: socket path too long for service '" + name + "'");
    }
    return path;
}

}  // namespace xpc
}  // namespace ZT
