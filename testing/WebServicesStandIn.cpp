/*
 * Runs local servers in place of the web services a program talks to, fed from a folder with a
 * sample catalogue. start() makes keys, certificates and servers, reads the catalogue into a
 * signed master set and archives on disk, registers the routes and begins to listen.
 * configureService() afterwards writes the addresses, the verify key and the signed data where the
 * service looks for them. Request handlers answer from copies taken while routing; a shared flag,
 * cleared by announce(), decides whether withheld releases show. The chosen faults alter what is
 * built or how it is served.
 */
#include "testing/WebServicesStandIn.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <rapidjson/document.h>

#include "foundation/AppPreferences.h"
#include "foundation/Preferences.h"
#include "foundation/ServiceFolders.h"
#include "foundation/SignedJson.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "model/ContentLocations.h"
#include "model/ProductData.h"
#include "model/Version.h"
#include "service/host/TesselServer.h"
#include "service/main/TesselServiceComposition.h"
#include "testing/AnalyticsCollector.h"
#include "testing/FakeConfigurationService.h"
#include "testing/FakePackageService.h"
#include "testing/FakeSignedSession.h"
#include "testing/IdentityServiceStandIn.h"
#include "testing/LegacyStoreStandIn.h"
#include "testing/PrimedProductDatabase.h"
#include "testing/ZipBuilder.h"

namespace fs = std::filesystem;

namespace ZT {
namespace test {

namespace {

// Large enough that the key passes for a real one; made once per start.
constexpr int kSigningKeyBits = 2048;
constexpr const char* kPlatform = "linux";
// The slow payloads take this many pieces, a pause before each: some seconds per download.
constexpr size_t kSlowDownloadPieces = 40;
constexpr std::chrono::milliseconds kSlowDownloadPause{200};
// The program inside each installer application (Contents/MacOS).
constexpr const char* kInstallerExecutable = "install";

// A word of a shell script holding the text as it is.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // A single quote cannot stand inside single quotes, so it closes the word, adds an escaped
        // quote and opens the word again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes to a neighbouring ".new" file and renames it over the target, so a reader of the path
// finds either the old text or the whole new one. Missing parent folders are made; a failed write
// throws before the target is touched.
void writeText(const fs::path& path, const std::string& text, fs::perms mode) {
    fs::create_directories(path.parent_path());
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    // Comes after the block above has closed the stream, and before the rename, so the final name
    // appears with its mode already in place. That matters for the endpoint configuration, which
    // holds a secret.
    fs::permissions(temporary, mode);
    fs::rename(temporary, path);
}

// The sample catalogue's pictures ("<identifier>.png") where the application's thumbnail path
// looks first: "plugin-thumbnail.png" in the product-atlas profile folder of the identifier,
// profiles/<third piece>/<fourth>/... of "domain.maker.family.product".
void layThumbnails(const fs::path& folder) {
    // Pictures are optional: a data folder without them is no error.
    if (!fs::is_directory(folder)) {
        return;
    }
    std::string profiles;
    ContentLocations::GetRovuduvUrozeProfilesRoot(profiles);
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".png") {
            continue;
        }
        std::vector<std::string> pieces;
        // stem() takes off just the last extension, so the dots inside the identifier are still
        // there to split at.
        std::istringstream identifier(entry.path().stem().string());
        for (std::string piece; std::getline(identifier, piece, '.');) {
            pieces.push_back(piece);
        }
        // With fewer than three pieces nothing would be added to the target below, and the picture
        // would land in the profiles root itself.
        if (pieces.size() < 3) {
            continue;
        }
        // The first two pieces are dropped: "org.maker.synth.one.png" goes to synth/one/ under the
        // profiles root.
        fs::path target(profiles);
        for (size_t i = 2; i < pieces.size(); ++i) {
            target /= pieces[i];
        }
        writeText(target / WebServicesStandIn::kPluginThumbnail, readText(entry.path()), readable);
    }
}

// Reads a required text member and throws when it is absent or of another type, so a faulty
// catalogue ends the start with the member's name in the message. The value passed in must be a
// JSON object, a precondition of FindMember.
std::string member(const rapidjson::Value& object, const char* name) {
    const auto found = object.FindMember(name);
    if (found == object.MemberEnd() || !found->value.IsString()) {
        throw std::runtime_error(std::string("catalogue entry without the text \"") + name + "\"");
    }
    return found->value.GetString();
}

// The files of a folder as archive entries: folders end in "/", paths relative to the folder.
std::map<std::string, std::string> folderEntries(const fs::path& folder) {
    // The map sorts by name, which puts a folder ahead of its contents because "A/" is a prefix of
    // "A/b". buildRelease() also relies on that order when it picks the display name.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).generic_string();
        if (entry.is_directory()) {
            entries[name + "/"] = "";
        } else if (entry.is_regular_file()) {
            entries[name] = readText(entry.path());
        }
    }
    return entries;
}

