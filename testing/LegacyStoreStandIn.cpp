/*
 * Answers login requests over TLS from accounts held in memory, and makes the process's HTTP
 * client use the matching authority file while it runs. start() registers one handler under two
 * paths, told apart by a flag, starts the server and then swaps the shared CA file setting; stop()
 * puts the former value back. The setters and handle() take the same mutex, so a test may change
 * accounts, token or fault while requests arrive. The URL methods dereference the server, so
 * start() has to come first.
 */
#include "testing/LegacyStoreStandIn.h"

#include <boost/beast/core/detail/base64.hpp>
#include <rapidjson/document.h>

#include "messaging/HttpRequestParams.h"

namespace ZT {
namespace test {

namespace {

// The bases serve both to register the handlers and to build the URLs given to clients, so the two
// sides stay in step.
constexpr const char* kProductionBase = "/prod/store/api/v2";
constexpr const char* kBetaBase = "/beta/store/api/v2";
constexpr const char* kLoginPath = "/account/login";

std::string base64(const std::string& text) {
    // The buffer is sized for padded output first, then cut to the count that encode() returns: 4
    // bytes need 4 * ((4 + 2) / 3) = 8 characters.
    std::string out(boost::beast::detail::base64::encoded_size(text.size()), '\0');
    out.resize(boost::beast::detail::base64::encode(&out[0], text.data(), text.size()));
    return out;
}

}  // namespace

LegacyStoreStandIn::LegacyStoreStandIn() = default;

LegacyStoreStandIn::~LegacyStoreStandIn() {
    // Restores the CA file setting even when a test ends without calling stop().
    stop();
}

void LegacyStoreStandIn::start(const std::string& certificateFolder) {
    start(TestCertificates::Create(certificateFolder));
}

void LegacyStoreStandIn::observe(HttpTestObserver observer) {
    if (_server) {
        _server->observe(std::move(observer));
    }
}

void LegacyStoreStandIn::start(const TestCertificates& certificates) {
    _certificates = certificates;
    _server.reset(new HttpTestServer(
        HttpTestServer::TlsFiles{_certificates.certificateChainFile, _certificates.privateKeyFile}));
    // Both handlers are in place before the server starts, so the first request already finds
    // them.
    _server->on(std::string(kProductionBase) + kLoginPath,
                [this](const HttpTestRequest& request) { return handle(request, false); });
    _server->on(std::string(kBetaBase) + kLoginPath,
                [this](const HttpTestRequest& request) { return handle(request, true); });
    _server->start();
    // The former value is saved before it is overwritten, since stop() writes it back.
    _previousCaFile = HttpRequestsCaFile::getInstance();
    HttpRequestsCaFile::getInstance() = _certificates.caFile;
}

void LegacyStoreStandIn::stop() {
    if (!_server) {
        return;
    }
    // The server object is stopped but kept, so requests() can still ask it afterwards.
    _server->stop();
    HttpRequestsCaFile::getInstance() = _previousCaFile;
}

std::string LegacyStoreStandIn::productionUrl() const {
    return _server->baseUrl() + kProductionBase;
}

std::string LegacyStoreStandIn::betaUrl() const {
    return _server->baseUrl() + kBetaBase;
}

void LegacyStoreStandIn::addAccount(const std::string& username, const Account& account) {
    std::lock_guard<std::mutex> lock(_mutex);
    _accounts[username] = account;
}

void LegacyStoreStandIn::setBetaToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(_mutex);
    _betaToken = token;
}

void LegacyStoreStandIn::setFault(const HttpTestResponse& response) {
    std::lock_guard<std::mutex> lock(_mutex);
    _fault.reset(new HttpTestResponse(response));
}

void LegacyStoreStandIn::clearFault() {
    std::lock_guard<std::mutex> lock(_mutex);
    _fault.reset();
}

std::vector<HttpTestRequest> LegacyStoreStandIn::requests() const {
    return _server ? _server->requests() : std::vector<HttpTestRequest>();
}

HttpTestResponse LegacyStoreStandIn::handle(const HttpTestRequest& request, bool beta) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A fault comes before every check, so it also replaces the 401 of the beta host.
    if (_fault) {
        return *_fault;
    }
    // The token is checked before the body: a beta request with a wrong token and an unknown name
    // gets 401, not 404.
    if (beta && request.header("authorization") != "Basic " + base64(":" + _betaToken)) {
        return HttpTestResponse::Text(401, "{}");
    }
    rapidjson::Document body;
    body.Parse(request.body.c_str());
    // The order matters: rapidjson asserts on a member lookup in a non-object, on a missing member
    // and on GetString() of another type, so each test guards the next.
    if (body.HasParseError() || !body.IsObject() || !body.HasMember("username") ||
        !body["username"].IsString() || !body.HasMember("password") ||
        !body["password"].IsString()) {
        return HttpTestResponse::Text(400, "{}");
    }
    const auto found = _accounts.find(body["username"].GetString());
    if (found == _accounts.end()) {
        return HttpTestResponse::Text(404, "{}");
    }
    const Account& account = found->second;
    if (account.password != body["password"].GetString()) {
        return HttpTestResponse::Text(403, "{}");
    }
    // The tokens are derived from the account's id, so a test can predict them: id "7" gives
    // "legacy-access-7" and "legacy-refresh-7".
    return HttpTestResponse::Text(
        200, "{\"token_type\": \"Bearer\", \"access_token\": \"legacy-access-" + account.id +
                 "\", \"refresh_token\": \"legacy-refresh-" + account.id +
                 "\", \"expires_at\": " + std::to_string(account.expiresAt) +
                 ", \"account\": {\"id\": \"" + account.id + "\", \"fullname\": \"" +
                 account.fullName + "\", \"company\": \"\", \"is_legacy_subscriber\": " +
                 (account.legacySubscriber ? "true" : "false") + "}}");
}

}  // namespace test
}  // namespace ZT
