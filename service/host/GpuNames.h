#pragma once

#include <string>

namespace ZT {

// The names of the machine's graphics devices (GpuDevices), each followed by one space. Cached
// for the process once a device was found; "Unknown GPU devices" when listing failed.
std::string GetGpuNames();

}  // namespace ZT
