#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/BlockDevices.h"

namespace ZT {
namespace test {

inline void WriteFixtureText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Fake sysfs and /dev folders below `root`, and BlockDevices pointed at them: an internal disk
// sda (8:0) with one read-only partition sda1 (8:1, with a file-system and a partition UUID),
// and the partition sdb1 (8:17) of a USB stick labelled "MY STICK". The caller points
// BlockDevices back with SetRoots("", "").
inline void MakeBlockDeviceFixture(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const fs::path sys = root / "sys";
    const fs::path dev = root / "dev";
    const fs::path internal = sys / "devices/pci0000:00/0000:00:1f.2/ata1/host0/block/sda";
    const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-1/host6/block/sdb";
    WriteFixtureText(internal / "removable", "0\n");
    WriteFixtureText(internal / "ro", "0\n");
    WriteFixtureText(internal / "sda1/partition", "1\n");
    WriteFixtureText(internal / "sda1/ro", "1\n");
    WriteFixtureText(usb / "removable", "1\n");
    WriteFixtureText(usb / "sdb1/partition", "1\n");
    WriteFixtureText(usb / "sdb1/ro", "0\n");
    fs::create_directories(sys / "dev/block");
    fs::create_symlink(internal, sys / "dev/block/8:0");
    fs::create_symlink(internal / "sda1", sys / "dev/block/8:1");
    fs::create_symlink(usb / "sdb1", sys / "dev/block/8:17");
    fs::create_directories(dev / "disk/by-label");
    fs::create_directories(dev / "disk/by-uuid");
    fs::create_directories(dev / "disk/by-partuuid");
    fs::create_symlink("../../sdb1", dev / "disk/by-label/MY\\x20STICK");
    fs::create_symlink("../../sdb1", dev / "disk/by-uuid/ABCD-1234");
    fs::create_symlink("../../sda1", dev / "disk/by-uuid/0d3b1c8e-5c1e-4f0a-9a55-2c8c0e4b7f10");
    fs::create_symlink("../../sda1", dev / "disk/by-partuuid/8e7a7f4c-01");
    BlockDevices::SetRoots(sys.string(), dev.string());
}

}  // namespace test
}  // namespace ZT
