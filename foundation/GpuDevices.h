#pragma once

#include <string>
#include <vector>

namespace ZT {

// The machine's graphics devices, as the cards of /sys/class/drm (under the root folder) show
// them.
class GpuDevices {
  public:
    // One name per card ("card0", "card1", ...; their connectors are skipped), in card order:
    // "<vendor> <device>" from pci.ids, the vendor alone when the list lacks the device, or
    // "GPU <vendor id>:<device id>".
    static std::vector<std::string> listNames();
};

}  // namespace ZT
