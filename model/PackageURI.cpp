/*
 * Builds and checks dotted package names and turns manifests or query parameters into URLs. Name
 * building verifies each field and throws on a bad one, while the URL builders return false and
 * leave their output untouched when a name or type does not qualify. Download and query URLs start
 * from the process-wide service roots, which are copied under a mutex for each URL; upload paths
 * start from a fixed site root and ignore the stream. Values taken from a manifest or a query are
 * percent-encoded one by one before they are joined, so a "/" or "&" inside a value cannot split
 * the URL.
 */
#include "model/PackageURI.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "foundation/Mutex.h"
#include "foundation/StringUtils.h"
#include "foundation/Url.h"
#include "model/PackageManifest.h"
#include "model/Utils.h"

namespace {

// Indexed by _zt_pkg_class, so the order must follow that enum. Positions 0 and 7 both read
// "other".
const char* const kClassTexts[] = {"other",   "products", "suites",    "libraries",
                                   "presets", "docs",     "tutorials", "other"};
// The dot is in this list because it separates the parts of a name: a field that held one would
// add a part. A dash, an underscore, a slash and capitals are not in it.
const char* const kForbiddenFieldChars = "!@#$%^&*()[]}{:;'\\|\"<>,.`~+=? ";
const char* const kWebSiteRoot = "https://www.veltro.com";
const char* const kRendererMarker = "lumbra3d.";

std::string enc(const std::string& value) {
    std::string out;
    ZT::Url::encode(value, out);
    return out;
}

// The service on the package server of the stream: the test server for Test, its beta service for
// QA, the production server for anything else.
std::string serviceUrl(PackageRegistryStream stream, const std::string& service) {
    // One copy serves the whole call, so a set() on another thread cannot change the root halfway.
    // For QA and the service "query" the result is the test root followed by "/beta-query".
    const PackageServiceRoots roots = PackageServiceRoots::get();
    switch (stream) {
        case PackageRegistryStream::Test:
            return roots.testRoot + "/" + service;
        case PackageRegistryStream::QA:
            return roots.testRoot + "/beta-" + service;
        default:
            return roots.productionRoot + "/" + service;
    }
}

struct SharedRoots {
    ZT::Mutex mutex;
    PackageServiceRoots roots;
};

SharedRoots& sharedRoots() {
    // Created on first use, which C++ makes thread-safe, and never deleted, so the roots and their
    // mutex still exist when static objects are destroyed at exit.
    static SharedRoots* instance = new SharedRoots();
    return *instance;
}

std::string withoutTrailingSlash(std::string root) {
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

// Pieces up to each ".", a trailing "." adding none.
std::vector<std::string> splitNameAtDots(const std::string& name) {
    auto pieces = ZTL::Utils::StringSplit(name, '.');
    if (!pieces.empty() && pieces.back().empty()) {
        pieces.pop_back();
    }
    return pieces;
}

}  // namespace

PackageServiceRoots PackageServiceRoots::get() {
    SharedRoots& shared = sharedRoots();
    ZT::ScopedLock lock(shared.mutex);
    return shared.roots;
}

void PackageServiceRoots::set(const PackageServiceRoots& roots) {
    // Cleaned before the lock is taken, so the mutex is held only for the copy. Both roots are
    // replaced together: to change one, start from get(), or the other falls back to whatever the
    // passed object holds.
    PackageServiceRoots cleaned;
    cleaned.productionRoot = withoutTrailingSlash(roots.productionRoot);
    cleaned.testRoot = withoutTrailingSlash(roots.testRoot);
    SharedRoots& shared = sharedRoots();
    ZT::ScopedLock lock(shared.mutex);
    shared.roots = cleaned;
}

void VerifyFieldName(const std::string& value, const std::string& fieldName) {
    // Tested first so that a missing field gets its own message and the checks below have a first
    // character to look at.
    if (value.empty()) {
        throw std::runtime_error(fieldName + " is missing");
    }
    // Digits and dashes are refused only in first place: "3band" throws, "band3" and "band-3"
    // pass.
    if (value[0] >= '0' && value[0] <= '9') {
        throw std::runtime_error(fieldName + " cant start with a number: value: '" + value + "'");
    }
    if (value[0] == '-') {
        throw std::runtime_error(fieldName + " cant start with a - value: '" + value + "'");
    }
    for (char c : value) {
        if (c != '\0' && std::strchr(kForbiddenFieldChars, c)) {
            throw std::runtime_error(fieldName + " contains invalid char '" + std::string(1, c) +
                                     "' value: '" + value + "'");
        }
    }
}

std::string PackageURI::GetProductClassString(_zt_pkg_class cls) {
    // The range test keeps the index inside the table even for a number cast to the enum. None,
    // Other and out-of-range values come out as "other".
    return cls >= 1 && cls <= 6 ? kClassTexts[cls] : "other";
}

_zt_pkg_class PackageURI::GetProductClassType(const std::string& text) {
    const std::string lower = ZT::LowerAscii(text);
    // Starts at 1 so that "other" finds position 7 and gives kPkgClassOther; position 0 has the
    // same text. Text that matches no entry gives kPkgClassNone. A class of None therefore comes
    // back as Other after a trip through its text.
    for (int i = 1; i <= 7; ++i) {
        if (lower == kClassTexts[i]) {
            return static_cast<_zt_pkg_class>(i);
        }
    }
    return kPkgClassNone;
}

std::string PackageURI::MakePkgName(const std::string& family, const std::string& target,
                                    _zt_pkg_class cls, const std::string& org) {
    return MakePkgNameExtended(family, target, cls, std::vector<std::string>(), org);
}

std::string PackageURI::MakePkgNameExtended(const std::string& family, const std::string& target,
                                            _zt_pkg_class cls,
                                            const std::vector<std::string>& further,
                                            const std::string& org) {
    VerifyFieldName(org, "org");
    VerifyFieldName(family, "productFamily");
    VerifyFieldName(target, "targetName");
    // The order in the name differs from the order of the parameters: family "lumen", target
    // "tool", class Products and org "acme" give "acme.products.lumen.tool".
    std::string name = org + "." + GetProductClassString(cls) + "." + family + "." + target;
    for (const auto& part : further) {
        VerifyFieldName(part, "a");
        name += "." + part;
    }
    return name;
}

std::string PackageURI::MakePkgNameExtended(const std::string& family, const std::string& target,
                                            _zt_pkg_class cls, const std::string& org, int count,
                                            ...) {
    std::vector<std::string> further;
    va_list args;
    va_start(args, count);
    // The count must match the arguments that follow, and each must be a const char*; passing a
    // std::string or too high a count is undefined behaviour. A null pointer becomes an empty
    // part, which the vector overload then rejects with an exception.
    for (int i = 0; i < count; ++i) {
        const char* part = va_arg(args, const char*);
        further.emplace_back(part ? part : "");
    }
    va_end(args);
    return MakePkgNameExtended(family, target, cls, further, org);
}

bool PackageURI::IsValidPkgName(const std::string& name) {
    // ^[a-z0-9-]+(\.[a-z0-9-]+)+$: at least two non-empty dot-separated parts.
    const auto parts = ZTL::Utils::StringSplit(name, '.');
    // Differs from VerifyFieldName in both directions: "Acme" passes there but fails here for its
    // capital, while a part such as "3band" is accepted here. The explicit ranges keep the answer
    // independent of the locale.
    if (parts.size() < 2) {
        return false;
    }
    for (const auto& part : parts) {
        if (part.empty()) {
            return false;
        }
        for (char c : part) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
                return false;
            }
        }
    }
    return true;
}

