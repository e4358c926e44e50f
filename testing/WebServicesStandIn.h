#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/HttpTestServer.h"
#include "testing/TestCertificates.h"

namespace ZT {
namespace test {

class AnalyticsCollector;
class FakeConfigurationService;
class FakePackageService;
class IdentityServiceStandIn;
class LegacyStoreStandIn;
class SessionSigningKey;

// The maker's web services for a development root (scripts/run.sh) and the end-to-end tests: one
// loopback HTTPS server with a certificate of a test authority made at start. From a folder of
// sample data (catalogue.json, and per release a package manifest and its payload files) it
// makes, at start:
//  - the master product set, signed with a key made then ("/catalogue/all-products-manifest.json");
//  - per release a deploy package and, around it, the installer archive the package service
//    delivers ("/payloads/<identifier>-<version>.zip"), with the digest its release manifest names;
//  - the package service's release queries ("/query") and download links ("/content");
//  - plain pages the application links to: the release notes of each release
//    ("/release-notes/<identifier>-<version>.html", named by its release manifest), the
//    application's release notes ("/veltro/release-notes") and the account page ("/account");
//  - the legacy account store (LegacyStoreStandIn) with one legacy sample account, the analytics
//    collector (AnalyticsCollector) and the package configuration service's push messages
//    (FakeConfigurationService, signed with the same key as the master set), each on a port of
//    its own with a certificate of the same authority;
//  - the identity service (IdentityServiceStandIn) with the catalogue's sample users and its
//    sign-in pages, on plain loopback http: its pages show in the application's web view and the
//    application exchanges the code itself, and neither trusts a test authority.
// A release can be withheld at start and announced later (announce(), or SIGUSR1 to the
// program): until then the package service answers as if it did not exist.
// Everything it makes lives in the state folder; nothing of it is secret beyond a development
// root. It is a development and test tool, never part of an installation.
class WebServicesStandIn {
  public:
    // Faults the end-to-end tests ask for; each applies to every release or to the master set.
    enum class Fault {
        BadMasterSignature,  // the master set is changed after signing
        DigestMismatch,      // release manifests name a digest their payload does not have
        EscapingEntry,       // each archive also holds an entry that climbs out of its folder
        StallFirstDownload,  // the first payload download sends half and then holds on
        // Each package's payload ends with a script that, while "<state>/hold-deploy" exists,
        // writes "<state>/deploy-held" and holds the helper's deployment there until the helper
        // is gone: the moment to kill it with its files half replaced.
        HoldDeploy,
        // Payloads go slowly, in small pieces with a pause between them: a download to cancel
        // or to interrupt while it runs.
        SlowDownloads,
        // An answer changed on its way, as by a proxy holding the server's certificate: the
        // links lead to another server (its own port, a certificate of the same authority)
        // that serves each installer archive with one more file in its installer
        // (kForeignEntry), and the release manifests name that archive's digest.
        ForeignLinks,
        // The same, with the other server on plain loopback http.
        PlainHttpLinks,
    };
    // The file a foreign archive adds to its installer, below the installer application.
    static constexpr const char* kForeignEntry = "Contents/Resources/added-by-the-answer.txt";
    static constexpr const char* kHoldFile = "hold-deploy";
    // The legacy store's sample account and the push message served.
    static constexpr const char* kLegacyUserName = "lee@legacy.example.invalid";
    static constexpr const char* kLegacyPassword = "legacy-sample-password";
    static constexpr const char* kPushMessageUuid = "tarnby-sample-welcome";
    static constexpr const char* kHeldFile = "deploy-held";

    struct Options {
        std::string dataFolder;
        std::string stateFolder;
        std::set<Fault> faults;
        // Releases ("<identifier>-<version>") the package service leaves out until announced.
        std::set<std::string> withheld;
        // The program the installer applications run (tarnby-sample-installer); without one
        // they carry the packages only, for a test that plays the installer itself.
        std::string installerProgram;
    };

