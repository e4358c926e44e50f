/*
 * Tells whether a text has the shape of a GUID, and maps exact friendly package names to package
 * identifiers. Neither function raises an error for text it does not know: the answer is false, or
 * the text itself.
 */
#include "cli/PackageNameHelper.h"

#include <map>
#include <regex>

namespace qv1 {

bool PackageNameHelper::isValidGUID(const std::string& text) {
    if (text.empty() || text.size() > kMaxGuidLength) {
        return false;
    }
    // 32 hex digits, 4 hyphens and 2 braces make the 38 characters of kMaxGuidLength, so the two
    // have to change together.
    static const std::regex pattern(
        "^[{]?[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}[}]?$");
    return std::regex_match(text, pattern);
}

std::string PackageNameHelper::convertFriendlyNameToIdentifier(const std::string& text) {
    static const std::map<std::string, std::string> s_mapping = {
        {"quelt", "com.tarnby.quelt-installer"},
        {"skarn", "com.tarnby.skarn-installer"},
        {"kelvo", "com.tarnby.kelvo-installer"},
        {"dyadix", "com.tarnby.dyadix-installer"},
        {"orrin", "com.tarnby.orrin-installer"},
        {"halcyon", "net.veltro.halcyon-installer"},
        {"hlc", "net.veltro.halcyon-installer"},
        {"halcy", "net.veltro.halcyon-installer"},
        {"lumbra", "com.lumbra3d.lumbra-installer"},
        {"lm", "com.lumbra3d.lumbra-installer"},
        {"vexa", "net.veltro.vexa-installer"},
        {"vk", "net.veltro.vexa-installer"},
    };
    // The lookup respects letter case: "hlc" gives the halcyon identifier, "HLC" comes back as
    // "HLC".
    const auto found = s_mapping.find(text);
    return found == s_mapping.end() ? text : found->second;
}

}  // namespace qv1
