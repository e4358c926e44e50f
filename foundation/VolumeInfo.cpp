/*
 * Maps file system kind names to a small enum and back, and turns a volume's fields into the JSON
 * object that describes it. One table drives the text-to-enum direction, while a switch gives one
 * canonical name per enum value, so several spellings collapse into one. The JSON step also
 * derives two values that are not stored, the icon and the preferred transfer mode, from the type
 * and the removable and network flags.
 */
#include "foundation/VolumeInfo.h"

#include "foundation/StringUtils.h"
#include "foundation/Url.h"
#include "foundation/json/Elements.h"

namespace ZT {

namespace {

struct KindName {
    const char* kind;
    VolumeInfo::_FSType type;
};

// Keys must be lower case, because the lookup lowers its input but not these.
const KindName kKinds[] = {
    {"hfs", VolumeInfo::kFSHfs},    {"hfsplus", VolumeInfo::kFSHfs}, {"ntfs", VolumeInfo::kFSNtfs},
    {"ntfs3", VolumeInfo::kFSNtfs}, {"msdos", VolumeInfo::kFSFat},   {"fat32", VolumeInfo::kFSFat},
    {"fat", VolumeInfo::kFSFat},    {"vfat", VolumeInfo::kFSFat},    {"nfs", VolumeInfo::kFSNfs},
    {"nfs4", VolumeInfo::kFSNfs},   {"smb", VolumeInfo::kFSSmb},     {"smb3", VolumeInfo::kFSSmb},
    {"cifs", VolumeInfo::kFSSmb},   {"afp", VolumeInfo::kFSAfp},
};

const char* const kIconPlain = "/content/images/Hard_Disk_White.png";
const char* const kIconApple = "/content/images/Hard_Disk_White_Apple.png";
const char* const kIconWindows = "/content/images/Hard_Disk_White_Windows.png";

}  // namespace

VolumeInfo::_FSType VolumeInfo::filesystemTypeFromText(const std::string& kind) {
    // "NTFS3" becomes "ntfs3" and gives kFSNtfs; "ext4" matches no row and gives kFSUnknown.
    const std::string lower = LowerAscii(kind);
    for (const auto& entry : kKinds) {
        if (lower == entry.kind) {
            return entry.type;
        }
    }
    return kFSUnknown;
}

// Not an exact inverse of the lookup: "cifs" is stored as kFSSmb and reads back as "smb". An
// unknown type gives an empty string.
std::string VolumeInfo::getFilesystemTypeDescription() const {
    switch (_fsType) {
        case kFSHfs:
            return "hfs";
        case kFSNtfs:
            return "ntfs";
        case kFSFat:
            return "fat";
        case kFSNfs:
            return "nfs";
        case kFSSmb:
            return "smb";
        case kFSAfp:
            return "afp";
        default:
            return std::string();
    }
}

bool VolumeInfo::populateJsonObject(json::Object& object) const {
    // Either flag is enough to choose "copy" below and to keep the plain icon, so a removable NTFS
    // volume does not get the Windows one.
    const bool copyOnly = _removable || _network;
    const char* icon = kIconPlain;
    if (!copyOnly && _fsType == kFSHfs) {
        icon = kIconApple;
    } else if (!copyOnly && (_fsType == kFSNtfs || _fsType == kFSFat)) {
        icon = kIconWindows;
    }
    object["name"] = json::String(_volumeName);
    object["resource"] = json::String(Url::CreateFromFilePath(_mountPoint).getResourcePath());
    object["isRemovable"] = json::Boolean(_removable);
    object["isNetwork"] = json::Boolean(_network);
    object["isReadOnly"] = json::Boolean(_readOnly);
    object["canEject"] = json::Boolean(_canEject);
    // A double holds whole byte counts exactly up to 2^53; larger ones are rounded.
    object["capacity"] = json::Number(static_cast<double>(_space.capacity));
    object["availableBytes"] = json::Number(static_cast<double>(_space.available));
    object["fsType"] = json::Number(static_cast<double>(_fsType));
    object["displayIcon"] = json::String(icon);
    object["supportsReferenceTransfers"] = json::Boolean(true);
    object["preferredTransferMode"] = json::String(copyOnly ? "copy" : "reference");
    return true;
}

}  // namespace ZT
