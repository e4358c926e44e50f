#include "model/Version.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <tuple>

#include "foundation/StringUtils.h"
#include "model/BundleInfo.h"

namespace ZT {

namespace {

const char* const kWildcard = "*";
const char* const kRangeSeparator = "-";
const char* const kPartSeparator = ".";
const uint32_t kWildcardAny = 123456;
// From this major on the legacy text is "major.minor.bug".
const uint32_t kYearVersionMajor = 2023;

}  // namespace

Version::Version(const char* text) {
    if (text) {
        *this = fromString(text);
    }
}

Version::Version(const std::string& text) {
    if (!text.empty()) {
        *this = fromString(text);
    }
}

Version Version::fromString(const std::string& text) {
    Version v;
    if (text.empty()) {
        return v;
    }
    const auto pieces = ZT::StringSplit(text, kPartSeparator);
    uint32_t* parts[] = {&v.major_, &v.minor_, &v.bug_, &v.build_};
    for (size_t i = 0; i < 4 && i < pieces.size(); ++i) {
        // atoi semantics kept as the unsigned bit pattern ("-1" is 4294967295); strtol avoids
        // atoi's undefined behaviour on overflow.
        *parts[i] = static_cast<uint32_t>(std::strtol(pieces[i].c_str(), nullptr, 10));
    }
    return v;
}

std::string Version::GetVersionStringWithBuild() const {
    return std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(bug_) +
           "." + std::to_string(build_);
}

std::string Version::GetLegacyVersionString() const {
    if (major_ >= kYearVersionMajor) {
        return std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(bug_);
    }
    char minorText[16];
    if (minor_ >= 10) {
        std::snprintf(minorText, sizeof minorText, "%03u", minor_);
    } else {
        std::snprintf(minorText, sizeof minorText, "%u", minor_);
    }
    std::string out = std::to_string(major_) + "." + minorText;
    if (bug_ || build_) {
        out += "." + std::to_string(bug_);
    }
    if (build_) {
        out += "." + std::to_string(build_);
    }
    return out;
}

void Version::getVersionParts(uint32_t& major, uint32_t& minor, uint32_t& bug,
                              uint32_t& build) const {
    major = major_;
    minor = minor_;
    bug = bug_;
    build = build_;
}

void Version::SetVersion(uint32_t major, uint32_t minor, uint32_t bug, uint32_t build) {
    major_ = major;
    minor_ = minor;
    bug_ = bug;
    build_ = build;
}

bool Version::Match(const std::string& pattern) const {
    if (pattern.empty() || pattern == kWildcard) {
        return true;
    }
    if (pattern.find(kRangeSeparator) != std::string::npos) {
        const auto pieces = ZT::StringSplit(pattern, kRangeSeparator);
        if (pieces.size() != 2) {
            std::cerr << "WARNING: bad match range - exactly one - character expected between "
                         "specifiers: "
                      << pattern << "\n";
            return false;
        }
        const Version low = fromString(ZT::replaceAllTokens(pieces[0], kWildcard, "0"));
        const Version high = fromString(ZT::replaceAllTokens(pieces[1], kWildcard, "9999"));
        return low <= *this && *this <= high;
    }
    const std::string replaced =
        ZT::replaceAllTokens(pattern, kWildcard, std::to_string(kWildcardAny));
    const int32_t dots = ZT::SubstringCount(replaced, kPartSeparator);
    const Version p = fromString(replaced);
    return (p.major_ == kWildcardAny || p.major_ == major_) &&
           (dots == 0 || p.minor_ == kWildcardAny || p.minor_ == minor_) &&
           (dots < 2 || p.bug_ == kWildcardAny || p.bug_ == bug_) &&
           (dots < 3 || p.build_ == kWildcardAny || p.build_ == build_);
}

bool Version::IsInSameDot5Range(const Version& other) const {
    return major_ == other.major_ && ((minor_ < 5) == (other.minor_ < 5));
}

bool Version::OSGetVersionFromMacBundle(const std::string& bundlePath, Version& out) {
    out = Version();
    const std::string text = ZTL::ReadBundleVersion(bundlePath);
    if (!text.empty()) {
        out = fromString(text);
    }
    return true;
}

bool Version::operator<(const Version& o) const {
    return std::tie(major_, minor_, bug_, build_) < std::tie(o.major_, o.minor_, o.bug_, o.build_);
}

bool Version::operator==(const Version& o) const {
    return std::tie(major_, minor_, bug_, build_) == std::tie(o.major_, o.minor_, o.bug_, o.build_);
}

std::ostream& operator<<(std::ostream& out, const Version& v) {
    return out << v.GetLegacyVersionString();
}

}  // namespace ZT
