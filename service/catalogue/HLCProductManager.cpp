/*
 * Finds installed copies of one application by listing the programs folder, reading each candidate
 * bundle's property list and taking the version from a header beside the bundle. The scan gives
 * one record per distinct version, and readVersionHeader and hasEmbeddedRenderer fill in what the
 * property list does not supply. Paths are passed to witness just before they are read, so a path
 * that turns out to be missing has been passed too.
 */
#include "service/catalogue/HLCProductManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <vector>

#include <log4cpp/Category.hh>

#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "model/PropertyList.h"
#include "model/Utils.h"

namespace Plenora {
namespace {

log4cpp::Category& hlcLog() {
    return log4cpp::Category::getInstance("hlc");
}

// The first release numbered by year.
constexpr int kFirstYearRelease = 2023;

// stat follows symbolic links, so a link to a folder counts as one. The emptiness test runs only
// once the path is known to be a directory; a missing path gives false.
bool isNonEmptyFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           !ZT::FileActionHelper::IsDirectoryEmpty(path);
}

}  // namespace

// The identifier alone decides; the version criteria are ignored.
bool HLCProductManager::matchesProductIdentifier(const std::string& identifier,
                                                 const std::string&) const {
    return identifierContains(identifier, "net.veltro.halcyon");
}

std::string HLCProductManager::criteriaFor(const std::string& version) const {
    return ZT::Version(version).GetVersionStringWithBuild();
}

ProductManager::Installations HLCProductManager::scanInstallations() const {
    log4cpp::Category& log = hlcLog();
    log.debug("Scanning for installations");
    Installations found;

    std::string programs;
    ZT::PlatformLocations::getProgramFilesDir(programs);
    std::vector<std::string> entries;
    witness(programs);
    ZT::FileActionHelper::GetDirectoryItems(programs, entries);
    // Listing order is the file system's; names put equal versions in a fixed order.
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) {
        std::string name;
        ZT::FileActionHelper::GetFileNameFromPath(entry, name);
        // The name, not the whole path, so that a root folder's name cannot make a candidate.
        if (name.empty() || name[0] == '.' || name.find("Halcyon") == std::string::npos) {
            continue;
        }
        const std::string bundle = entry + "/" + kBundleName;
        ZTL::PlistValue info;
        witness(bundle + "/Contents/Info.plist");
        // A candidate without a readable property list, or with one whose root is not a
        // dictionary, is skipped before anything is recorded.
        if (!ZTL::PropertyList::ReadFile(bundle + "/Contents/Info.plist", info) ||
            info.type != ZTL::PlistValue::Type::dict) {
            continue;
        }
        ProductRuntimeInfo record;
        record.identifier = info.stringValue("CFBundleIdentifier");
        record.displayName = info.stringValue("CFBundleName");
        record.notes = info.stringValue("CFBundleGetInfoString");
        json::UnknownElement details;
        if (ZTL::PropertyList::ToJson(info, details)) {
            record.details = json::Writer::ToString(details);
        }
        record.installationPath = bundle;
        log.info("Found: installation path " + bundle);

        // Stays 0.0 when the header gives no number, so the installation is still listed, under
        // that version.
        ZT::Version version("0.0");
        readVersionHeader(bundle, version);
        record.version = version;
        log.info("found version for path: " + version.GetLegacyVersionString());
        if (version >= ZT::Version("26.0")) {
            record.secondFlag = !hasEmbeddedRenderer(entry);
        }
        // Keyed by version: of two folders with equal versions, the one later in the sorted
        // listing replaces the earlier.
        found[version] = record;
    }
    log.info("Installations found: " + std::to_string(found.size()));
    return found;
}

bool HLCProductManager::readVersionHeader(const std::string& installationPath,
                                          ZT::Version& version) const {
    std::string extension;
    ZT::FileActionHelper::GetFileExtension(installationPath, extension);
    std::string folder = installationPath;
    // For "/p/Halcyon A/Halcyon.app" the header is "/p/Halcyon A/resource/version.h"; any other
    // path is itself taken as the folder.
    if (extension == "app" || extension == "exe") {
        ZT::FileActionHelper::GetParentFolderPath(installationPath, folder);
    }
    const std::string header = folder + "/resource/version.h";
    witness(header);
    struct stat st;
    if (::stat(header.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > kMaxHeaderBytes) {
        return false;
    }
    std::ifstream in(header);
    static const std::regex kNumber("HLC_V[1-4]\\s*(\\d+)", std::regex::ECMAScript);
    std::string text;
    int numbers = 0;
    bool yearBased = false;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        // The length test comes first so that the regex never runs on an overlong line. At most
        // one number is taken per line.
        if (line.size() > kMaxHeaderLineLength || !std::regex_search(line, match, kNumber)) {
            continue;
        }
        const std::string digits = match[1].str();
        text += digits;
        ++numbers;
        if (numbers == 1) {
            int first = 0;
            yearBased = ZTL::Utils::TryStringToNumber(digits, first, nullptr, 10) &&
                        first >= kFirstYearRelease;
            text += ".";
        } else if (numbers == 2 && yearBased) {
            text += ".";
        }
    }
    if (text.empty()) {
        return false;
    }
    version = ZT::Version(text);
    return true;
}

bool HLCProductManager::hasEmbeddedRenderer(const std::string& folder) const {
    // Returning here also leaves the renderer folder unwitnessed, as the answer does not depend on
    // it.
    if (!_embeddedRendererCheck) {
        return true;
    }
    witness(folder + "/lumbra");
    return isNonEmptyFolder(folder + "/lumbra");
}

// The parameter hides the witness function that the other methods call.
void HLCProductManager::noteInputs(ScanWitness& witness) const {
    witness.noteInput(&ZT::PlatformLocations::getRootPrefix);  // the programs folder's
}

}  // namespace Plenora
