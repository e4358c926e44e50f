#pragma once

#include <string>

namespace ZT {

// Facts about the running system that the deploy helper checks packages against.
class OSUtils {
  public:
    // "major.minor.patch" in decimal from VERSION_ID of /etc/os-release (under the root folder),
    // missing numbers padded with 0 ("12" gives "12.0.0"); "0.0.0" when it cannot be read.
    static std::string GetOSVersion();
    // The last value of the key in an os-release file, without its quotes; empty when missing.
    static std::string ReadOsReleaseValue(const std::string& path, const std::string& key);
};

}  // namespace ZT
