/*
 * Holds what is known about one mounted volume as plain values, which a producer fills through
 * setters and which are read through getters or as JSON. The setters check nothing and do not
 * update each other, so related fields must be set consistently by the caller. The object has no
 * lock of its own, so sharing one between threads needs outside synchronisation.
 */
#pragma once

#include <cstdint>
#include <string>

#include "foundation/VolumeSpaceInfo.h"
#include "foundation/json/Serializable.h"

namespace ZT {

// The description of one mounted volume.
class VolumeInfo : public Serializable {
  public:
    // The numeric values are written to the JSON as "fsType", so renumbering them changes what its
    // readers see.
    enum _FSType : int32_t {
        kFSUnknown = 0,
        kFSHfs = 1,
        kFSNtfs = 2,
        kFSFat = 3,
        kFSNfs = 4,
        kFSSmb = 5,
        kFSAfp = 6,
    };

    VolumeInfo() = default;
    VolumeInfo(const VolumeInfo&) = default;
    VolumeInfo& operator=(const VolumeInfo&) = default;
    ~VolumeInfo() override = default;

    bool populateJsonObject(json::Object& object) const override;
    // Allocates a new object with the copy constructor; the copy shares no state with this one's
    // strings, flags or space counts.
    Serializable* clone() const override { return new VolumeInfo(*this); }

    const std::string& getVolumeName() const { return _volumeName; }
    void setVolumeName(const std::string& name) { _volumeName = name; }
    const std::string& getVolumeIdentifier() const { return _volumeIdentifier; }
    void setVolumeIdentifier(const std::string& identifier) { _volumeIdentifier = identifier; }
    const std::string& getMediaKind() const { return _mediaKind; }
    // Stores the text only. The file system type stays as it was until setFilesystemType is
    // called.
    void setMediaKind(const std::string& kind) { _mediaKind = kind; }
    const std::string& getSystemDeviceName() const { return _systemDeviceName; }
    void setSystemDeviceName(const std::string& name) { _systemDeviceName = name; }
    const std::string& getMountPoint() const { return _mountPoint; }
    void setMountPoint(const std::string& path) { _mountPoint = path; }

    _FSType getFilesystemType() const { return _fsType; }
    void setFilesystemType(_FSType type) { _fsType = type; }
    // From the kind that the system reports, compared whole after lower-casing; the Linux names
    // of the same file systems (vfat, ntfs3, nfs4, cifs, hfsplus...) are accepted too.
    void setFilesystemType(const std::string& kind) { _fsType = filesystemTypeFromText(kind); }
    std::string getFilesystemTypeDescription() const;
    // Static, so a kind can be classified without a volume; a kind it does not know gives
    // kFSUnknown rather than an error.
    static _FSType filesystemTypeFromText(const std::string& kind);

    bool isRemovable() const { return _removable; }
    // Together with the network flag this decides the icon and transfer mode in the JSON; the
    // read-only and eject flags are just passed on.
    void setIsRemovable(bool removable) { _removable = removable; }
    bool isReadOnly() const { return _readOnly; }
    void setIsReadOnly(bool readOnly) { _readOnly = readOnly; }
    bool isNetworkVolume() const { return _network; }
    void setIsNetworkVolume(bool network) { _network = network; }
    bool canEject() const { return _canEject; }
    void setCanEject(bool canEject) { _canEject = canEject; }

    const VolumeSpaceInfo& getVolumeSpaceInfo() const { return _space; }
    void setVolumeSpaceInfo(const VolumeSpaceInfo& space) { _space = space; }

  private:
    std::string _volumeName;
    std::string _volumeIdentifier;
    std::string _mediaKind;
    std::string _systemDeviceName;
    std::string _mountPoint;
    // Until a type is set, the JSON carries 0 and the plain icon.
    _FSType _fsType = kFSUnknown;
    // With these defaults an unfilled volume counts as fixed and local, so its preferred transfer
    // mode is "reference".
    bool _removable = false;
    bool _readOnly = false;
    bool _network = false;
    bool _canEject = false;
    VolumeSpaceInfo _space;
};

}  // namespace ZT
