#pragma once

#include <string>

namespace ZT {

// Where the service listens: "/tmp/xkx_link" under TARNBY_ROOT (default "/").
std::string ServiceSocketPath();

}  // namespace ZT
