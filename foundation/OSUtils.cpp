/*
 * Derives a three-part version number from the VERSION_ID entry of the os-release file.
 * GetOSVersion resolves the path through PlatformLocations, has ReadOsReleaseValue fetch the text,
 * and reads numbers from it. A file that cannot be opened gives an empty value and so "0.0.0".
 */
#include "foundation/OSUtils.h"

#include <cctype>
#include <fstream>

#include "foundation/PlatformLocations.h"
#include "foundation/StringUtils.h"

namespace ZT {

namespace {

constexpr const char* kOsReleasePath = "/etc/os-release";
constexpr const char* kVersionKey = "VERSION_ID";
constexpr const char* kUnknownVersion = "0.0.0";
constexpr int kVersionParts = 3;

}  // namespace

std::string OSUtils::ReadOsReleaseValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string found;
    for (std::string line; std::getline(in, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos || TrimBlanks(line.substr(0, equals)) != key) {
            continue;
        }
        // The loop goes on after a match, so the last line with the key wins. Quotes come off only
        // as a matching pair; the size test keeps a lone quote from counting as both ends.
        found = TrimBlanks(line.substr(equals + 1));
        if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') &&
            found.back() == found.front()) {
            found = found.substr(1, found.size() - 2);
        }
    }
    return found;
}

// Missing parts become 0 and leading zeros are lost: "22.04" gives "22.4.0" and "12" gives
// "12.0.0". Text that does not start with a digit gives "0.0.0".
std::string OSUtils::GetOSVersion() {
    const std::string id =
        ReadOsReleaseValue(PlatformLocations::getSystemPath(kOsReleasePath), kVersionKey);
    std::string result;
    size_t at = 0;
    for (int part = 0; part < kVersionParts; ++part) {
        unsigned long number = 0;
        size_t digits = 0;
        while (at < id.size() && std::isdigit(static_cast<unsigned char>(id[at])) && digits < 9) {
            number = number * 10 + static_cast<unsigned long>(id[at] - '0');
            ++at;
            ++digits;
        }
        if (part == 0 && digits == 0) {
            return kUnknownVersion;
        }
        result += (part == 0 ? "" : ".") + std::to_string(number);
        // The next number follows a dot; anything else ends the version.
        if (digits > 0 && at < id.size() && id[at] == '.') {
            ++at;
        } else {
            at = id.size();
        }
    }
    return result;
}

}  // namespace ZT
