/*
 * Plays a package registry over HTTP and builds the JSON it answers with. start() ties the query
 * and link routes to handle, starts the server and points the process's package roots at it;
 * stop() puts the old roots back. handle logs each request and lets the current handler answer it,
 * with separate logs and handlers for release queries and link requests. The scripting methods all
 * end in answerWith or answerLinksWith, which swap a handler under the mutex. Payloads bypass
 * handle and are registered with the server directly.
 */
#include "testing/FakePackageService.h"

#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>

#include "foundation/MD5.h"
#include "foundation/Url.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "model/PackageManifest.h"

namespace ZT {
namespace test {

// The mutex guards all the other fields, which requests and the test both use.
struct FakePackageService::State {
    std::mutex mutex;
    Handler handler;
    Handler linkHandler;
    std::vector<PackageQuery> queries;
    std::vector<PackageQuery> linkQueries;
};

namespace {

constexpr const char* kPayloadsPath = "/payloads/";
constexpr size_t kDigestChunkBytes = 1 << 20;

}  // namespace

// Digests `content` when there is some, otherwise the generated pattern; with neither content nor
// size it is the digest of no bytes.
std::string FakePayload::md5() const {
    MD5_CTX context;
    MD5_Init(&context);
    std::string chunk;
    if (!content.empty()) {
        MD5_Update(&context, content.data(), content.size());
    }
    // Works in pieces of 1 MiB so that a large payload is never held whole. A size of 1572864
    // takes two: 1048576 bytes at offset 0, then 524288 at offset 1048576. Passing the offset lets
    // the pattern carry on across the pieces.
    for (uint64_t offset = 0; content.empty() && offset < size; offset += kDigestChunkBytes) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kDigestChunkBytes, size - offset));
        chunk.resize(length);
        HttpTestServer::FillPattern(offset, &chunk[0], length);
        MD5_Update(&context, chunk.data(), length);
    }
    unsigned char digest[kMD5DigestLength];
    MD5_Final(digest, &context);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

// Gives an empty string for an absent parameter and for an empty one alike; has() tells them
// apart.
std::string PackageQuery::param(const std::string& name) const {
    const auto it = params.find(name);
    return it != params.end() ? it->second : std::string();
}

std::string FakeRelease::json() const {
    json::Object manifest;
    manifest["manifestSpect"] = json::String("1.3");
    manifest["name"] = json::String(name);
    manifest["version"] = json::String(version);
    manifest["platform"] = json::String(platform);
    manifest["uuid"] = json::String(uuid);
    manifest["releaseType"] = json::String(releaseType);
    manifest["description"] = json::String(description);
    if (!paidUpgradeCriteria.empty()) {
        manifest["paidUpgradeVersionCriteria"] = json::String(paidUpgradeCriteria);
    }
    if (!buildDate.empty()) {
        manifest["buildDate"] = json::String(buildDate);
    }
    if (!releaseNotesEnUs.empty()) {
        json::Object notes;
        notes["en_US"] = json::String(releaseNotesEnUs);
        manifest["releaseNotes"] = notes;
    }
    json::Object payload;
    payload["filename"] = json::String(payloadFilename.empty() ? name + ".zip" : payloadFilename);
    // Sent as a JSON string, not a number: 1024 becomes "1024".
    payload["filesize"] = json::String(std::to_string(filesize));
    if (!payloadMd5.empty()) {
        payload["md5hash"] = json::String(payloadMd5);
    }
    manifest["payload"] = payload;
    return json::Writer::ToString(manifest);
}

// The package path is numbered by position and not taken from the URL: two URLs give "payloads/0"
// and "payloads/1".
std::string LinksAnswer(const std::vector<std::string>& urls) {
    json::Array links;
    for (size_t i = 0; i < urls.size(); ++i) {
        json::Object link;
        link["download_url"] = json::String(urls[i]);
        link["package_path"] = json::String("payloads/" + std::to_string(i));
        links.Insert(link);
    }
    return json::Writer::ToString(json::UnknownElement(links));
}

// Joined by hand because json() already returns encoded text; an empty list gives "[]".
std::string ReleasesAnswer(const std::vector<FakeRelease>& releases) {
    std::string text = "[";
    for (size_t i = 0; i < releases.size(); ++i) {
        text += (i == 0 ? "" : ",") + releases[i].json();
    }
    return text + "]";
}

FakePackageService::FakePackageService() : _state(std::make_shared<State>()) {
    // Both handlers are set from the start because handle calls them unchecked, and calling an
    // empty std::function throws.
    answer(200, "[]");
    answerLinks(404, "no links scripted");
}

FakePackageService::FakePackageService(const HttpTestServer::TlsFiles& tls)
    : _server(tls), _state(std::make_shared<State>()) {
    answer(200, "[]");
    answerLinks(404, "no links scripted");
}

