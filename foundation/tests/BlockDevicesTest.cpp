#include "foundation/BlockDevices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using ZT::BlockDeviceInfo;
using ZT::BlockDevices;

namespace {

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A sysfs and /dev fixture with an internal disk with one partition and a USB stick.
class BlockDevicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path root = ZT::test::TestRoot::makeFolder("devices");
        const fs::path sys = root / "sys";
        const fs::path dev = root / "dev";
        const fs::path internal = sys / "devices/pci0000:00/0000:00:1f.2/ata1/host0/block/sda";
        const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-1/host6/block/sdb";
        writeText(internal / "removable", "0\n");
        writeText(internal / "ro", "0\n");
        writeText(internal / "sda1/partition", "1\n");
        writeText(internal / "sda1/ro", "1\n");
        writeText(usb / "removable", "1\n");
        writeText(usb / "sdb1/partition", "1\n");
        writeText(usb / "sdb1/ro", "0\n");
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
    void TearDown() override { BlockDevices::SetRoots("", ""); }
};

TEST_F(BlockDevicesTest, DescribesDevicesFromSysfsAndUdevLinks) {
    struct Case {
        unsigned major, minor;
        const char* name;
        const char* disk;
        bool removable, external, readOnly;
        const char* label;
        const char* uuid;
        const char* partUuid;
    };
    const Case cases[] = {
        {8, 0, "sda", "sda", false, false, false, "", "", ""},
        {8, 1, "sda1", "sda", false, false, true, "", "0d3b1c8e-5c1e-4f0a-9a55-2c8c0e4b7f10",
         "8e7a7f4c-01"},
        {8, 17, "sdb1", "sdb", true, true, false, "MY STICK", "ABCD-1234", ""},
    };
    for (const auto& c : cases) {
        BlockDeviceInfo info;
        ASSERT_TRUE(BlockDevices::Describe(c.major, c.minor, info)) << c.name;
        EXPECT_EQ(c.name, info.name);
        EXPECT_EQ(c.disk, info.diskName) << c.name;
        EXPECT_EQ(c.removable, info.removable) << c.name;
        EXPECT_EQ(c.external, info.external) << c.name;
        EXPECT_EQ(c.readOnly, info.readOnly) << c.name;
        EXPECT_EQ(c.label, info.label) << c.name;
        EXPECT_EQ(c.uuid, info.uuid) << c.name;
        EXPECT_EQ(c.partUuid, info.partUuid) << c.name;
    }
}

TEST_F(BlockDevicesTest, NumbersOfNoBlockDeviceAreRefused) {
    BlockDeviceInfo info;
    info.name = "kept";
    EXPECT_FALSE(BlockDevices::Describe(0, 20, info));
    EXPECT_EQ("kept", info.name);
}

TEST(BlockDevicesUdevTest, UnescapesHexEscapes) {
    const std::pair<const char*, const char*> cases[] = {
        {"MY\\x20STICK", "MY STICK"}, {"a\\x2fb", "a/b"}, {"bad\\xZZ", "bad\\xZZ"},
        {"cut\\x2", "cut\\x2"},       {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, BlockDevices::UnescapeUdev(c.first)) << c.first;
    }
}

}  // namespace