// The family and product pieces of "org.family.product[...]"; empty for shorter identifiers.
std::pair<std::string, std::string> familyAndProduct(const std::string& identifier) {
    const size_t first = identifier.find('.');
    const size_t second = first == std::string::npos ? first : identifier.find('.', first + 1);
    if (second == std::string::npos) {
        return {};
    }
    // For "org.maker.synth.extra" the dots are at 3, 9 and 15, which gives "maker" and "synth".
    // Without a third dot the product piece runs to the end of the text.
    const size_t third = identifier.find('.', second + 1);
    return {identifier.substr(first + 1, second - first - 1),
            identifier.substr(second + 1, third == std::string::npos ? third : third - second - 1)};
}

json::Object localisedText(const std::string& locale, const std::string& text) {
    json::Object item;
    item["locale"] = json::String(locale);
    item["text"] = json::String(text);
    return item;
}

// Both texts go into the page unchanged, so the body may carry markup and the title has to be
// valid as HTML text. The title serves as the heading too.
HttpTestResponse plainPage(const std::string& title, const std::string& body) {
    HttpTestResponse page = HttpTestResponse::Text(
        200, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
                 "</title></head><body style=\"font-family:sans-serif\"><h1>" + title + "</h1>" +
                 body + "</body></html>");
    page.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return page;
}

}  // namespace

// Keeps the options and does nothing else; files, keys and servers come with start().
WebServicesStandIn::WebServicesStandIn(Options options) : _options(std::move(options)) {}

WebServicesStandIn::~WebServicesStandIn() {
    stop();
}

// The function is looked up at each request, so it may be set before or after start(). An empty
// one turns logging off.
void WebServicesStandIn::setRequestLog(std::function<void(const std::string&)> log) {
    _log = std::move(log);
}

