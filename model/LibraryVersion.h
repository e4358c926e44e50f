#pragma once

#include <cstdint>
#include <string>

namespace ZTL {

// Version of the client library: kept as the text it was given, read as dotted decimal parts
// (major, minor, bug, link) whenever it is compared or matched.
class Version {
  public:
    Version() = default;
    Version(unsigned major, unsigned minor, unsigned bug);
    Version(const std::string& text) : _text(text) {}
    Version(const char* text) : _text(text ? text : "") {}
    Version& operator=(const std::string& text) {
        _text = text;
        return *this;
    }

    const std::string& GetVersionString() const { return _text; }
    void SetVersion(unsigned major, unsigned minor, unsigned bug);

    // Reads the parts into a null-terminated list of outputs; every output is 0 first, reading
    // stops at the first part that is no number or is not followed by the separator.
    void ParseVersion(int32_t* const* outputs, char separator) const;
    void getVersionParts(int32_t& major, int32_t& minor, int32_t& bug) const;
    void GetLinkVersionParts(int32_t& major, int32_t& minor, int32_t& bug, int32_t& link) const;

    bool operator<(const Version& o) const;
    bool operator==(const Version& o) const;
    bool operator!=(const Version& o) const { return !(*this == o); }
    bool operator<=(const Version& o) const { return *this < o || *this == o; }
    bool operator>(const Version& o) const { return !(*this < o) && !(*this == o); }
    bool operator>=(const Version& o) const { return !(*this < o); }

    bool IsInSameDot5Range(const Version& o) const;
    // Wildcard ("2.*"), prefix ("2.3") or inclusive range ("2.3-2.4") match.
    bool Match(const std::string& pattern) const;
    // The text has a fourth part (exactly three dots).
    bool HasLinkStupidPart() const;

    // Reads the bundle version of the application folder at bundlePath; true when one was found.
    static bool OSGetVersionFromMacBundle(const std::string& bundlePath, Version& out);

  private:
    std::string _text;
};

}  // namespace ZTL