bool PackageURI::GetURLToDownload(const PackageManifest& manifest, std::string& out,
                                  PackageRegistryStream stream) {
    // Asks only for two dotted pieces, less than IsValidPkgName does; capitals, for instance, are
    // accepted and sent encoded.
    if (splitNameAtDots(manifest.getName()).size() < 2) {
        return false;
    }
    out = serviceUrl(stream, "content") + "?id=" + enc(manifest.getName()) +
          "&platform=" + enc(manifest.getPlatform()) +
          "&v=" + enc(manifest.getVersion().GetLegacyVersionString());
    return true;
}

bool PackageURI::GetQueryUrlForManifests(const PackageQueryParams& params, std::string& out,
                                         PackageRegistryStream stream) {
    if (params.type.empty()) {
        return false;
    }
    std::string url = serviceUrl(stream, "query") + "?type=" + enc(params.type);
    std::string family = params.family;
    if (!params.product.empty()) {
        std::string product = params.product;
        std::vector<std::string> pieces;
        // Empty pieces are dropped before counting, so "lumen..tool" has two and is sent whole.
        // With three or more, the second and third are used: "acme.lumen.tool" gives product
        // "tool" and, unless the caller named a family, family "lumen".
        for (const auto& p : ZTL::Utils::StringSplit(product, '.')) {
            if (!p.empty()) {
                pieces.push_back(p);
            }
        }
        if (pieces.size() >= 3) {
            if (family.empty()) {
                family = pieces[1];
            }
            product = pieces[2];
        }
        url += "&product=" + enc(product);
    }
    if (!params.platform.empty()) {
        url += "&platform=" + enc(params.platform);
    }
    // Comes after the product step because that step may have filled in the family.
    if (!family.empty()) {
        url += "&family=" + enc(family);
    }
    if (!params.version.empty()) {
        url += "&v=" + enc(params.version);
    }
    out = url;
    return true;
}

