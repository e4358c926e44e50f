/*
 * Presents the running service's name, build and version either as a JSON object or as short text.
 */
#include "service/resources/AppInfoBlock.h"

namespace ZT {

bool AppInfoBlock::populateJsonObject(json::Object& object) const {
    // The three numbers go into a nested object as JSON numbers, while the build number stays a
    // string beside it.
    json::Object version;
    version["major"] = json::Number(major);
    version["minor"] = json::Number(minor);
    version["bug"] = json::Number(bug);
    object["productName"] = json::String(productName);
    object["milestone"] = json::String(milestone);
    object["buildNumber"] = json::String(buildNumber);
    object["version"] = version;
    return true;
}

std::string AppInfoBlock::versionNumbers() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(bug);
}

std::string AppInfoBlock::versionText() const {
    return versionNumbers() + " (build: " + buildNumber + ")";
}

}  // namespace ZT
