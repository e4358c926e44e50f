/*
 * Builds the failures of a payload download as a type string plus a JSON context, under one fixed
 * domain. One factory describes a failed transfer, another a digest mismatch. The simulated
 * failure carries the keys of both, so it can stand for either type.
 */
#include "service/taskmodel/TesselManifestDownloadError.h"

namespace ZT {

TesselManifestDownloadError::TesselManifestDownloadError(const std::string& type,
                                                         const json::Object& context)
    : TesselActivityError(type, kDomain, context) {}

TesselManifestDownloadError TesselManifestDownloadError::httpFailure(const std::string& url,
                                                                     int64_t httpRc,
                                                                     const std::string& reason) {
    json::Object context;
    context["url"] = json::String(url);
    context["httpRc"] = json::Number(static_cast<double>(httpRc));
    // The key is left out rather than sent empty, so its presence alone tells a reader that there
    // is a text to show.
    if (!reason.empty()) {
        context["reason"] = json::String(reason);
    }
    return TesselManifestDownloadError("httpFailure", context);
}

// Nothing is compared here: the caller has already found the mismatch, and both digests are
// recorded exactly as given.
TesselManifestDownloadError TesselManifestDownloadError::md5Error(const std::string& expected,
                                                                  const std::string& calculated,
                                                                  const std::string& file) {
    json::Object context;
    context["expected"] = json::String(expected);
    context["calculated"] = json::String(calculated);
    context["file"] = json::String(file);
    return TesselManifestDownloadError("md5Error", context);
}

// The type is not checked against the context, so an unknown one still gets the full set of sample
// values.
TesselManifestDownloadError TesselManifestDownloadError::mockError(const std::string& type) {
    json::Object context;
    context["expected"] = json::String(kMockExpected);
    context["calculated"] = json::String(kMockCalculated);
    context["file"] = json::String("somefile.ext");
    context["reason"] = json::String("some reason");
    context["httpRc"] = json::Number(401);
    context["url"] = json::String(kMockUrl);
    return TesselManifestDownloadError(type, context);
}

}  // namespace ZT
