#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/PackageURI.h"
#include "testing/HttpTestServer.h"

namespace ZT {
namespace test {

// One release query as the package service received it.
struct PackageQuery {
    // Production ("/query"), Test ("/test/query") or QA ("/test/beta-query").
    PackageRegistryStream stream;
    std::string path;
    // Decoded; a parameter the query did not send is absent.
    std::map<std::string, std::string> params;

    // The Authorization header as received; empty when none.
    std::string authorization;

    bool has(const std::string& name) const { return params.count(name) != 0; }
    std::string param(const std::string& name) const;
};

// A release manifest's JSON text as the package service sends it.
struct FakeRelease {
    std::string name;
    std::string version;
    std::string platform = "linux";
    std::string uuid;
    std::string releaseType = "release";
    std::string description;
    std::string paidUpgradeCriteria;  // none when empty
    std::string buildDate;            // "%Y-%m-%dT%H:%M:%SZ", none when empty
    int64_t filesize = 0;
    std::string releaseNotesEnUs;     // none when empty
    std::string payloadFilename;      // name + ".zip" when empty
    std::string payloadMd5;           // the payload's "md5hash"; none when empty

    std::string json() const;
};

// A payload the package service serves: `size` bytes of HttpTestServer's pattern, streamed.
struct FakePayload {
    std::string name;  // served at "/payloads/<name>"
    uint64_t size = 0;
    // Stops sending after this many bytes and holds the connection (a stalled transfer); -1: none.
    int64_t stallAfterBytes = -1;
    // Served instead of the pattern when not empty (an archive the test built); size is ignored.
    std::string content;
    // The lower-case MD5 digest of the bytes.
    std::string md5() const;
};

// The maker's package service on a loopback HTTP server: the production root at the server's
// base URL, the test root under "/test", both set as the process's package service roots while
// it runs (and restored after). Release queries on "/query" (production), "/test/query" (quality
// assurance) and "/test/beta-query" (beta) answer the scripted manifest list, or what a handler
// makes of the decoded query; every query is recorded. Started and stopped by its owner.
class FakePackageService {
  public:
    using Handler = std::function<HttpTestResponse(const PackageQuery&)>;

    FakePackageService();
    // Over HTTPS with these files.
    explicit FakePackageService(const HttpTestServer::TlsFiles& tls);
    ~FakePackageService();
    FakePackageService(const FakePackageService&) = delete;
    FakePackageService& operator=(const FakePackageService&) = delete;

    void start();
    void stop();

    // Every query answers 200 with a JSON array of these releases, in this order.
    void answerReleases(const std::vector<FakeRelease>& releases);
    // Every query answers this body with the status (malformed bodies, errors, delays).
    void answer(const HttpTestResponse& response);
    void answer(int status, const std::string& body);
    // Each query answers what the handler makes of it.
    void answerWith(Handler handler);

    // Download link requests ("/content", "/test/content", "/test/beta-content") answer what
    // the handler makes of them; by default 404.
    void answerLinksWith(Handler handler);
    // Every link request answers 200 with links to these payload URLs, in this order.
    void answerLinks(const std::vector<std::string>& urls);
    void answerLinks(int status, const std::string& body);
    std::vector<PackageQuery> linkQueries() const;

    // Serves the payload; returns its URL.
    std::string addPayload(const FakePayload& payload);
    std::string payloadUrl(const std::string& name) const;

    std::vector<PackageQuery> queries() const;
    // The last query; fails the test when there was none.
    PackageQuery lastQuery() const;
    HttpTestServer& server() { return _server; }
    std::string baseUrl() const { return _server.baseUrl(); }

    static constexpr const char* kTestRootPath = "/test";

  private:
    // A release query, or with `link` a download link request.
    HttpTestResponse handle(const HttpTestRequest& request, PackageRegistryStream stream, bool link);

    HttpTestServer _server;
    struct State;
    std::shared_ptr<State> _state;
    PackageServiceRoots _previousRoots;
    bool _running = false;
};

// Encodes releases as the package service's answer: a JSON array of their manifests.
std::string ReleasesAnswer(const std::vector<FakeRelease>& releases);
// A link answer: [{"download_url": url, "package_path": "payloads/<n>"}, ...].
std::string LinksAnswer(const std::vector<std::string>& urls);

}  // namespace test
}  // namespace ZT
