#pragma once

#include <string>

namespace ZT {

// Where the generated machine identifier is kept on each platform; this build uses the Linux one,
// below TARNBY_ROOT.
extern const char* const kMacIDFilePath;
extern const char* const kLinuxIDFilePath;
// The first line of the identifier file.
extern const char* const kMachineIDFileMessage;

// Identifiers that tell this machine apart. System files (/sys/class/net, /sys/class/dmi/id,
// /etc/machine-id, /etc/machine-info) are read below TARNBY_ROOT.
class MachineIDs {
  public:
    // The hardware address of the first network interface, by name, that is backed by a device
    // (so neither loopback nor virtual): six bytes as two hex digits each, joined by the separator
    // unless it is '\0'. Throws std::runtime_error "No en0 interface configured." without one.
    static std::string GetFirstMACAddress(char separator, bool upperCase);
    // The product serial number, else the product UUID, else the systemd machine id; empty when
    // none can be read (the firmware values are readable by root only).
    static std::string GetHardwareSerialString();
    // The identifier kept in the identifier file, created once with a new random identifier.
    // Throws std::runtime_error when the file is damaged, is not a file, or cannot be written.
    static std::string GetMachineUUID();
    static std::string GetHardDriveSerialNumber() { return std::string(); }
    static std::string GetCDriveVolumeNumber() { return std::string(); }
    static std::string GetProcessorID() { return std::string(); }
    static std::string GetMotherBoardSerialNumber() { return GetHardwareSerialString(); }
    // The board's serial number; empty when it cannot be read.
    static std::string GetRAMSerialNumber();
    // The product UUID, else the systemd machine id; empty when neither can be read.
    static std::string GetHardwareUUID();
    // "M=" and the first line of the base64 text of the serial string (or, without one, the
    // lower-case MAC address with ':') followed by the suffix.
    static std::string QVGetOSInstallationIdentifier(const std::string& suffix);
    static std::string QVGetUniqueOSIdentifier() { return GetHardwareSerialString(); }
    // The machine's pretty host name, else its host name.
    static std::string QVGetMachineDisplayName();
};

}  // namespace ZT
