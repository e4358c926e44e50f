#pragma once

#include <cstdint>
#include <string>

#include "model/TesselActivityError.h"

namespace ZT {

// Failures of a payload download, in the domain "tessel.manifest.download".
class TesselManifestDownloadError : public TesselActivityError {
  public:
    static constexpr const char* kDomain = "tessel.manifest.download";
    // The fixed sample context of a simulated failure.
    static constexpr const char* kMockExpected = "0123456789abcdef0123456789abcdef";
    static constexpr const char* kMockCalculated = "fedcba9876543210fedcba9876543210";
    static constexpr const char* kMockUrl = "https://downloads.example.com/payload.zip";

    TesselManifestDownloadError(const std::string& type, const json::Object& context);
    Serializable* clone() const override { return new TesselManifestDownloadError(*this); }

    // {"url", "httpRc"}: the download failed or did not answer 200; with "reason", the
    // transport's or the file's words when there are any (too slow, no space left, ...).
    static TesselManifestDownloadError httpFailure(const std::string& url, int64_t httpRc,
                                                   const std::string& reason = std::string());
    // {"expected", "calculated", "file"}: the file's MD5 digest is not the manifest's.
    static TesselManifestDownloadError md5Error(const std::string& expected,
                                                const std::string& calculated,
                                                const std::string& file);
    // A simulated failure of the caller's type: {"expected", "calculated", "file", "reason",
    // "httpRc", "url"} with fixed sample values.
    static TesselManifestDownloadError mockError(const std::string& type);
};

}  // namespace ZT