bool PackageURI::GetPathToUpload(const PackageManifest& manifest, std::string& out,
                                 PackageRegistryStream /*stream*/) {
    const std::string& name = manifest.getName();
    if (!IsValidPkgName(name)) {
        return false;
    }
    // The text after the last dash is the variant and the rest is joined again.
    // "acme.products.lumen.tool-docs" gives variant "docs" and stem "acme.products.lumen.tool",
    // from which the class "products" and the family path "lumen.tool" are taken.
    const auto dashPieces = ZTL::Utils::StringSplit(name, '-');
    std::string stem = name;
    std::string variant;
    if (dashPieces.size() >= 2) {
        variant = dashPieces.back();
        stem = ZTL::Utils::StringVectorJoin(
            std::vector<std::string>(dashPieces.begin(), dashPieces.end() - 1), '-');
    }
    const auto dotPieces = ZTL::Utils::StringSplit(stem, '.');
    std::string cls;
    // Stays the whole name, dash included, when the stem has fewer than three parts; the class is
    // then empty and left out of the URL.
    std::string familyPath = name;
    if (dotPieces.size() >= 3) {
        cls = dotPieces[1];
        familyPath = ZTL::Utils::StringVectorJoin(
            std::vector<std::string>(dotPieces.begin() + 2, dotPieces.end()), '.');
    }
    const ZT::Version& v = manifest.getVersion();
    // A version equal to a default-built one counts as not set, and the "/releases/" part is then
    // left out.
    const std::string version = v == ZT::Version() ? "" : v.GetLegacyVersionString();
    const std::string& platform = manifest.getPlatform();
    std::string url = kWebSiteRoot;
    if (!variant.empty()) {
        url += "/" + enc(variant);
        if (!platform.empty()) {
            url += "/" + enc(platform);
        }
        if (!cls.empty()) {
            url += "/" + enc(cls);
        }
        if (!familyPath.empty()) {
            url += "/" + enc(familyPath);
        }
    } else if (!platform.empty()) {
        url += "/" + enc(platform);
    }
    if (!version.empty()) {
        url += "/releases/" + enc(version);
    }
    out = url;
    return true;
}

bool PackageURI::IsLumbra(const PackageManifest& manifest) {
    // The marker ends in a dot, so "acme.lumbra3d.tool" matches and "acme.lumbra3d" does not.
    return manifest.getName().find(kRendererMarker) != std::string::npos;
}

bool PackageURI::GetLumbraHackPathToUpload(const PackageManifest& manifest, std::string& out) {
    std::string path;
    if (!GetPathToUpload(manifest, path, PackageRegistryStream::Production)) {
        return false;
    }
    // Works on the finished URL, so the text is replaced wherever it occurs, not just in the
    // family. IsLumbra is not consulted here; a path without the text comes back unchanged.
    out = ZTL::Utils::ReplaceAll("lumbra3d", "veltro", path);
    return true;
}

bool PackageURI::GetPathForHibernatedUpload(const PackageManifest& manifest, std::string& out,
                                            PackageRegistryStream /*stream*/, int64_t expiry) {
    if (!IsValidPkgName(manifest.getName())) {
        return false;
    }
    std::string expiryText = "indefinite";
    // Seconds since the epoch, written in UTC: 86400 gives "1970-01-02T00:00:00.000Z". Zero and
    // negative values mean "indefinite". The buffer starts empty, so a failed conversion leaves a
    // terminated string.
    if (expiry > 0) {
        const time_t t = static_cast<time_t>(expiry);
        struct tm tmv {};
        char buf[64] = "";
        if (::gmtime_r(&t, &tmv)) {
            std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tmv);
        }
        expiryText = buf;
    }
    // The three values are joined before encoding and so form one path segment. A valid package
    // name has no underscore, so the first one marks its end.
    out = std::string(kWebSiteRoot) + "/cave/" + expiryText + "/" +
          enc(manifest.getName() + "_" + manifest.getPlatform() + "_" +
              manifest.getVersion().GetLegacyVersionString());
    return true;
}

void PackageURI::GetProductAndContentType(const std::string& identifier, std::string& product,
                                          std::string& contentType) {
    // "tool-docs" gives "tool" and "docs"; "tool" and "tool-" both give "tool" and "installer".
    // The outputs must be other strings than the identifier, which is read again after product has
    // been written.
    product = identifier;
    contentType = "installer";
    const size_t dash = identifier.rfind('-');
    if (dash == std::string::npos) {
        return;
    }
    product = identifier.substr(0, dash);
    if (dash + 1 < identifier.size()) {
        contentType = identifier.substr(dash + 1);
    }
}
