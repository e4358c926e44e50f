/*
 * Reads, prints, orders and pattern-matches four-part versions. Text enters through fromString,
 * which the converting constructors, Match and the bundle lookup share; parts it does not find
 * stay 0. Ordering rests on operator<, from which the header derives the other order tests. An
 * object holds just its four numbers, so its methods can be called in any order.
 */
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
// Takes the place of "*" once a pattern is parsed, since fromString can yield nothing but numbers;
// the value is therefore reserved in patterns.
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
    uint32_t* parts[] = {&v._major, &v._minor, &v._bug, &v._build};
    // Ends at four parts or at the last piece, whichever comes first: "2023.1" gives 2023.1.0.0
    // and "1.2.3.4.5" gives 1.2.3.4.
    for (size_t i = 0; i < 4 && i < pieces.size(); ++i) {
        // atoi semantics kept as the unsigned bit pattern ("-1" is 4294967295); strtol avoids
        // atoi's undefined behaviour on overflow.
        *parts[i] = static_cast<uint32_t>(std::strtol(pieces[i].c_str(), nullptr, 10));
    }
    return v;
}

std::string Version::GetVersionStringWithBuild() const {
    return std::to_string(_major) + "." + std::to_string(_minor) + "." + std::to_string(_bug) +
           "." + std::to_string(_build);
}

std::string Version::GetLegacyVersionString() const {
    if (_major >= kYearVersionMajor) {
        return std::to_string(_major) + "." + std::to_string(_minor) + "." + std::to_string(_bug);
    }
    char minorText[16];
    // Minors from 10 on are padded to three digits: 5.10 prints as "5.010", but 5.2 as "5.2".
    if (_minor >= 10) {
        std::snprintf(minorText, sizeof minorText, "%03u", _minor);
    } else {
        std::snprintf(minorText, sizeof minorText, "%u", _minor);
    }
    std::string out = std::to_string(_major) + "." + minorText;
    if (_bug || _build) {
        out += "." + std::to_string(_bug);
    }
    if (_build) {
        out += "." + std::to_string(_build);
    }
    return out;
}

void Version::getVersionParts(uint32_t& major, uint32_t& minor, uint32_t& bug,
                              uint32_t& build) const {
    major = _major;
    minor = _minor;
    bug = _bug;
    build = _build;
}

void Version::SetVersion(uint32_t major, uint32_t minor, uint32_t bug, uint32_t build) {
    _major = major;
    _minor = minor;
    _bug = bug;
    _build = build;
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
        // Wildcards push the bounds apart: "2023.*-2024.*" runs from 2023.0.0.0 to 2024.9999.0.0
        // and takes in 2024.3.1. Parts left out are 0, so "2023-2024" ends at 2024.0.0.0.
        const Version low = fromString(ZT::replaceAllTokens(pieces[0], kWildcard, "0"));
        const Version high = fromString(ZT::replaceAllTokens(pieces[1], kWildcard, "9999"));
        return low <= *this && *this <= high;
    }
    const std::string replaced =
        ZT::replaceAllTokens(pattern, kWildcard, std::to_string(kWildcardAny));
    // Parsing fills missing parts with 0, so the dot count tells which parts the pattern named.
    // "2023.*.2" becomes "2023.123456.2" with two dots and matches 2023.7.2.9, because build is
    // not compared.
    const int32_t dots = ZT::SubstringCount(replaced, kPartSeparator);
    const Version p = fromString(replaced);
    return (p._major == kWildcardAny || p._major == _major) &&
           (dots == 0 || p._minor == kWildcardAny || p._minor == _minor) &&
           (dots < 2 || p._bug == kWildcardAny || p._bug == _bug) &&
           (dots < 3 || p._build == kWildcardAny || p._build == _build);
}

// Splits each major into minors 0 to 4 and 5 upwards: 5.1 and 5.4 share a range, 5.4 and 5.5 do
// not.
bool Version::IsInSameDot5Range(const Version& other) const {
    return _major == other._major && ((_minor < 5) == (other._minor < 5));
}

bool Version::OSGetVersionFromMacBundle(const std::string& bundlePath, Version& out) {
    // Reset first, so that a value the caller had in out cannot survive an empty read.
    out = Version();
    const std::string text = ZTL::ReadBundleVersion(bundlePath);
    if (!text.empty()) {
        out = fromString(text);
    }
    return true;
}

bool Version::operator<(const Version& o) const {
    return std::tie(_major, _minor, _bug, _build) < std::tie(o._major, o._minor, o._bug, o._build);
}

bool Version::operator==(const Version& o) const {
    return std::tie(_major, _minor, _bug, _build) == std::tie(o._major, o._minor, o._bug, o._build);
}

std::ostream& operator<<(std::ostream& out, const Version& v) {
    return out << v.GetLegacyVersionString();
}

}  // namespace ZT