void WebServicesStandIn::start() {
    if (_packages) {
        return;
    }
    fs::create_directories(_options.stateFolder);
    _certificates = TestCertificates::Create(_options.stateFolder);
    // The configuration service comes before readCatalogue() because its key signs the master set.
    // The identity service must exist by then as well, since the catalogue's users are added to
    // it.
    _configuration = std::make_unique<FakeConfigurationService>(kSigningKeyBits);
    _packages = std::make_unique<FakePackageService>(
        HttpTestServer::TlsFiles{_certificates.certificateChainFile, _certificates.privateKeyFile});
    _identity = std::make_unique<IdentityServiceStandIn>();
    // The second server hands out altered payloads. It has to exist before readCatalogue(), as
    // buildRelease() makes the altered archives when it finds this pointer set. If both link
    // faults are chosen, plain HTTP wins over TLS.
    if (_options.faults.count(Fault::PlainHttpLinks) != 0) {
        _foreign = std::make_unique<HttpTestServer>();
    } else if (_options.faults.count(Fault::ForeignLinks) != 0) {
        _foreign = std::make_unique<HttpTestServer>(HttpTestServer::TlsFiles{
            _certificates.certificateChainFile, _certificates.privateKeyFile});
    }
    // A new flag per start, so an earlier announce() does not carry over to the next run. It is
    // shared because the query handlers hold on to it too. With nothing withheld it starts out
    // false.
    _withholding = std::make_shared<std::atomic<bool>>(!_options.withheld.empty());
    // stop() leaves the list filled, so a restart would otherwise hold the releases twice.
    _releases.clear();
    readCatalogue();
    // Withheld releases are named "<identifier>-<version>". A misspelt name would hide nothing and
    // let a test run on a wrong premise, so it ends the start instead.
    for (const std::string& withheld : _options.withheld) {
        bool known = false;
        for (const Release& made : _releases) {
            known = known || made.identifier + "-" + made.version == withheld;
        }
        if (!known) {
            throw std::runtime_error("no release " + withheld + " to withhold");
        }
    }
    // The routes are in place before the server listens, so an early request does not miss them.
    // The port is not known yet at this point, which is why the handlers build their links while
    // answering.
    route();
    routePages();
    _packages->start();
    if (_foreign) {
        _foreign->start();
    }
    _identity->startPlain();
    // One log function serves the identity, legacy store, collector and configuration services;
    // route() attaches the same logging to the package server. It captures this object, so the
    // servers must be stopped before the object goes, which the destructor sees to.
    const auto log = [this](const HttpTestRequest& request, const HttpTestResponse& response) {
        logRequest(request, response);
    };
    _identity->observe(log);

    _legacyStore = std::make_unique<LegacyStoreStandIn>();
    LegacyStoreStandIn::Account legacy;
    legacy.password = kLegacyPassword;
    legacy.id = "legacy-sample-1";
    legacy.fullName = "Lee Sample";
    _legacyStore->addAccount(kLegacyUserName, legacy);
    _legacyStore->start(_certificates);
    _legacyStore->observe(log);

    _collector = std::make_unique<AnalyticsCollector>();
    _collector->start(_certificates);
    _collector->observe(log);

    json::Object message;
    json::Array buttonText;
    buttonText.Insert(localisedText("en_US", "Release notes"));
    message["buttonText"] = buttonText;
    // This address contains the package server's port, so the message can be composed only after
    // that server has started.
    message["buttonUrl"] = json::String(releaseNotesUrl());
    message["color"] = json::String("blue");
    message["showCancelButton"] = json::Boolean(true);
    json::Array text;
    text.Insert(localisedText("en_US", "Welcome to the sample catalogue of Tarnby."));
    text.Insert(localisedText("de_DE", "Willkommen beim Beispielkatalog von Tarnby."));
    message["text"] = text;
    message["uuid"] = json::String(kPushMessageUuid);
    json::Array messages;
    messages.Insert(message);
    _configuration->serve(messages);
    _configuration->start(_certificates);
    _configuration->observe(log);
}

// Empty before start() and again after stop(), like the other address getters that depend on a
// server which stop() resets.
std::string WebServicesStandIn::legacyStoreUrl() const {
    return _legacyStore ? _legacyStore->productionUrl() : std::string();
}

std::string WebServicesStandIn::collectorUrl() const {
    return _collector ? _collector->baseUrl() : std::string();
}

// Unlike its neighbours this is not emptied by stop(), which keeps the configuration service
// object; the same holds for verifyKeyPem().
std::string WebServicesStandIn::configurationUrl() const {
    return _configuration ? _configuration->baseUrl() : std::string();
}

std::string WebServicesStandIn::releaseNotesUrl() const {
    return _packages ? _packages->server().url(kAppReleaseNotesPath) : std::string();
}

std::string WebServicesStandIn::accountUrl() const {
    return _packages ? _packages->server().url(kAccountPath) : std::string();
}

// Reveals all withheld releases at once. The handlers read the flag at each query, so the next
// query already sees them. Before the first start() there is no flag and the call has no effect.
void WebServicesStandIn::announce() {
    if (_withholding) {
        _withholding->store(false);
    }
}

void WebServicesStandIn::logRequest(const HttpTestRequest& request,
                                    const HttpTestResponse& response) const {
    if (_log) {
        // A response whose content is generated while it is sent reports its length in
        // generatedSize; for the others the body is measured. A line then reads like "GET
        // /some/path 200 1234".
        const uint64_t size =
            response.generatedSize != 0 ? response.generatedSize : response.body.size();
        _log(request.method + " " + request.target + " " + std::to_string(response.status) + " " +
             std::to_string(size));
    }
}

