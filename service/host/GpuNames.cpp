#include "service/host/GpuNames.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/PlatformLocations.h"

namespace ZT {

namespace {

constexpr const char* kDrmFolder = "/sys/class/drm";
constexpr const char* kPciIdFiles[] = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
constexpr const char* kLogComponent = "ZT::GpuDetect";
constexpr const char* kUnknownDevices = "Unknown GPU devices";

// "0x10de\n" -> "10de"
std::string readId(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    in >> text;
    if (text.compare(0, 2, "0x") == 0) {
        text = text.substr(2);
    }
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Vendor and device names from the PCI id list; empty when it does not know them.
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
                if (!vendorName.empty()) {
                    break;  // the vendor's devices are over
                }
                if (line.compare(0, vendor.size(), vendor) == 0 && line.size() > vendor.size() + 2) {
                    vendorName = line.substr(vendor.size() + 2);
                }
                continue;
            }
            if (!vendorName.empty() && line.size() > device.size() + 3 && line[1] != '\t' &&
                line.compare(1, device.size(), device) == 0) {
                return vendorName + " " + line.substr(device.size() + 3);
            }
        }
        if (!vendorName.empty()) {
            return vendorName + " [" + device + "]";
        }
    }
    return std::string();
}

// The card folders ("card0", "card1", ...; not their connectors), in number order.
std::vector<std::string> listCards(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return {};
    }
    std::vector<std::pair<long, std::string>> cards;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 4, "card") != 0 || name.size() == 4 ||
            name.find_first_not_of("0123456789", 4) != std::string::npos) {
            continue;
        }
        cards.emplace_back(std::strtol(name.c_str() + 4, nullptr, 10), name);
    }
    ::closedir(dir);
    std::sort(cards.begin(), cards.end());
    std::vector<std::string> names;
    for (const auto& card : cards) {
        names.push_back(card.second);
    }
    return names;
}

}  // namespace

std::string GetGpuNames() {
    // One lock for the whole fill: two first callers must not both list and write the cache.
    static std::mutex mutex;
    static std::string cache;
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.empty()) {
        try {
            const std::string folder = PlatformLocations::getSystemPath(kDrmFolder);
            for (const std::string& card : listCards(folder)) {
                const std::string device = folder + "/" + card + "/device";
                const std::string vendorId = readId(device + "/vendor");
                const std::string deviceId = readId(device + "/device");
                if (vendorId.empty() || deviceId.empty()) {
                    continue;
                }
                const std::string name = pciName(vendorId, deviceId);
                cache += (name.empty() ? vendorId + ":" + deviceId : name) + " ";
            }
        } catch (...) {
            cache = kUnknownDevices;
        }
        logTo(Logger::getSharedInstance()->getLoggingComponent(kLogComponent), kLogInfo,
              "Gpu Names: " + cache);
    }
    return cache;
}

}  // namespace ZT
