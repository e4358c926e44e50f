#pragma once

#include <string>

namespace ZT {

// Where the service listens: "xkx_link" in the socket folder ("/tmp" under the root).
std::string ServiceSocketPath();

}  // namespace ZT
