/*
 * Builds query and download URLs for the package service, fetches its manifest lists and lists the
 * origins payloads may come from. A query URL from getReleaseQueryUrl goes to
 * getDeploymentManifests, whose answer handler leaves the parsing to readDeploymentManifests; a
 * manifest from that list can then go to getDownloadUrlForManifest. Both URL builders let the "qa"
 * service variation override the stream they would otherwise use. Failures of a request reach the
 * caller through the promise, while the parser and the query URL builder throw.
 */
#include "service/catalogue/PackageRegistry.h"

#include <algorithm>
#include <istream>
#include <stdexcept>

#include <log4cpp/Category.hh>

#include "foundation/InterfaceStore.h"
#include "foundation/StringUtils.h"
#include "foundation/Url.h"
#include "foundation/json/Reader.h"
#include "foundation/json/StringStreamBuf.h"
#include "foundation/json/Writer.h"
#include "messaging/HttpRequestAuth.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/HttpRequestRules.h"
#include "messaging/IHttpRequest.h"
#include "model/PackageManifest.h"
#include "model/PackageURI.h"
#include "model/ProductIdentifier.h"
#include "service/host/EndpointConfigSource.h"

namespace ZT {

namespace {

constexpr int64_t kOkStatus = 200;
constexpr const char* kLegacySuiteMember = "com.tarnby.vantor.dyadix";
constexpr const char* kLegacySuiteMemberProduct = "com.tarnby.dyadix";

log4cpp::Category& registryLog() {
    return log4cpp::Category::getInstance("pkg");
}

// The stream a release's name asks for: the text from its last "-", in any case.
PackageRegistryStream streamForName(const std::string& name) {
    // The suffix keeps its dash and only the last one counts: "Foo-1.2-BETA" gives "-beta" and so
    // QA, "foo-qa" gives Test, but "foo-beta-2" ends in "-2" and falls through to Production, as
    // does a name without a dash.
    const size_t dash = name.rfind('-');
    if (dash != std::string::npos) {
        const std::string suffix = ZT::LowerAscii(name.substr(dash));
        if (suffix == "-beta") {
            return PackageRegistryStream::QA;
        }
        if (suffix == "-qa") {
            return PackageRegistryStream::Test;
        }
    }
    return PackageRegistryStream::Production;
}

}  // namespace

RefPtr<Promise<PackageManifestListRef>> PackageRegistry::getDeploymentManifests(
    const Url& url, const RefPtr<HttpRequestAuth>& auth) {
    RefPtr<Promise<PackageManifestListRef>> result(new Promise<PackageManifestListRef>());
    HttpRequestParams params(url.getUrlString(), "get");
    params.authProvider = auth;
    // Limits how much of the answer is accepted, before readDeploymentManifests has to hold and
    // parse it.
    params.maxResponseBytes = static_cast<int64_t>(kMaxAnswerBytes);

    RefPtr<Promise<HttpResponse>> query = GetInterface<IHttpRequest>().Query(params);
    // The handler holds its own reference to the promise, which therefore outlives this function
    // until the answer has come. Each path through the handler settles it once: a rejection
    // returns at once, so resolve is reached only with a parsed list.
    query->then([result](const HttpResponse& response) {
        if (response.statusCode != kOkStatus) {
            // A server that answered has no transport error; say what it answered instead of
            // failing with an empty text.
            result->reject(!response.error.empty()
                               ? response.error
                               : "The package service answered with HTTP status " +
                                     std::to_string(response.statusCode));
            return;
        }
        PackageManifestListRef manifests;
        try {
            manifests = readDeploymentManifests(response.body);
        } catch (const std::exception&) {
            // The parser's exception is turned into a rejection here, since the caller of
            // getDeploymentManifests has long returned and could not catch it.
            result->reject(kParseError);
            return;
        }
        result->resolve(manifests);
    });
    // The handler above deals with an answer that arrived; this passes on a failure of the query
    // itself, so that the caller sees it on the promise it was given.
    query->forwardFailure(result);
    return result;
}

RefPtr<Promise<PackageManifestListRef>> PackageRegistry::getDeploymentManifests(const Url& url) {
    return getDeploymentManifests(url, RefPtr<HttpRequestAuth>());
}

PackageManifestListRef PackageRegistry::readDeploymentManifests(const std::string& body) {
    json::Array answer;
    try {
        StringStreamBuf buffer(body);
        std::istream in(&buffer);
        json::Reader::Read(answer, in);
    } catch (const std::exception&) {
        throw std::runtime_error(kParseError);
    }
    PackageManifestListRef manifests(new PackageManifestList());
    for (const json::UnknownElement& element : answer) {
        const json::Object* object = nullptr;
        try {
            // The conversion throws for an element that is not an object, and that fails the whole
            // answer: [{...}, 7] yields no list at all. An object that is merely not a usable
            // manifest is skipped further down instead.
            object = &static_cast<const json::Object&>(element);
        } catch (const std::exception&) {
            throw std::runtime_error(kParseError);
        }
        RefPtr<PackageManifest> manifest(new PackageManifest());
        bool conformant = false;
        try {
            // A format the model does not support throws rather than answering false; either
            // way the release is one this service cannot use, and the others still count.
            conformant = manifest->initWithJsonObject(*object);
        } catch (const std::exception&) {
            conformant = false;
        }
        if (conformant) {
            manifests->push_back(manifest);
        } else {
            registryLog().warn(kNonConformantWarning + json::Writer::ToString(element));
        }
    }
    return manifests;
}

Url PackageRegistry::getReleaseQueryUrl(PackageRegistryStream stream, bool latestReleasesOnly,
                                        const std::string& type,
                                        const std::string& productIdentifier,
                                        const std::string& platform) {
    // Replaces whatever stream the caller passed, so under this variation a query for Production
    // also goes to Test.
    if (GetEndpointConfigSource().isQaServiceVariation()) {
        stream = PackageRegistryStream::Test;
    }
    PackageQueryParams params;
    params.type = type;
    params.product = mapLegacyProductIdentifier(productIdentifier);
    params.platform = platform.empty() ? kPlatform : platform;
    std::string text;
    if (!PackageURI::GetQueryUrlForManifests(params, text, stream)) {
        throw std::runtime_error(kInvalidQueryUrl);
    }
    if (latestReleasesOnly) {
        // Appended with "&" and not "?", because the text already carries the query parameters
        // built above.
        text += "&latestReleasesOnly=1";
    }
    return Url::CreateFromAbsoluteURL(text);
}

std::string PackageRegistry::mapLegacyProductIdentifier(const std::string& identifier) {
    // The match is exact and case-sensitive: "com.tarnby.vantor.dyadix" becomes
    // "com.tarnby.dyadix", and a longer identifier that merely begins the same way stays as it is.
    return identifier == kLegacySuiteMember ? kLegacySuiteMemberProduct : identifier;
}

std::string PackageRegistry::normalizeProductIdentifier(const std::string& identifier) {
    return ZT::normalizeProductIdentifier(identifier);
}

bool PackageRegistry::isMacPlatformManifest(const PackageManifest& manifest) {
    const std::string& platform = manifest.getPlatform();
    // Compared exactly, so "linux" and "any" pass while "Linux" and an empty platform do not. An
    // empty platform stands for kPlatform only when building a query.
    return platform == kAnyPlatform || platform == kPlatform;
}

Url PackageRegistry::getDownloadUrlForManifest(const PackageManifest& manifest) {
    PackageRegistryStream stream = streamForName(manifest.getName());
    // Checked after the name, so the variation wins even over a "-beta" suffix.
    if (GetEndpointConfigSource().isQaServiceVariation()) {
        stream = PackageRegistryStream::Test;
    }
    std::string text;
    if (!PackageURI::GetURLToDownload(PackageManifest(manifest), text, stream)) {
        // Unlike getReleaseQueryUrl, a failure here gives an empty Url and no exception, so
        // callers have to test for it.
        return Url();
    }
    return Url::CreateFromAbsoluteURL(text);
}

std::vector<std::string> PackageRegistry::getPayloadOrigins() {
    const PackageServiceRoots roots = PackageServiceRoots::get();
    const Plenora::EndpointConfig endpoint = GetEndpointConfigSource().getEndpointConfig();
    std::vector<std::string> origins;
    // The list holds pointers into roots and endpoint, which is why both are kept as local copies
    // for the length of the loop.
    for (const std::string* url : {&roots.productionRoot, &roots.testRoot, &endpoint.urlIdP,
                                   &endpoint.urlIdSc, &endpoint.urlStore, &endpoint.urlProfile}) {
        // checkUrl answers with the reason for a refusal, so an empty text means that the address
        // is acceptable.
        if (url->empty() || !HttpRequestRules::checkUrl(*url).empty()) {
            continue;
        }
        const std::string origin = HttpRequestRules::originOf(*url);
        // Several addresses on one host share an origin, which is listed once, at the place where
        // it was first met.
        if (!origin.empty() && std::find(origins.begin(), origins.end(), origin) == origins.end()) {
            origins.push_back(origin);
        }
    }
    return origins;
}

}  // namespace ZT
