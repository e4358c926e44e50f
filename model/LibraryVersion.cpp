/*
 * Reads dotted version text into numbers each time it is compared or matched, so nothing parsed is
 * stored beside the text. The comparison operators take four parts and pattern matching takes
 * three, both by way of ParseVersion. Parts that are missing read as 0, which makes texts of
 * different length comparable.
 */
#include "model/LibraryVersion.h"

#include <iostream>
#include <tuple>

#include "model/BundleInfo.h"
#include "model/Utils.h"

namespace ZTL {

namespace {

const char* const kWildcard = "*";
const char* const kRangeSeparator = "-";
const char* const kPartSeparator = ".";
// The text and the number below must stay the same value: Match writes the text in place of "*" so
// that the pattern parses as digits, then recognises the number.
const char* const kWildcardAny = "123456";
const int32_t kWildcardAnyValue = 123456;

struct Parts4 {
    int32_t v[4] = {0, 0, 0, 0};
};

Parts4 readParts(const Version& version) {
    Parts4 p;
    int32_t* outs[] = {&p.v[0], &p.v[1], &p.v[2], &p.v[3], nullptr};
    version.ParseVersion(outs, '.');
    return p;
}

}  // namespace

Version::Version(unsigned major, unsigned minor, unsigned bug) {
    SetVersion(major, minor, bug);
}

void Version::SetVersion(unsigned major, unsigned minor, unsigned bug) {
    _text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(bug);
}

void Version::ParseVersion(int32_t* const* outputs, char separator) const {
    if (!outputs) {
        return;
    }
    for (int32_t* const* o = outputs; *o; ++o) {
        **o = 0;
    }
    // Works on a copy, since parts are cut off the front as they are read: "2.3.1" leaves "3.1"
    // after the first pass.
    std::string rest = _text;
    for (int32_t* const* o = outputs; *o; ++o) {
        int value = 0;
        size_t end = 0;
        if (!Utils::TryStringToNumber(rest, value, &end, 10)) {
            return;
        }
        **o = value;
        // The part is stored before this check, so the last one needs no separator after it, and
        // "2.3b.7" gives 2, 3, 0.
        if (end >= rest.size() || rest[end] != separator) {
            return;
        }
        rest.erase(0, end + 1);
    }
}

void Version::getVersionParts(int32_t& major, int32_t& minor, int32_t& bug) const {
    int32_t* outs[] = {&major, &minor, &bug, nullptr};
    ParseVersion(outs, '.');
}

void Version::GetLinkVersionParts(int32_t& major, int32_t& minor, int32_t& bug,
                                  int32_t& link) const {
    int32_t* outs[] = {&major, &minor, &bug, &link, nullptr};
    ParseVersion(outs, '.');
}

bool Version::operator<(const Version& o) const {
    const Parts4 a = readParts(*this);
    const Parts4 b = readParts(o);
    // Compares numerically from the first part on, so 2.10 is above 2.9, which plain text order
    // would reverse.
    return std::tie(a.v[0], a.v[1], a.v[2], a.v[3]) < std::tie(b.v[0], b.v[1], b.v[2], b.v[3]);
}

bool Version::operator==(const Version& o) const {
    const Parts4 a = readParts(*this);
    const Parts4 b = readParts(o);
    return std::tie(a.v[0], a.v[1], a.v[2], a.v[3]) == std::tie(b.v[0], b.v[1], b.v[2], b.v[3]);
}

bool Version::IsInSameDot5Range(const Version& o) const {
    int32_t a0, a1, a2, b0, b1, b2;
    getVersionParts(a0, a1, a2);
    o.getVersionParts(b0, b1, b2);
    // Splits a major version into minors 0 to 4 and 5 upwards: 5.1 and 5.4 share a range, 5.4 and
    // 5.5 do not.
    return a0 == b0 && ((a1 < 5) == (b1 < 5));
}

bool Version::Match(const std::string& pattern) const {
    if (pattern.empty() || pattern == kWildcard) {
        return true;
    }
    if (Utils::StringContains(pattern, kRangeSeparator)) {
        const auto pieces = Utils::StringSplit(pattern, kRangeSeparator[0]);
        if (pieces.size() != 2) {
            std::cerr << "WARNING: bad match range - exactly one - character expected between "
                         "specifiers: "
                      << pattern << "\n";
            return false;
        }
        const Version low(Utils::ReplaceToken(kWildcard, "0", pieces[0]));
        const Version high(Utils::ReplaceToken(kWildcard, "9999", pieces[1]));
        return !(*this < low) && *this <= high;
    }
    const std::string replaced = Utils::ReplaceToken(kWildcard, kWildcardAny, pattern);
    // The dots tell a part that was left out from one given as 0. "2.3" has one dot, so the third
    // part is not compared and 2.3.7 matches; "2.3.0" has two and rejects it.
    const int32_t dots = Utils::SubstringCount(replaced, kPartSeparator);
    int32_t a0, a1, a2, s0, s1, s2;
    Version(replaced).getVersionParts(a0, a1, a2);
    getVersionParts(s0, s1, s2);
    return (a0 == kWildcardAnyValue || a0 == s0) &&
           (dots == 0 || a1 == kWildcardAnyValue || a1 == s1) &&
           (dots < 2 || a2 == kWildcardAnyValue || a2 == s2);
}

bool Version::HasLinkStupidPart() const {
    return Utils::SubstringCount(_text, kPartSeparator) == 3;
}

bool Version::OSGetVersionFromMacBundle(const std::string& bundlePath, Version& out) {
    // The output is overwritten even when no version is found, and is then empty.
    out._text = ReadBundleVersion(bundlePath);
    return !out._text.empty();
}

}  // namespace ZTL
