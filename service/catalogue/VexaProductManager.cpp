/*
 * Finds the installed copies of one edition by following property lists: vendor list to install
 * folder, folder to information list, information list to record. Entries that do not fit or
 * cannot be read are skipped, so the result may be empty. Each path the scan opens or tests is
 * handed to witness first, whether or not it exists; keep that order when adding a file access.
 */
#include "service/catalogue/VexaProductManager.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"
#include "foundation/StringUtils.h"
#include "model/PropertyList.h"

namespace Plenora {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    // True for a file or a folder alike, through links; a path that cannot be examined counts as
    // absent.
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// The version criteria have no say in the match.
bool VexaProductManager::matchesProductIdentifier(const std::string& identifier,
                                                 const std::string&) const {
    return identifierContains(identifier,
                              _edition == kCore ? "net.veltro.vexacore" : "net.veltro.vexa");
}

std::string VexaProductManager::vendorFolder() {
    std::string support;
    ZT::PlatformLocations::getSystemAppSupportDir(support);
    return support + "/Veltro";
}

std::string VexaProductManager::infoListIn(const std::string& folder) const {
    const std::string contents =
        folder + "/" + (_edition == kCore ? "VexaCore.app" : "Vexa.app") + "/Contents";
    // Names are case-sensitive here; the list is "info.plist" in any letter case.
    witness(contents);
    // The guard closes the directory on every return below; unique_ptr does not call closedir for
    // a null pointer.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(contents.c_str()), &::closedir);
    if (!dir) {
        return std::string();
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (::strcasecmp(entry->d_name, "info.plist") == 0) {
            names.push_back(entry->d_name);
        }
    }
    if (names.empty()) {
        return std::string();
    }
    // Several spellings can exist side by side, and readdir promises no order. Sorting makes the
    // choice stable: of "info.plist" and "Info.plist" the second wins, as capitals sort first.
    std::sort(names.begin(), names.end());
    return contents + "/" + names.front();
}

void VexaProductManager::noteInputs(ScanWitness& witness) const {
    witness.noteInput(&ZT::PlatformLocations::getRootPrefix);  // the vendor folder's
}

ProductManager::Installations VexaProductManager::scanInstallations() const {
    Installations found;
    std::vector<std::string> entries;
    witness(vendorFolder());
    ZT::FileActionHelper::GetDirectoryItems(vendorFolder(), entries);
    // A record read later replaces an earlier one of the same version, so the lists are taken in a
    // fixed order.
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) {
        std::string extension;
        ZT::FileActionHelper::GetFileExtension(entry, extension);
        if (ZT::LowerAscii(extension) != "plist") {
            continue;
        }
        std::string name;
        ZT::FileActionHelper::GetFileNameFromPath(entry, name);
        name = ZT::LowerAscii(name);
        // A file name such as "VexaCore" is lowered to "vexacore", which the kCore edition takes
        // and the standard one skips.
        const bool core = name.find("core") != std::string::npos;
        if (name.find(" fl") != std::string::npos || name.find("vexa") == std::string::npos ||
            core != (_edition == kCore)) {
            continue;
        }
        ZTL::PlistValue vendor;
        witness(entry);
        if (!ZTL::PropertyList::ReadFile(entry, vendor) ||
            vendor.type != ZTL::PlistValue::Type::dict) {
            continue;
        }
        for (const auto& key : vendor.entries) {
            // The test is case-sensitive and matches anywhere in the key: "InstallPath" names a
            // folder, "installpath" does not. One list may name several folders.
            if (key.first.find("Path") == std::string::npos ||
                key.second.type != ZTL::PlistValue::Type::string) {
                continue;
            }
            std::string folder = key.second.text;
            ZT::FileActionHelper::RemoveTrailingSlash(folder);
            const std::string infoPath = infoListIn(folder);
            ZTL::PlistValue info;
            if (!infoPath.empty()) {
                witness(infoPath);
            }
            if (infoPath.empty() || !ZTL::PropertyList::ReadFile(infoPath, info) ||
                info.type != ZTL::PlistValue::Type::dict) {
                continue;
            }
            ProductRuntimeInfo record;
            record.displayName = info.stringValue("CFBundleName");
            record.identifier = info.stringValue("CFBundleIdentifier");
            record.version = ZT::Version(info.stringValue("CFBundleVersion"));
            record.installationPath = folder;
            witness(folder);
            if (exists(folder)) {
                found[record.version] = record;
            }
        }
    }
    return found;
}

}  // namespace Plenora
