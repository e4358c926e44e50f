/*
 * Checks BlockDevices::Describe against a fake sysfs and /dev tree instead of the machine's own
 * devices, and the decoding of udev's hex escapes. Describe is given a major and minor number, and
 * each expected row combines what the sysfs folders say with the names of the /dev/disk links. The
 * roots stay set between calls, so the fixture sets them before each of its tests and resets them
 * afterwards.
 */
#include "foundation/BlockDevices.h"

#include <gtest/gtest.h>

#include "foundation/tests/BlockDeviceFixture.h"
#include "testing/TestRoot.h"

using ZT::BlockDeviceInfo;
using ZT::BlockDevices;

namespace {

// A sysfs and /dev fixture with an internal disk with one partition and a USB stick.
class BlockDevicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZT::test::MakeBlockDeviceFixture(ZT::test::TestRoot::makeFolder("devices"));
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
    // The fixture writes "removable" only for whole disks, so sdb1 has to take it from sdb.
    // Read-only is the partition's own: sda1 is read-only although sda is not.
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
    // The fixture has no 0:20 entry; the preset name shows that a refusal leaves info as it was.
    info.name = "kept";
    EXPECT_FALSE(BlockDevices::Describe(0, 20, info));
    EXPECT_EQ("kept", info.name);
}

TEST(BlockDevicesUdevTest, UnescapesHexEscapes) {
    // Two hex digits after the x become one byte (20 a space, 2f a slash); an invalid or cut-off
    // escape stays as written.
    const std::pair<const char*, const char*> cases[] = {
        {"MY\\x20STICK", "MY STICK"}, {"a\\x2fb", "a/b"}, {"bad\\xZZ", "bad\\xZZ"},
        {"cut\\x2", "cut\\x2"},       {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, BlockDevices::UnescapeUdev(c.first)) << c.first;
    }
}

}  // namespace
