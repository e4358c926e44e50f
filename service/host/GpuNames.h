#pragma once

#include <string>

namespace ZT {

// The names of the machine's graphics devices, each followed by one space, in card order
// ("/sys/class/drm/card<N>", named from pci.ids where present, else by their PCI ids). Cached
// for the process once a device was found; "Unknown GPU devices" when listing failed.
std::string GetGpuNames();

}  // namespace ZT
