/*
 * Turns product records of the service into JSON objects and install states, and nicknames into
 * product identifiers. The detailed JSON builds on the friendly one and makes a request of its own
 * for the installed files; the rest works on the record alone.
 */
#include "cli/ProductHelper.h"

#include <cstdlib>
#include <map>

#include "foundation/StringUtils.h"
#include "messaging/client/TesselClient.h"
#include "model/ProductData.h"

namespace qv1 {

namespace {

constexpr int kInstalled = 1;
constexpr int kInstalledOther = 2;

}  // namespace

std::string ProductHelper::getIdentifierFromFriendlyName(const std::string& name) {
    // Keys have to be lower case because the name is lowered before the lookup: "Quelt" finds
    // "quelt".
    static const std::map<std::string, std::string> nicknames = {
        {"ember", "com.tarnby.particles.ember"}, {"flare", "com.tarnby.optics.flare"},
        {"grain", "com.tarnby.optics.grain"},     {"lumen", "com.tarnby.optics.lumen"},
        {"mosaic", "com.tarnby.mosaic"},          {"quelt", "com.tarnby.quelt"},
        {"shift", "com.tarnby.motion.shift"},     {"tracer", "com.tarnby.motion.tracer"},
    };
    const auto found = nicknames.find(ZT::LowerAscii(name));
    return found == nicknames.end() ? std::string() : found->second;
}

int ProductHelper::installState(const ZTL::ProductData& product) {
    const std::string text = product.GetValue(ZTL::kProductInstallStateKey);
    // An empty text has its own constant instead of passing through atoi, which gives 0 for text
    // that is no number.
    return text.empty() ? ZTL::ProductData::kNoInstallState : std::atoi(text.c_str());
}

bool ProductHelper::isInstalled(const ZTL::ProductData& product) {
    const int state = installState(product);
    return state == kInstalled || state == kInstalledOther;
}

picojson::object ProductHelper::createFriendlyJsonRep(const ZTL::ProductData& product) {
    // A picojson object is a sorted map, so the output is ordered by key and not by these lines.
    picojson::object object;
    object["displayName"] = picojson::value(product.GetValue(ZTL::kProductDisplayNameKey));
    object["identifer"] = picojson::value(product.GetValue(ZTL::kProductIdentifierKey));
    object["parentIdentifier"] = picojson::value(product.GetValue(ZTL::kSuiteIdentifierKey));
    object["version"] = picojson::value(product.GetValue(ZTL::kProductVersionKey));
    object["isInstalled"] = picojson::value(isInstalled(product));
    // Presence counts, not content: any text in either field gives true.
    object["hasUpdates"] =
        picojson::value(!product.GetValue(ZTL::kProductUpdateAvailableKey).empty() ||
                        !product.GetValue(ZTL::kProductUpgradeAvailableKey).empty());
    return object;
}

picojson::object ProductHelper::createDetailedJsonRep(const ZTL::ProductData& product) {
    picojson::object object = createFriendlyJsonRep(product);
    // GetProductFiles fills the record it is given and product is const, so a copy goes to the
    // service.
    ZTL::ProductData withFiles;
    withFiles.Assign(product);
    ZTL::TesselClient client;
    picojson::array files;
    if (client.GetProductFiles(withFiles) == 0) {
        for (const std::string& path : withFiles.GetInstalledFilePaths()) {
            files.emplace_back(path);
        }
    }
    object["files"] = picojson::value(files);
    return object;
}

}  // namespace qv1
