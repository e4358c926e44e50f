/*
 * Finds the one renderer folder, reads its version and reports both as a single record.
 * scanInstallations takes the folder from productFolder and passes that same folder to
 * readReleaseNotesVersion, so path and version belong together. On the way it hands witness the
 * paths that decide the result, while noteInputs names the functions whose answers the scan
 * depends on. The class adds no state of its own.
 */
#include "service/catalogue/LumbraProductManager.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "foundation/PlatformLocations.h"

namespace Plenora {
namespace {

// The setting as the scan reads it, an empty one told apart from none.
std::string configuredSetting() {
    const char* configured = std::getenv(LumbraProductManager::kPathVariable);
    // The "=" keeps three cases apart: unset gives "", set but empty gives "=", and "/opt/x" gives
    // "=/opt/x".
    return configured != nullptr ? std::string("=") + configured : std::string();
}

}  // namespace

bool LumbraProductManager::matchesProductIdentifier(const std::string& identifier,
                                                   const std::string&) const {
    return identifierContains(identifier, "com.lumbra3d.lumbra");
}

std::string LumbraProductManager::productFolder() {
    if (const char* configured = std::getenv(kPathVariable)) {
        struct stat st;
        // An empty setting or a path that does not exist falls through to the programs folder.
        if (*configured != '\0' && ::stat(configured, &st) == 0) {
            return configured;
        }
    }
    std::string programs;
    ZT::PlatformLocations::getProgramFilesDir(programs);
    return programs + "/lumbra";
}

ZT::Version LumbraProductManager::readReleaseNotesVersion(const std::string& folder) {
    std::ifstream in(folder + "/" + kReleaseNotes);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty() || line.size() > kMaxNotesLineLength) {
        return ZT::Version();
    }
    static const std::regex kVersion("(\\d+\\.)(\\d+\\.)(\\*|\\d+)", std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_search(line, match, kVersion)) {
        return ZT::Version();
    }
    return ZT::Version(match[0].str());
}

void LumbraProductManager::noteInputs(ScanWitness& witness) const {
    witness.noteInput(&configuredSetting);
    witness.noteInput(&ZT::PlatformLocations::getRootPrefix);  // the programs folder's
}

ProductManager::Installations LumbraProductManager::scanInstallations() const {
    if (const char* configured = std::getenv(kPathVariable)) {
        witness(configured);  // whether it exists decides the folder
    }
    ProductRuntimeInfo record;
    record.installationPath = productFolder();
    witness(record.installationPath + "/" + kReleaseNotes);
    record.version = readReleaseNotesVersion(record.installationPath);
    Installations found;
    found[record.version] = record;
    return found;
}

}  // namespace Plenora
