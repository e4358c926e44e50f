#pragma once

#include <cstddef>
#include <string>

namespace qv1 {

// Friendly package names and release ids written as GUIDs.
class PackageNameHelper {
  public:
    // A GUID with optional braces is at most this long; longer text is refused before the
    // regular expression runs (libstdc++'s matcher recurses per character).
    static constexpr size_t kMaxGuidLength = 38;

    static bool isValidGUID(const std::string& text);
    // The package identifier of an exact friendly name; any other text unchanged.
    static std::string convertFriendlyNameToIdentifier(const std::string& text);
};

}  // namespace qv1
