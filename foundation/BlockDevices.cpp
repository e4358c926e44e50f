/*
 * Turns a device number into a description by following the sysfs link for "major:minor" to the
 * device's folder, reading attribute files there, and then searching udev's link folders for the
 * kernel name found. The two root folders are shared by all calls and guarded by a mutex; Describe
 * copies them first, so the file reads run without the lock.
 */
#include "foundation/BlockDevices.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "foundation/Hex.h"

namespace fs = std::filesystem;

namespace ZT {

namespace {

std::mutex gRootsMutex;
std::string gSysRoot = BlockDevices::kDefaultSysRoot;
std::string gDevRoot = BlockDevices::kDefaultDevRoot;

// Buses through which a disk counts as not internal.
const char* const kExternalBuses[] = {"/usb", "/firewire", "/ieee1394", "/thunderbolt"};

// A missing, empty or non-numeric file counts as false.
bool readFlag(const fs::path& file) {
    std::ifstream in(file);
    int value = 0;
    return (in >> value) && value != 0;
}

// The name of the link in `folder` that leads to the device `name`, unescaped; empty when none.
std::string linkNameFor(const fs::path& folder, const std::string& name) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code linkError;
        // Reads the link's own text without resolving it, so "../../sdb1" matches "sdb1" by its
        // last part. An entry that is no link sets linkError and is passed over.
        const fs::path target = fs::read_symlink(it->path(), linkError);
        if (!linkError && target.filename() == name) {
            return BlockDevices::UnescapeUdev(it->path().filename().string());
        }
    }
    return std::string();
}

}  // namespace

void BlockDevices::SetRoots(const std::string& sysRoot, const std::string& devRoot) {
    std::lock_guard<std::mutex> lock(gRootsMutex);
    gSysRoot = sysRoot.empty() ? kDefaultSysRoot : sysRoot;
    gDevRoot = devRoot.empty() ? kDefaultDevRoot : devRoot;
}

bool BlockDevices::Describe(unsigned major, unsigned minor, BlockDeviceInfo& info) {
    std::string sysRoot;
    std::string devRoot;
    {
        std::lock_guard<std::mutex> lock(gRootsMutex);
        sysRoot = gSysRoot;
        devRoot = gDevRoot;
    }
    const fs::path link =
        fs::path(sysRoot) / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    std::error_code error;
    // Resolving the link gives the full device path, which the parent and bus checks below depend
    // on. It fails when the link does not exist.
    const fs::path device = fs::canonical(link, error);
    if (error) {
        return false;
    }
    BlockDeviceInfo result;
    result.name = device.filename().string();
    // A partition's folder lies inside its disk's folder and holds a "partition" file: for
    // ".../sdb/sdb1" the disk is "sdb".
    const bool isPartition = fs::exists(device / "partition", error);
    const fs::path disk = isPartition ? device.parent_path() : device;
    result.diskName = disk.filename().string();
    result.removable = readFlag(disk / "removable");
    result.readOnly = readFlag(device / "ro");
    const std::string where = device.string();
    for (const char* bus : kExternalBuses) {
        // Matches the start of a path component, so "/usb" also finds "/usb2/".
        if (where.find(bus) != std::string::npos) {
            result.external = true;
        }
    }
    const fs::path byLinks = fs::path(devRoot) / "disk";
    result.label = linkNameFor(byLinks / "by-label", result.name);
    result.uuid = linkNameFor(byLinks / "by-uuid", result.name);
    result.partUuid = linkNameFor(byLinks / "by-partuuid", result.name);
    // Written only on success; labels or ids without a link stay empty and do not fail the call.
    info = result;
    return true;
}

std::string BlockDevices::UnescapeUdev(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs all four characters of an escape; a cut-off one is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int high = HexDigitValue(text[i + 2]);
            const int low = HexDigitValue(text[i + 3]);
            if (high >= 0 && low >= 0) {
                // For "\x20" this is 2 * 16 + 0 = 32, a space. The result is not scanned again, so
                // "\x5cx20" becomes the text "\x20".
                out += static_cast<char>(high * 16 + low);
                // Skips three characters, and the loop's own step skips the fourth.
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace ZT
