/*
 * Checks the volume description as a plain value: how a file system's text name becomes a kind,
 * what JSON object is made from the fields, and whether a clone carries them all. Each test fills
 * its own objects through the setters and reads them back through the getters or JSON keys, so the
 * tests share no state and need no real volume.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/VolumeInfo.h"
#include "foundation/json/Elements.h"

namespace {

using ZT::VolumeInfo;

TEST(VolumeInfo, FileSystemKindsFromText) {
    // Upper and lower case are treated alike, and several names lead to one kind: msdos, FAT32 and
    // vfat all read back as "fat", so the description is the kind's own text and not the input.
    // Names are compared whole: exfat, smbfs and afpfs contain a known name but stay unknown, with
    // an empty description.
    const struct {
        std::string kind;
        VolumeInfo::_FSType type;
        std::string description;
    } cases[] = {
        {"hfs", VolumeInfo::kFSHfs, "hfs"},    {"HFS", VolumeInfo::kFSHfs, "hfs"},
        {"ntfs", VolumeInfo::kFSNtfs, "ntfs"}, {"msdos", VolumeInfo::kFSFat, "fat"},
        {"FAT32", VolumeInfo::kFSFat, "fat"},  {"fat", VolumeInfo::kFSFat, "fat"},
        {"vfat", VolumeInfo::kFSFat, "fat"},   {"nfs", VolumeInfo::kFSNfs, "nfs"},
        {"nfs4", VolumeInfo::kFSNfs, "nfs"},   {"smb", VolumeInfo::kFSSmb, "smb"},
        {"cifs", VolumeInfo::kFSSmb, "smb"},   {"afp", VolumeInfo::kFSAfp, "afp"},
        {"", VolumeInfo::kFSUnknown, ""},      {"apfs", VolumeInfo::kFSUnknown, ""},
        {"exfat", VolumeInfo::kFSUnknown, ""}, {"smbfs", VolumeInfo::kFSUnknown, ""},
        {"afpfs", VolumeInfo::kFSUnknown, ""}, {"ext4", VolumeInfo::kFSUnknown, ""},
    };
    for (const auto& c : cases) {
        VolumeInfo info;
        info.setFilesystemType(c.kind);
        EXPECT_EQ(info.getFilesystemType(), c.type) << c.kind;
        EXPECT_EQ(info.getFilesystemTypeDescription(), c.description) << c.kind;
    }
    VolumeInfo info;
    // The setter also takes the enum itself, which skips the text lookup. A value without a text
    // of its own must still give an empty description.
    info.setFilesystemType(static_cast<VolumeInfo::_FSType>(9));
    EXPECT_EQ(info.getFilesystemTypeDescription(), "");
}

TEST(VolumeInfo, JsonChoosesIconAndTransferMode) {
    // The file system chooses the icon only for a volume that is neither removable nor on the
    // network. The last two rows pair HFS and NTFS with those flags: both fall back to the plain
    // icon, and the mode turns from "reference" to "copy".
    const struct {
        bool removable, network;
        VolumeInfo::_FSType type;
        std::string icon, mode;
    } cases[] = {
        {false, false, VolumeInfo::kFSHfs, "/content/images/Hard_Disk_White_Apple.png",
         "reference"},
        {false, false, VolumeInfo::kFSNtfs, "/content/images/Hard_Disk_White_Windows.png",
         "reference"},
        {false, false, VolumeInfo::kFSFat, "/content/images/Hard_Disk_White_Windows.png",
         "reference"},
        {false, false, VolumeInfo::kFSUnknown, "/content/images/Hard_Disk_White.png", "reference"},
        {true, false, VolumeInfo::kFSHfs, "/content/images/Hard_Disk_White.png", "copy"},
        {false, true, VolumeInfo::kFSNtfs, "/content/images/Hard_Disk_White.png", "copy"},
    };
    for (const auto& c : cases) {
        VolumeInfo info;
        info.setVolumeName("Backup");
        info.setMountPoint("/media/user/Backup");
        info.setIsRemovable(c.removable);
        info.setIsNetworkVolume(c.network);
        info.setFilesystemType(c.type);
        info.setVolumeSpaceInfo({1000, 250});
        json::Object object;
        ASSERT_TRUE(info.populateJsonObject(object));
        // Reading through a const reference selects the const lookup. The casts below are not
        // checked at run time, so a key that changes its JSON type has to be changed here as well.
        const json::Object& read = object;
        EXPECT_EQ(static_cast<const json::String&>(read["displayIcon"]).Value(), c.icon);
        EXPECT_EQ(static_cast<const json::String&>(read["preferredTransferMode"]).Value(), c.mode);
        EXPECT_EQ(static_cast<const json::String&>(read["name"]).Value(), "Backup");
        EXPECT_EQ(static_cast<const json::Boolean&>(read["isRemovable"]).Value(), c.removable);
        EXPECT_EQ(static_cast<const json::Boolean&>(read["isNetwork"]).Value(), c.network);
        EXPECT_FALSE(static_cast<const json::Boolean&>(read["isReadOnly"]).Value());
        // Expected in all rows, also where the preferred mode is "copy": the preference does not
        // withdraw the support.
        EXPECT_TRUE(static_cast<const json::Boolean&>(read["supportsReferenceTransfers"]).Value());
        EXPECT_EQ(static_cast<const json::Number&>(read["capacity"]).Value(), 1000);
        EXPECT_EQ(static_cast<const json::Number&>(read["availableBytes"]).Value(), 250);
        // The kind is written as its enum number, so renumbering the enum would change the JSON
        // that readers get.
        EXPECT_EQ(static_cast<const json::Number&>(read["fsType"]).Value(), c.type);
        EXPECT_NE(static_cast<const json::String&>(read["resource"]).Value().find("Backup"),
                  std::string::npos);
    }
}

// The text values all differ and the four flags are all true, so a field left out or mixed up in
// copying shows. A field added to the class needs a line here in both halves.
TEST(VolumeInfo, CopiesEveryField) {
    VolumeInfo info;
    info.setVolumeName("n");
    info.setVolumeIdentifier("id");
    info.setMediaKind("kind");
    info.setSystemDeviceName("sdb1");
    info.setMountPoint("/m");
    info.setFilesystemType(VolumeInfo::kFSSmb);
    info.setIsRemovable(true);
    info.setIsReadOnly(true);
    info.setIsNetworkVolume(true);
    info.setCanEject(true);
    info.setVolumeSpaceInfo({5, 6});
    // The caller owns the clone, which comes back as the base type; the unique_ptr frees it.
    std::unique_ptr<Serializable> cloned(info.clone());
    const auto& copy = *static_cast<VolumeInfo*>(cloned.get());
    EXPECT_EQ(copy.getVolumeName(), "n");
    EXPECT_EQ(copy.getVolumeIdentifier(), "id");
    EXPECT_EQ(copy.getMediaKind(), "kind");
    EXPECT_EQ(copy.getSystemDeviceName(), "sdb1");
    EXPECT_EQ(copy.getMountPoint(), "/m");
    EXPECT_EQ(copy.getFilesystemType(), VolumeInfo::kFSSmb);
    EXPECT_TRUE(copy.isRemovable() && copy.isReadOnly() && copy.isNetworkVolume() &&
                copy.canEject());
    EXPECT_EQ(copy.getVolumeSpaceInfo().capacity, 5u);
    EXPECT_EQ(copy.getVolumeSpaceInfo().available, 6u);
    // A fresh object has capacity 0, so the 5 above can only have come from the copy.
    EXPECT_EQ(VolumeInfo().getVolumeSpaceInfo().capacity, 0u);
}

}  // namespace