void WebServicesStandIn::stop() {
    // In the reverse order of their start: each puts back the authority it found.
    if (_configuration) {
        _configuration->stop();
    }
    if (_collector) {
        _collector->stop();
        _collector.reset();
    }
    if (_legacyStore) {
        _legacyStore->stop();
        _legacyStore.reset();
    }
    if (_foreign) {
        _foreign->stop();
        _foreign.reset();
    }
    if (_identity) {
        _identity->stop();
        _identity.reset();
    }
    if (_packages) {
        _packages->stop();
        _packages.reset();
    }
}

std::string WebServicesStandIn::baseUrl() const {
    return _packages ? _packages->baseUrl() : std::string();
}

std::string WebServicesStandIn::identityUrl() const {
    return _identity ? _identity->urlIdP() : std::string();
}

std::string WebServicesStandIn::verifyKeyPem() const {
    return _configuration ? _configuration->key().publicKeyPem() : std::string();
}

// Looks for an exact match of both texts and gives null when there is none. The pointer leads into
// the release list, so it must not be used after another start(), which clears and refills that
// list.
const WebServicesStandIn::Release* WebServicesStandIn::release(const std::string& identifier,
                                                               const std::string& version) const {
    for (const Release& candidate : _releases) {
        if (candidate.identifier == identifier && candidate.version == version) {
            return &candidate;
        }
    }
    return nullptr;
}

