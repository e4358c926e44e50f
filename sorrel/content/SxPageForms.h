#pragma once

#include <string>

namespace SX_2_3 {

// The addresses and per-load texts the framework gives its pages.
class SxPageForms {
  public:
    // The host and port at which views load local content; the bridge script rewrites requests
    // there to the custom scheme.
    static constexpr const char* kLocalContentBase = "http://localhost:8000";
    static constexpr const char* kScheme = "sxtp";

    // The URL with "sxId=<id>" (percent-encoded) appended after "&" or "?"; unchanged for an
    // empty id.
    static std::string WithSxId(const std::string& url, const std::string& sxId);
    // "http://localhost:8000/content/" + path, the path appended unchanged.
    static std::string LocalContentUrl(const std::string& path);
    // The framework's test page of that name, with "?start=true" when asked.
    static std::string TestContentUrl(const std::string& pageName, bool start);

    // What "cacheBreak" the query of a URL names; when it appears more than once, the last.
    enum CacheBreak { kNoCacheBreak, kCacheBreakKey, kBadCacheBreak };
    // kCacheBreakKey with key set only for 1 to 20 decimal digits: the key goes into a script.
    // An empty value counts as none.
    static CacheBreak FindCacheBreak(const std::string& url, std::string& key);

    // A fresh random token for one page load, 32 hexadecimal digits.
    static std::string NewLoadToken();
    // The WebKit bridge script that posts with the token; defined in webkit/, beside the script.
    static std::string WkBridgeJsWithToken(const std::string& token);
};

}  // namespace SX_2_3