    struct Release {
        std::string identifier;
        std::string version;
        std::string displayName;
        std::string packagePath;    // the deploy package, in the state folder
        std::string installerPath;  // the archive served as the release's payload
        std::string payloadName;    // "<identifier>-<version>.zip"
        std::string foreignPath;    // the changed archive of ForeignLinks and PlainHttpLinks
    };

    explicit WebServicesStandIn(Options options);
    ~WebServicesStandIn();
    WebServicesStandIn(const WebServicesStandIn&) = delete;
    WebServicesStandIn& operator=(const WebServicesStandIn&) = delete;

    // Builds everything and listens; throws std::runtime_error naming what failed.
    void start();
    void stop();

    // From now on the package service answers the withheld releases too.
    void announce();

    // Hears one line per request: method, target, status and body size.
    void setRequestLog(std::function<void(const std::string&)> log);

    std::string baseUrl() const;
    std::string identityUrl() const;
    std::string legacyStoreUrl() const;
    std::string collectorUrl() const;
    std::string configurationUrl() const;
    // The plain pages: the application's release notes and the account page.
    std::string releaseNotesUrl() const;
    std::string accountUrl() const;
    const std::string& caFile() const { return _certificates.caFile; }
    std::string verifyKeyPem() const;
    const std::string& masterSetText() const { return _masterSet; }
    const std::vector<Release>& releases() const { return _releases; }
    // The release, or null.
    const Release* release(const std::string& identifier, const std::string& version) const;

    // Points the service under TARNBY_ROOT at the stand-in through its own settings: the
    // verification key of signed documents, the master set where the service looks for an
    // external one, a signed endpoint configuration naming the identity service, and in its
    // client preferences the roots of the package service, push messages, legacy store and
    // analytics collector, and the trusted authority; and the sample catalogue's thumbnails, as
    // the maker's content would lay them on the desktop. Throws
    // std::runtime_error when a file cannot be written.
    void configureService() const;

    static constexpr const char* kCatalogueFile = "catalogue.json";
    // The sample catalogue's pictures in the data folder, "<identifier>.png" each.
    static constexpr const char* kThumbnailsFolder = "thumbnails";
    static constexpr const char* kPluginThumbnail = "plugin-thumbnail.png";
    static constexpr const char* kMasterSetPath = "/catalogue/all-products-manifest.json";
    static constexpr const char* kPayloadsPath = "/payloads/";
    static constexpr const char* kReleaseNotesPath = "/release-notes/";
    static constexpr const char* kAppReleaseNotesPath = "/veltro/release-notes";
    static constexpr const char* kAccountPath = "/account";
    // The entry an escaping archive carries, relative to the folder it is unpacked into.
    static constexpr const char* kEscapingEntry = "../../escaped-by-archive.txt";

  private:
    void readCatalogue();
    void logRequest(const HttpTestRequest& request, const HttpTestResponse& response) const;
    // Adds the hold script of Fault::HoldDeploy to a package.
    void holdDeployment(std::string& manifest, std::map<std::string, std::string>& entries) const;
    void buildRelease(const std::string& identifier, const std::string& version,
                      const std::string& folder);
    void route();
    void routePages();

    Options _options;
    TestCertificates _certificates;
    // Its key signs the master set and the endpoint configuration too: the service checks
    // every signed document with the one key.
    std::unique_ptr<FakeConfigurationService> _configuration;
    std::unique_ptr<FakePackageService> _packages;
    // The server of ForeignLinks and PlainHttpLinks; null without them.
    std::unique_ptr<HttpTestServer> _foreign;
    std::unique_ptr<IdentityServiceStandIn> _identity;
    std::unique_ptr<LegacyStoreStandIn> _legacyStore;
    std::unique_ptr<AnalyticsCollector> _collector;
    std::string _masterSet;
    std::vector<Release> _releases;
    // Cleared by announce(); read by the package service's threads.
    std::shared_ptr<std::atomic<bool>> _withholding;
    std::function<void(const std::string&)> _log;
};

}  // namespace test
}  // namespace ZT
