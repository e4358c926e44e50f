#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace ZT {

// Four-part version of the package model, ordered on (major, minor, bug, build).
class Version {
  public:
    Version() = default;
    Version(uint32_t major, uint32_t minor, uint32_t bug, uint32_t build)
        : _major(major), _minor(minor), _bug(bug), _build(build) {}
    Version(const char* text);
    Version(const std::string& text);

    // Dotted text, each part read like atoi; never fails.
    static Version fromString(const std::string& text);

    // "major.minor.bug.build".
    std::string GetVersionStringWithBuild() const;
    // The short text of download paths and listings.
    std::string GetLegacyVersionString() const;
    void getVersionParts(uint32_t& major, uint32_t& minor, uint32_t& bug, uint32_t& build) const;
    void SetVersion(uint32_t major, uint32_t minor, uint32_t bug, uint32_t build);

    // Wildcard ("2023.*.2"), prefix ("2023.1") or inclusive range ("2023.*-2024.*") match.
    bool Match(const std::string& pattern) const;
    bool IsInSameDot5Range(const Version& other) const;
    // The bundle version of an application folder, or 0.0.0.0; always true.
    static bool OSGetVersionFromMacBundle(const std::string& bundlePath, Version& out);

    bool operator<(const Version& o) const;
    bool operator<=(const Version& o) const { return !(o < *this); }
    bool operator>(const Version& o) const { return o < *this; }
    bool operator>=(const Version& o) const { return !(*this < o); }
    bool operator==(const Version& o) const;
    bool operator!=(const Version& o) const { return !(*this == o); }

    uint32_t major() const { return _major; }
    uint32_t minor() const { return _minor; }
    uint32_t bug() const { return _bug; }
    uint32_t build() const { return _build; }

  private:
    uint32_t _major = 0;
    uint32_t _minor = 0;
    uint32_t _bug = 0;
    uint32_t _build = 0;
};

// Writes GetLegacyVersionString().
std::ostream& operator<<(std::ostream& out, const Version& v);

}  // namespace ZT
