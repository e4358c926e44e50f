#pragma once

#include <string>

namespace ZT {
namespace xpc {

// Where the socket of a named service lives: <run dir>/xpc/<name>, the place where the launch
// keeper listens for a job's MachServices entry and where a listener of that name binds.
// Names are reverse-DNS words: letters, digits, ".", "-" and "_", not starting with ".", at
// most kMaxServiceNameLength characters.
constexpr size_t kMaxServiceNameLength = 64;
bool IsValidServiceName(const std::string& name);
// The folder holding every service's socket.
std::string ServiceSocketFolder();
// Throws std::invalid_argument for a name that is not valid or a path too long for a socket.
std::string ServiceSocketPath(const std::string& name);

}  // namespace xpc
}  // namespace ZT
