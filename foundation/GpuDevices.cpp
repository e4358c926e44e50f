/*
 * Builds readable names for graphics cards from sysfs and the pci.ids list. listNames collects the
 * card folders, sorts them by number, reads each card's vendor and device ids and has pciName look
 * them up. A card without a readable vendor id is left out; a missing pci.ids only makes the name
 * less friendly.
 */
#include "foundation/GpuDevices.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "foundation/PlatformLocations.h"
#include "foundation/StringUtils.h"

namespace ZT {

namespace {

constexpr const char* kDrmFolder = "/sys/class/drm";
constexpr const char* kPciIdFiles[] = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
constexpr size_t kIdLength = 4;

// "0x10DE\n" -> "10de"
std::string readId(const std::string& path) {
    // A file that cannot be opened leaves the text empty, and the result is then an empty id.
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    text = ZT::LowerAscii(ZT::TrimBlanks(text));
    return text.compare(0, 2, "0x") == 0 ? text.substr(2) : text;
}

// Both ids must be lower case without "0x", as readId returns them, because only the file's side
// is lowered here.
std::string pciName(const std::string& vendor, const std::string& device) {
    for (const char* file : kPciIdFiles) {
        std::ifstream in(PlatformLocations::getSystemPath(file));
        if (!in) {
            continue;
        }
        std::string line;
        std::string vendorName;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            if (line[0] != '\t') {
                // Vendor lines start in the first column and their devices follow, indented by a
                // tab. The next unindented line therefore ends the search.
                if (!vendorName.empty()) {
                    break;  // the vendor's devices are over
                }
                if (ZT::LowerAscii(line.substr(0, kIdLength)) == vendor) {
                    vendorName = ZT::TrimBlanks(line.substr(kIdLength));
                }
            } else if (!vendorName.empty() && line.size() > kIdLength + 2 && line[1] != '\t' &&
                       ZT::LowerAscii(line.substr(1, kIdLength)) == device) {
                // For "\t1c03  Some Card" the id is characters 1 to 4 and the name starts at 5.
                // Lines with two tabs describe subsystems and are passed over by the condition
                // above.
                return vendorName + " " + ZT::TrimBlanks(line.substr(kIdLength + 1));
            }
        }
        // A file that knows the vendor settles the answer; the next one is tried only if this one
        // cannot be opened or lacks the vendor.
        if (!vendorName.empty()) {
            return vendorName;
        }
    }
    return "GPU " + vendor + ":" + device;
}

}  // namespace

std::vector<std::string> GpuDevices::listNames() {
    const std::string folder = PlatformLocations::getSystemPath(kDrmFolder);
    std::vector<std::pair<long, std::string>> cards;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // "card0" passes, while "card0-DP-1" fails because something other than digits follows
            // the prefix.
            if (name.size() > 4 && name.compare(0, 4, "card") == 0 &&
                name.find_first_not_of("0123456789", 4) == std::string::npos) {
                cards.emplace_back(std::strtol(name.c_str() + 4, nullptr, 10), name);
            }
        }
        ::closedir(dir);
    }
    // Pairs sort by number first, so card2 comes before card10, which sorting by name would
    // reverse.
    std::sort(cards.begin(), cards.end());
    std::vector<std::string> names;
    for (const auto& card : cards) {
        const std::string device = folder + "/" + card.second + "/device/";
        const std::string vendorId = readId(device + "vendor");
        if (!vendorId.empty()) {
            names.push_back(pciName(vendorId, readId(device + "device")));
        }
    }
    return names;
}

}  // namespace ZT