// Turns the catalogue into the signed master set, the identity service's accounts and the release
// archives. "products" and "releases" are required arrays, while "users" may be left out. Anything
// malformed throws, which ends start().
void WebServicesStandIn::readCatalogue() {
    const fs::path data(_options.dataFolder);
    const std::string text = readText(data / kCatalogueFile);
    rapidjson::Document catalogue;
    catalogue.Parse(text.c_str(), text.size());
    if (catalogue.HasParseError() || !catalogue.IsObject() || !catalogue.HasMember("products") ||
        !catalogue["products"].IsArray() || !catalogue.HasMember("releases") ||
        !catalogue["releases"].IsArray()) {
        throw std::runtime_error((data / kCatalogueFile).string() +
                                 " is not a catalogue (\"products\" and \"releases\" arrays)");
    }

    std::vector<ZTL::ProductData> products;
    for (const auto& entry : catalogue["products"].GetArray()) {
        if (!entry.IsObject()) {
            throw std::runtime_error("a catalogue product is not an object");
        }
        ZTL::ProductData product;
        // Text fields are copied under their own names; numbers, arrays and nested objects are
        // passed over without an error.
        for (const auto& field : entry.GetObject()) {
            if (field.value.IsString()) {
                product.SetValue(field.name.GetString(), field.value.GetString());
            }
        }
        products.push_back(product);
    }
    // Signed with the key whose public half configureService() installs, so the service can verify
    // the set. A set from an earlier start does not match the key of a later one.
    _masterSet = PrimedProductDatabase::signedMasterSet(_configuration->key(), products,
                                                        member(catalogue, "version"),
                                                        member(catalogue, "releaseNotes"));
    if (_options.faults.count(Fault::BadMasterSignature) != 0) {
        // One letter of a signed product changes; the signature stays as it was.
        const size_t at = _masterSet.find("Tarnby");
        if (at == std::string::npos) {
            throw std::runtime_error("the master set has no text to spoil");
        }
        // The replacement has the same length and stays inside a JSON string, so the document
        // still parses and the signature check is what has to reject it.
        _masterSet[at] = 'X';
    }
    writeText(fs::path(_options.stateFolder) / "all-products-manifest.json", _masterSet,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    if (catalogue.HasMember("users") && catalogue["users"].IsArray()) {
        for (const auto& entry : catalogue["users"].GetArray()) {
            IdentityServiceStandIn::User user;
            user.id = member(entry, "id");
            user.firstName = member(entry, "firstName");
            user.lastName = member(entry, "lastName");
            user.email = member(entry, "email");
            user.password = member(entry, "password");
            _identity->addUser(user);
        }
    }

    for (const auto& entry : catalogue["releases"].GetArray()) {
        buildRelease(member(entry, "identifier"), member(entry, "version"),
                     (data / member(entry, "folder")).string());
    }
}

// Makes the deployment of a package stop at a known point. It adds a postflight to the manifest
// and the script it names to the package entries, so it must run before the package is written.
// The script does nothing unless the hold file exists. If it does, the script creates the held
// file, by which a test can tell that the point was reached, and then polls every 0.05 seconds
// until its parent process has gone. The hold file is tested once, so removing it later does not
// release a waiting script.
void WebServicesStandIn::holdDeployment(std::string& manifest,
                                        std::map<std::string, std::string>& entries) const {
    // The last closing tag is taken, so the postflight ends up at the end of the final payload
    // element.
    const size_t end = manifest.rfind("</payload>");
    if (end == std::string::npos) {
        throw std::runtime_error("a package manifest holds no payload");
    }
    manifest.insert(end,
                    "  <postflights><postflight os=\"*\" source=\"hold.sh\"/></postflights>\n    ");
    const fs::path state(_options.stateFolder);
    // $PPID is the helper: once it is gone the script ends too.
    entries["hold.sh"] = "#!/bin/sh\nif [ -e '" + (state / kHoldFile).string() + "' ]; then\n" +
                         "    touch '" + (state / kHeldFile).string() + "'\n" +
                         "    while kill -0 $PPID 2>/dev/null; do sleep 0.05; done\nfi\n";
}

// Builds a release in two layers: the payload folder and manifest become a package, and the
// package goes into an installer application, which is the archive that gets delivered. The
// results stay under "releases" in the state folder, and their paths are recorded for route() to
// read.
void WebServicesStandIn::buildRelease(const std::string& identifier, const std::string& version,
                                      const std::string& folder) {
    Release made;
    made.identifier = identifier;
    made.version = version;
    // The name without ".zip" is also the release's uuid and the form used for withheld releases.
    // The link handler in route() cuts off the ending to get back to it, so the three must change
    // together.
    made.payloadName = identifier + "-" + version + ".zip";
    const fs::path out = fs::path(_options.stateFolder) / "releases" / (identifier + "-" + version);
    fs::create_directories(out);

    std::map<std::string, std::string> entries = folderEntries(fs::path(folder) / "payload");
    // The first entry with a slash names the product: "Sample Synth/" gives "Sample Synth". Loose
    // files at the top of the payload are passed over.
    for (const auto& entry : entries) {
        const size_t slash = entry.first.find('/');
        if (slash != std::string::npos && made.displayName.empty()) {
            made.displayName = entry.first.substr(0, slash);
        }
    }
    if (made.displayName.empty()) {
        throw std::runtime_error(folder + "/payload holds no product folder");
    }
    // Added after the display name has been found, so that this entry cannot be taken for the
    // product folder.
    const bool escaping = _options.faults.count(Fault::EscapingEntry) != 0;
    if (escaping) {
        entries[kEscapingEntry] = "written outside the folder it was unpacked into\n";
    }
    std::string manifest = readText(fs::path(folder) / "ztmanifest.xml");
    if (_options.faults.count(Fault::HoldDeploy) != 0) {
        holdDeployment(manifest, entries);
    }
    made.packagePath = (out / (identifier + ".zip")).string();
    if (!WritePackage(made.packagePath, manifest, entries)) {
        throw std::runtime_error("cannot write " + made.packagePath);
    }

    // The package service delivers an installer application holding the package.
    const std::string app = made.displayName + " Installer.app/";
    // Without an installer program the application is a mere container: its Info.plist names no
    // executable and no script is added.
    const bool runs = !_options.installerProgram.empty();
    ZipBuilder installer;
    installer.folder(app)
        .folder(app + "Contents/")
        .file(app + "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>" +
                  identifier + ".installer</string><key>CFBundleShortVersionString</key><string>" +
                  version + "</string>" +
                  (runs ? "<key>CFBundleExecutable</key><string>" +
                              std::string(kInstallerExecutable) + "</string>"
                        : std::string()) +
                  "</dict></plist>\n")
        .folder(app + "Contents/Resources/")
        .folder(app + "Contents/Resources/packages/")
        .file(app + "Contents/Resources/packages/" + identifier + ".zip",
              readText(made.packagePath));
    // The script leaves with 255 when the packages folder cannot be entered. exec replaces the
    // shell, so whoever started the application gets the sample installer's own exit status. The
    // mode 0100755 is a regular file with rwxr-xr-x permissions.
    if (runs) {
        // Hands its own packages folder to the sample installer, wherever it was unpacked and
        // however it was started (a relative path included): as an absolute path.
        installer.folder(app + "Contents/MacOS/")
            .file(app + "Contents/MacOS/" + kInstallerExecutable,
                  "#!/bin/sh\npackages=$(cd \"$(dirname \"$0\")/../Resources/packages\" && "
                  "pwd -P) || exit 255\nexec " +
                      shellQuoted(_options.installerProgram) + " \"$packages\"\n",
                  0100755);
    }
    // The same entry goes into the outer archive too, so unpacking the installer meets it as well
    // as unpacking the package inside.
    if (escaping) {
        installer.file(kEscapingEntry, "written outside the folder it was unpacked into\n");
    }
    made.installerPath = (out / made.payloadName).string();
    if (!installer.write(made.installerPath)) {
        throw std::runtime_error("cannot write " + made.installerPath);
    }
    if (_foreign) {
        made.foreignPath = (out / ("foreign-" + made.payloadName)).string();
        // Starts from a copy of the finished builder, so the altered archive differs from the
        // delivered one by a single added entry inside the application.
        ZipBuilder changed = installer;
        changed.file(app + kForeignEntry, "added to the archive on its way\n");
        if (!changed.write(made.foreignPath)) {
            throw std::runtime_error("cannot write " + made.foreignPath);
        }
    }
    _releases.push_back(made);
}

void WebServicesStandIn::route() {
    HttpTestServer& server = _packages->server();
    server.keepRequests(false);
    server.observe([this](const HttpTestRequest& request, const HttpTestResponse& response) {
        logRequest(request, response);
    });

    // The handler owns a copy of the text and does not reach back into this object.
    const std::string masterSet = _masterSet;
    server.on(kMasterSetPath, [masterSet](const HttpTestRequest&) {
        HttpTestResponse response = HttpTestResponse::Text(200, masterSet);
        response.headers.emplace_back("Content-Type", "application/json");
        return response;
    });

    // Release manifests by product; one payload per release.
    std::map<std::string, std::vector<FakeRelease>> byProduct;
    std::map<std::string, std::string> payloadByRelease;  // name + legacy version -> payload
    const bool digestMismatch = _options.faults.count(Fault::DigestMismatch) != 0;
    // One flag for all payloads, shared among their handlers: the first download of whichever
    // release stalls, and later ones, a retry included, run through.
    auto stalls =
        std::make_shared<std::atomic<bool>>(_options.faults.count(Fault::StallFirstDownload) != 0);
    const bool slow = _options.faults.count(Fault::SlowDownloads) != 0;
    for (const Release& made : _releases) {
        FakePayload payload;
        payload.name = made.payloadName;
        payload.content = readText(made.installerPath);
        HttpTestResponse served = HttpTestResponse::Text(200, payload.content);
        served.headers.emplace_back("Content-Type", "application/zip");
        if (slow) {
            // A payload of 1,000,000 bytes goes out in pieces of 25,000, and 40 pauses of 200 ms
            // make about 8 seconds. Below 40 bytes the division gives 0, so the size is raised to
            // 1.
            served.pieceBytes = std::max<size_t>(1, served.body.size() / kSlowDownloadPieces);
            served.pauseBetweenPieces = kSlowDownloadPause;
        }
        server.on(kPayloadsPath + payload.name, [served, stalls](const HttpTestRequest&) {
            HttpTestResponse response = served;
            // exchange() reads and clears the flag in one step, so two downloads at the same
            // moment cannot both stall. The stalled one stops after half of the body.
            if (stalls->exchange(false)) {
                response.stallAfterBytes = static_cast<int64_t>(served.body.size() / 2);
            }
            return response;
        });

        FakeRelease release;
        release.name = made.identifier;
        release.version = made.version;
        release.platform = kPlatform;
        release.uuid = made.identifier + "-" + made.version;
        release.description = made.displayName + " " + made.version;
        release.filesize = static_cast<int64_t>(payload.content.size());
        release.payloadFilename = made.payloadName;
        // Thirty-two zeros have the length of an MD5 in hex, so the digest looks well formed and
        // fails only when it is compared.
        release.payloadMd5 = digestMismatch ? std::string(32, '0') : payload.md5();
        // The release is listed with the digest of the altered archive, so a digest check passes
        // and the change has to be noticed by other means. This also overrides the zero digest
        // above. The slow and stalling behaviour is not applied to the second server.
        if (_foreign) {
            FakePayload changed;
            changed.content = readText(made.foreignPath);
            release.payloadMd5 = changed.md5();
            _foreign->on(kPayloadsPath + payload.name,
                         HttpTestResponse::Text(200, changed.content));
        }
        byProduct[made.identifier].push_back(release);
        // The link query carries the version in its legacy form, so the key is built with that
        // form as well; looking up the plain version text could miss.
        payloadByRelease[made.identifier + "|" + Version(made.version).GetLegacyVersionString()] =
            made.payloadName;
    }
    const std::set<std::string> withheld = _options.withheld;
    const std::shared_ptr<std::atomic<bool>> withholding = _withholding;
    // True for a release that may be shown: either withholding has ended or the release was not on
    // the list. The release query and the link query share it, so they agree on what exists.
    const auto answered = [withheld, withholding](const std::string& uuid) {
        return !withholding->load() || withheld.count(uuid) == 0;
    };
    FakePackageService* packages = _packages.get();
    // The package service knows a product by the second and third pieces of its identifier
    // ("com.<family>.<product>..."): a query naming them answers every release under them.
    // Without a product a query asks for every product's releases, and with "latestReleasesOnly"
    // for only the newest of each (the service's update check).
    _packages->answerWith([byProduct, answered, packages](const PackageQuery& query) {
        const std::string family = query.param("family");
        const std::string wanted = query.param("product");
        const bool latestOnly = query.param("latestReleasesOnly") == "1";
        std::vector<FakeRelease> answer;
        for (const auto& product : byProduct) {
            const auto names = familyAndProduct(product.first);
            // With a product named, family and product must both match; with a family alone, the
            // family decides; with neither, nothing is skipped. An identifier too short to have
            // both pieces yields an empty pair, so it turns up only in a query that names neither.
            if ((!wanted.empty() && names != std::make_pair(family, wanted)) ||
                (wanted.empty() && !family.empty() && names.first != family)) {
                continue;
            }
            std::vector<FakeRelease> releases;
            // Taken by value because the notes address is filled in for this answer, while the
            // captured releases stay unchanged.
            for (FakeRelease release : product.second) {
                if (!answered(release.uuid)) {
                    continue;
                }
                // The port is known only once the server listens.
                release.releaseNotesEnUs =
                    packages->server().url(kReleaseNotesPath + release.uuid + ".html");
                // For a latest-only query the list never grows past one entry, which a strictly
                // higher version replaces; on a tie the earlier one stays. Withheld releases were
                // skipped before this, so the newest announced release is reported, not a hidden
                // newer one.
                if (latestOnly && !releases.empty()) {
                    if (Version(release.version) > Version(releases.front().version)) {
                        releases.front() = release;
                    }
                } else {
                    releases.push_back(release);
                }
            }
            answer.insert(answer.end(), releases.begin(), releases.end());
        }
        return HttpTestResponse::Text(200, ReleasesAnswer(answer));
    });
    HttpTestServer* foreign = _foreign.get();
    _packages->answerLinksWith([packages, foreign, payloadByRelease,
                                answered](const PackageQuery& query) {
        const auto found = payloadByRelease.find(query.param("id") + "|" + query.param("v"));
        // A withheld release gets the same 404 as an unknown one. Cutting ".zip" from
        // "org.maker.synth-1.0.0.zip" leaves the "org.maker.synth-1.0.0" that the check expects.
        if (found == payloadByRelease.end() ||
            !answered(found->second.substr(0, found->second.size() - strlen(".zip")))) {
            return HttpTestResponse::Text(404, "no such release");
        }
        // With a link fault chosen the download address points to the second server, under the
        // same path and file name.
        HttpTestServer& from = foreign != nullptr ? *foreign : packages->server();
        return HttpTestResponse::Text(200, LinksAnswer({from.url(kPayloadsPath + found->second)}));
    });
}

void WebServicesStandIn::routePages() {
    HttpTestServer& server = _packages->server();
    for (const Release& made : _releases) {
        // The path must equal the notes address that route() puts into its answers: the uuid
        // followed by ".html". These pages are served for withheld releases too.
        server.on(kReleaseNotesPath + made.identifier + "-" + made.version + ".html",
                  [made](const HttpTestRequest&) {
                      return plainPage(made.displayName + " " + made.version,
                                       "<p>What is new in " + made.displayName + " " +
                                           made.version +
                                           ": a sample release of the stand-in "
                                           "catalogue.</p>");
                  });
    }
    server.on(kAppReleaseNotesPath, [](const HttpTestRequest&) {
        return plainPage("Veltro App release notes",
                         "<p>The sample catalogue of the web-services stand-in.</p>");
    });
    server.on(kAccountPath, [](const HttpTestRequest&) {
        return plainPage("Your account",
                         "<p>Profile, plans and devices of the stand-in's sample accounts.</p>");
    });
}

void WebServicesStandIn::configureService() const {
    if (!_packages) {
        throw std::logic_error("the stand-in configures the service once it runs");
    }
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
    // The key and the master set below belong together: the set verifies only with the key of the
    // same start.
    writeText(fs::path(ServiceSupportFolder()) / Plenora::kVerifyKeyFileName, verifyKeyPem(),
              readable);
    PrimedProductDatabase::writeExternalMasterSet(_masterSet);

    json::Object qv;
    qv["urlIdP"] = json::String(_identity->urlIdP());
    qv["urlIdSc"] = json::String(_identity->urlIdSc());
    qv["o2ClientId"] = json::String(IdentityServiceStandIn::kClientId);
    qv["o2ClientSec"] = json::String(IdentityServiceStandIn::kClientSecret);
    json::Object endpoint;
    endpoint["variation"] = json::String("production");
    endpoint["qv"] = qv;
    json::Object config;
    config["endpoint"] = endpoint;
    // The signature covers the serialised "endpoint" object alone, so any change to that object
    // has to be made before this step.
    config["signature"] =
        json::String(_configuration->key().signBase64(json::Writer::ToString(endpoint)));
    // It names the stand-in's client secret: the service's user alone reads it.
    writeText(TesselServer::getEndpointConfigPath(), json::Writer::ToString(config),
              fs::perms::owner_read | fs::perms::owner_write);

    const std::string prefsPath = TesselServer::getClientPreferencesPath();
    fs::create_directories(fs::path(prefsPath).parent_path());
    RefPtr<Preferences> prefs(
        new Preferences(prefsPath, "client_js", AppPreferences::kPrefsVersion));
    prefs->readPrefs();
    prefs->setTextForKey(TesselServiceComposition::kPackageProductionRootKey, baseUrl());
    prefs->setTextForKey(TesselServiceComposition::kPackageTestRootKey, baseUrl() + "/test");
    prefs->setTextForKey(TesselServiceComposition::kPushMessagesProductionRootKey,
                         configurationUrl());
    prefs->setTextForKey(TesselServiceComposition::kPushMessagesQaRootKey, configurationUrl());
    prefs->setTextForKey(TesselServiceComposition::kLegacyStoreUrlKey, legacyStoreUrl());
    prefs->setTextForKey(TesselServiceComposition::kLegacyBetaStoreUrlKey, _legacyStore->betaUrl());
    prefs->setTextForKey(TesselServiceComposition::kProductionCollectorUrlKey, collectorUrl());
    prefs->setTextForKey(TesselServiceComposition::kDevelopmentCollectorUrlKey, collectorUrl());
    prefs->setTextForKey(TesselServiceComposition::kTrustedCaFileKey, caFile());
    if (!prefs->storePrefs()) {
        throw std::runtime_error("cannot write " + prefsPath);
    }
    layThumbnails(fs::path(_options.dataFolder) / kThumbnailsFolder);
}

}  // namespace test
}  // namespace ZT
