/*
 * Holds what the application scanners share: the search of listed installations by version and the
 * optional noting of paths.
 */
#include "service/catalogue/ProductManager.h"

#include "foundation/StringUtils.h"
#include "model/VersionCriteria.h"

namespace Plenora {

std::string ProductManager::findInstallationPath(const std::string& version) const {
    // An empty version never reaches criteriaFor, so overrides need not handle it.
    ZT::VersionCriteria criteria(version.empty() ? std::string("*") : criteriaFor(version));
    for (const Installation& installation : listInstallations()) {
        if (criteria.matches(installation.version)) {
            return installation.installationPath;
        }
    }
    return std::string();
}

void ProductManager::noteInputs(ScanWitness&) const {}

void ProductManager::witness(const std::string& path) const {
    if (_witness != nullptr) {
        _witness->note(path);
    }
}

bool ProductManager::identifierContains(const std::string& identifier, const std::string& text) {
    // Only the identifier is lowered: a text with capital letters never matches.
    return ZT::LowerAscii(identifier).find(text) != std::string::npos;
}

}  // namespace Plenora