FakePackageService::~FakePackageService() {
    // _server is declared before _state and so destroyed after it; stopping here comes before
    // either is gone.
    stop();
}

// Call it once before each stop(): it saves the roots it finds, so a second call in a row would
// save this server's own roots as the ones to restore.
void FakePackageService::start() {
    const struct {
        const char* path;
        PackageRegistryStream stream;
    } routes[] = {
        {"/query", PackageRegistryStream::Production},
        {"/test/query", PackageRegistryStream::Test},
        {"/test/beta-query", PackageRegistryStream::QA},
    };
    for (const auto& route : routes) {
        const PackageRegistryStream stream = route.stream;
        _server.on(route.path,
                   [this, stream](const HttpTestRequest& request) { return handle(request, stream, false); });
    }
    const struct {
        const char* path;
        PackageRegistryStream stream;
    } linkRoutes[] = {
        {"/content", PackageRegistryStream::Production},
        {"/test/content", PackageRegistryStream::Test},
        {"/test/beta-content", PackageRegistryStream::QA},
    };
    for (const auto& route : linkRoutes) {
        const PackageRegistryStream stream = route.stream;
        _server.on(route.path, [this, stream](const HttpTestRequest& request) {
            return handle(request, stream, true);
        });
    }
    _server.start();
    _previousRoots = PackageServiceRoots::get();
    PackageServiceRoots roots;
    roots.productionRoot = _server.baseUrl();
    roots.testRoot = _server.baseUrl() + kTestRootPath;
    PackageServiceRoots::set(roots);
    _running = true;
}

void FakePackageService::stop() {
    // Makes stop() repeatable, and keeps a service that was not started from writing its unset
    // _previousRoots over the process's roots.
    if (!_running) {
        return;
    }
    _server.stop();
    PackageServiceRoots::set(_previousRoots);
    _running = false;
}

void FakePackageService::answerReleases(const std::vector<FakeRelease>& releases) {
    answer(200, ReleasesAnswer(releases));
}

void FakePackageService::answer(const HttpTestResponse& response) {
    answerWith([response](const PackageQuery&) { return response; });
}

void FakePackageService::answer(int status, const std::string& body) {
    answer(HttpTestResponse::Text(status, body));
}

// A request that has already copied the old handler still finishes with it.
void FakePackageService::answerWith(Handler handler) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->handler = std::move(handler);
}

void FakePackageService::answerLinksWith(Handler handler) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->linkHandler = std::move(handler);
}

void FakePackageService::answerLinks(const std::vector<std::string>& urls) {
    answerLinks(200, LinksAnswer(urls));
}

void FakePackageService::answerLinks(int status, const std::string& body) {
    const HttpTestResponse response = HttpTestResponse::Text(status, body);
    answerLinksWith([response](const PackageQuery&) { return response; });
}

std::vector<PackageQuery> FakePackageService::linkQueries() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->linkQueries;
}

std::string FakePackageService::addPayload(const FakePayload& payload) {
    HttpTestResponse response;
    // The same choice as in FakePayload::md5, so that the digest fits the bytes served.
    if (payload.content.empty()) {
        response.generatedSize = payload.size;
    } else {
        response.body = payload.content;
    }
    response.stallAfterBytes = payload.stallAfterBytes;
    response.headers.emplace_back("Content-Type", "application/zip");
    _server.on(kPayloadsPath + payload.name, response);
    return payloadUrl(payload.name);
}

std::string FakePackageService::payloadUrl(const std::string& name) const {
    return _server.url(kPayloadsPath + name);
}

std::vector<PackageQuery> FakePackageService::queries() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->queries;
}

PackageQuery FakePackageService::lastQuery() const {
    const std::vector<PackageQuery> all = queries();
    if (all.empty()) {
        // Records the failure without leaving the function, so a query with empty fields is still
        // returned and the test goes on.
        ADD_FAILURE() << "the package service received no query";
        return PackageQuery{PackageRegistryStream::Production, "", {}, ""};
    }
    return all.back();
}

HttpTestResponse FakePackageService::handle(const HttpTestRequest& request,
                                            PackageRegistryStream stream, bool link) {
    PackageQuery query{stream, request.path, {}, request.header("authorization")};
    // The target has no host, so one is put in front to form a full URL; only the parameters are
    // read from it. "/query?name=demo" gives "name" the value "demo".
    Url("http://localhost" + request.target).getQueryParams(query.params, true);
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        (link ? _state->linkQueries : _state->queries).push_back(query);
        // Copied so that it runs after the lock is released: a handler may then call queries() or
        // answerWith() itself without blocking on the mutex, and a slow one does not keep it
        // locked.
        handler = link ? _state->linkHandler : _state->handler;
    }
    return handler(query);
}

}  // namespace test
}  // namespace ZT
