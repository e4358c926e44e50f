#pragma once

#include <string>

namespace ZT {

// What the kernel and udev tell about one block device.
struct BlockDeviceInfo {
    std::string name;      // kernel name, such as "sdb1"
    std::string diskName;  // the whole disk that holds it, such as "sdb" (its own name for a disk)
    bool removable = false;  // removable media (the disk's "removable" attribute)
    bool external = false;   // attached through an external bus (USB, FireWire, Thunderbolt)
    bool readOnly = false;
    std::string label;     // file-system label, from udev's by-label links
    std::string uuid;      // file-system UUID, from udev's by-uuid links
    std::string partUuid;  // partition UUID, from udev's by-partuuid links
};

// Reads block devices from sysfs (/sys/dev/block, /sys/block) and udev's /dev/disk links.
class BlockDevices {
  public:
    static constexpr const char* kDefaultSysRoot = "/sys";
    static constexpr const char* kDefaultDevRoot = "/dev";

    // Points the reader at other sysfs and /dev folders (tests use fixtures); empty restores the
    // defaults.
    static void SetRoots(const std::string& sysRoot, const std::string& devRoot);

    // Describes the device with the given numbers; false when it is no block device.
    static bool Describe(unsigned major, unsigned minor, BlockDeviceInfo& info);

    // Undoes udev's \xNN escapes in link names.
    static std::string UnescapeUdev(const std::string& text);
};

}  // namespace ZT
