#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <vector>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"

class PackageManifest;
enum class PackageRegistryStream : int32_t;

namespace ZT {

class HttpRequestAuth;
class Url;

using PackageManifestList = std::list<RefPtr<PackageManifest>>;
using PackageManifestListRef = RefPtr<PackageManifestList>;

// Where the service meets the maker's package service: release query URLs, the manifest lists
// the queries answer, the download URL of a release, and the identifier rewrites between the
// catalogue and the package service. Holds no state.
class PackageRegistry {
  public:
    // The platform this service installs for: an empty platform queries it, and a release is for
    // this machine when its platform is this one or "any".
    static constexpr const char* kPlatform = "linux";
    static constexpr const char* kAnyPlatform = "any";
    // The package service's answer is outside input: a longer one fails the query.
    static constexpr size_t kMaxAnswerBytes = 16 * 1024 * 1024;
    static constexpr const char* kParseError = "Error parsing manifest payload";
    static constexpr const char* kInvalidQueryUrl = "invalid query url";
    // Logged (WARN, category "pkg") with the element's JSON for each release that does not read.
    static constexpr const char* kNonConformantWarning = "Ignoring a non-conformant manifest: ";

    // GETs the query URL and resolves with the manifests of the answer, in answer order. Fails
    // with the transport's error text for a status other than 200 (or, when the server answered
    // without one, a text naming the status), and with kParseError for a body that is not a
    // JSON array of objects. The promise settles on the HTTP client's thread.
    static RefPtr<Promise<PackageManifestListRef>> getDeploymentManifests(
        const Url& url, const RefPtr<HttpRequestAuth>& auth);
    // The same without a request authoriser, as the package service's public queries go.
    static RefPtr<Promise<PackageManifestListRef>> getDeploymentManifests(const Url& url);

    // The answer handler of getDeploymentManifests: the manifests of a 200 answer's body, each
    // element that is an object but not a valid manifest skipped with a warning. Throws
    // std::runtime_error kParseError when the body is not a JSON array of objects.
    static PackageManifestListRef readDeploymentManifests(const std::string& body);

    // The query URL of the stream (quality assurance whenever the service variation is "qa"):
    // type, the product (mapLegacyProductIdentifier), the platform (kPlatform when empty) and,
    // when asked, "&latestReleasesOnly=1". Throws std::runtime_error kInvalidQueryUrl for an
    // empty type.
    static Url getReleaseQueryUrl(PackageRegistryStream stream, bool latestReleasesOnly,
                                  const std::string& type, const std::string& productIdentifier,
                                  const std::string& platform);

    // The product the package service knows a former suite member by; others unchanged.
    static std::string mapLegacyProductIdentifier(const std::string& identifier);
    // The catalogue's form of a legacy dotted identifier (ZT::normalizeProductIdentifier).
    static std::string normalizeProductIdentifier(const std::string& identifier);
    // True when the release runs here: its platform is exactly kPlatform or kAnyPlatform.
    static bool isMacPlatformManifest(const PackageManifest& manifest);
    // The payload URL of the release on its stream: a name ending in "-beta" downloads from
    // beta, "-qa" from quality assurance, anything else from production; the "qa" variation
    // always from quality assurance. Empty for a name without a ".".
    static Url getDownloadUrlForManifest(const PackageManifest& manifest);

    // The origins ("scheme://host:port") a payload may be fetched from: the package service's
    // roots in force (built in, or set in the service's own configuration, which only root
    // writes) and the addresses of the signed endpoint configuration. Only https ones, and plain
    // http ones on loopback (tests, local development).
    //
    // This is where the trust in a downloaded archive comes from: the release manifest and the
    // link are unsigned answers of the package service, and the manifest's MD5 digest only
    // checks the transfer. What vouches for the archive is verified TLS to one of these hosts,
    // which a changed answer cannot name anew, with every redirect held to the same origins.
    static std::vector<std::string> getPayloadOrigins();
};

}  // namespace ZT
