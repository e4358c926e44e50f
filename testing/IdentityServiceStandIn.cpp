/*
 * Runs a small OAuth identity service inside the process for tests. The start methods create the
 * server, and serve() registers one handler per path. The pages lead a browser from the sign-in
 * form through the authorize page to a one-time code, which the token handler exchanges for
 * tokens; the profile and agreements handlers then accept those access tokens. The handlers and
 * the test-facing setters share maps guarded by one non-recursive mutex. fault() and
 * issueAuthorizationCode() lock it themselves and must be called without it, while grant() and
 * bearerUser() rely on the caller holding it.
 */
#include "testing/IdentityServiceStandIn.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>

#include "foundation/Hex.h"
#include "foundation/StringUtils.h"
#include "messaging/HttpRequestParams.h"

namespace ZT {
namespace test {

namespace {

// The S256 challenge of a PKCE verifier: its SHA-256 in base64url without padding; empty for
// no verifier.
std::string pkceChallenge(const std::string& verifier) {
    // An empty result can never equal a stored non-empty challenge, so the token handler refuses a
    // code that needs a verifier when none was sent.
    if (verifier.empty()) {
        return std::string();
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Takes the digest three bytes at a time, each group giving four characters of six bits. The
    // 32 bytes make ten full groups and one of two bytes, so the result has 10 * 4 + 3 = 43
    // characters.
    for (size_t i = 0; i < sizeof(digest); i += 3) {
        // Bytes past the end count as zero, which fills the low bits of the last character.
        const uint32_t chunk = (uint32_t(digest[i]) << 16) |
                               (i + 1 < sizeof(digest) ? uint32_t(digest[i + 1]) << 8 : 0) |
                               (i + 2 < sizeof(digest) ? uint32_t(digest[i + 2]) : 0);
        // A group of n bytes yields n + 1 characters. In the last group i is 30: part 2 passes
        // since 30 + 2 - 1 = 31 is below 32, part 3 gives 32 and ends the loop where padding would
        // otherwise stand.
        for (int part = 0; part < 4 && (part < 2 || i + part - 1 < sizeof(digest)); ++part) {
            out += kAlphabet[(chunk >> (18 - 6 * part)) & 63];
        }
    }
    return out;
}

// The body is sent as given, so the caller must pass finished JSON text.
HttpTestResponse json(int status, const std::string& body) {
    HttpTestResponse response = HttpTestResponse::Text(status, body);
    response.headers.emplace_back("Content-Type", "application/json");
    return response;
}

// The error code goes into the JSON without escaping; pass plain words such as invalid_grant.
HttpTestResponse oauthError(int status, const std::string& error) {
    return json(status, "{\"error\": \"" + error + "\"}");
}

// Makes a JSON string literal by putting a backslash before quotes and backslashes: a"b becomes
// "a\"b". Other characters pass through unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Decodes one name or value of a form. Split the text at its separators first, because decoding
// can bring an & or = back into it.
std::string percentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // A plus means a blank in form encoding; a real plus arrives as %2B and is decoded by
            // the next branch.
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                   HexDigitValue(text[i + 2]) >= 0) {
            // Two hex digits make one byte: %2F gives 2 * 16 + 15 = 47, the slash. A percent sign
            // without two hex digits after it stays in the text as it is.
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Title and body are inserted as markup, so callers must run text from users or requests through
// EscapeMarkup first.
HttpTestResponse htmlPage(int status, const std::string& title, const std::string& body) {
    HttpTestResponse page = HttpTestResponse::Text(
        status, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
                    "</title></head><body style=\"background:#fff;font-family:sans-serif\">" +
                    body + "</body></html>");
    page.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    // The pages hold codes and sessions: never kept by a cache.
    page.headers.emplace_back("Cache-Control", "no-store");
    return page;
}

HttpTestResponse redirectTo(const std::string& location) {
    // Status 303 makes the browser fetch the location with GET even after a POST, so the sign-in
    // form's fields are not sent again to the next page.
    HttpTestResponse response = HttpTestResponse::Text(303, "");
    response.headers.emplace_back("Location", location);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// The value of one cookie of the request's Cookie header; empty when it has none.
std::string cookieValue(const HttpTestRequest& request, const std::string& name) {
    const std::string header = request.header("cookie");
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find_first_of(";,", start);
        if (end == std::string::npos) {
            end = header.size();
        }
        std::string pair = header.substr(start, end - start);
        // Cookies are usually separated by a semicolon and a blank, so leading blanks are dropped
        // before the name is compared.
        const size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? std::string() : pair.substr(first);
        // Comparing the name together with its equals sign keeps a longer name with the same
        // beginning from matching. The first match wins.
        if (pair.compare(0, name.size() + 1, name + "=") == 0) {
            return pair.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return std::string();
}

// Returns two hex digits per random byte, so 16 bytes give 32 characters.
std::string randomHex(size_t bytes) {
    std::vector<unsigned char> random(bytes);
    // RAND_bytes reports success with 1. On failure the buffer can't be used for a session, so
    // this throws instead of returning a guessable value.
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        throw std::runtime_error("no random bytes for a sign-in session");
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : random) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

}  // namespace

IdentityServiceStandIn::IdentityServiceStandIn() = default;

IdentityServiceStandIn::~IdentityServiceStandIn() {
    // The handlers capture this, and _server is declared before the maps and the mutex, so it
    // would be destroyed after them. Stopping here ends serving while those members still exist,
    // and also puts the process's CA file back.
    stop();
}

void IdentityServiceStandIn::start(const std::string& certificateFolder) {
    start(TestCertificates::Create(certificateFolder));
}

// Without a server the observer is dropped silently, and a later start makes a new server that
// doesn't know it.
void IdentityServiceStandIn::observe(HttpTestObserver observer) {
    if (_server) {
        _server->observe(std::move(observer));
    }
}

// Keeps a copy of the certificates because serve() reads the CA file from it after the server has
// been made.
void IdentityServiceStandIn::start(const TestCertificates& certificates) {
    _certificates = certificates;
    _server.reset(new HttpTestServer(HttpTestServer::TlsFiles{_certificates.certificateChainFile,
                                                              _certificates.privateKeyFile}));
    serve();
}

// Sets no certificates. On a fresh object the CA file path is therefore empty, and serve() leaves
// the process's trust as it is.
void IdentityServiceStandIn::startPlain() {
    _server.reset(new HttpTestServer());
    serve();
}

// Needs a new server in _server. The handlers are registered before the server starts, so the
// first request already finds them.
void IdentityServiceStandIn::serve() {
    _server->on(path(Endpoint::Token),
                [this](const HttpTestRequest& request) { return handleToken(request); });
    _server->on(path(Endpoint::Profile),
                [this](const HttpTestRequest& request) { return handleProfile(request); });
    // With and without the slash before the query: the application opens the second form.
    for (const std::string& page :
         {authorizePath(), authorizePath().substr(0, authorizePath().size() - 1)}) {
        _server->on(
            page, [this](const HttpTestRequest& request) { return handleAuthorizePage(request); });
    }
    _server->on(authenticatePagePath(),
                [this](const HttpTestRequest& request) { return handleAuthenticatePage(request); });
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Users added before the start get their agreements path here; addUser() registers the
        // path itself for users who come later.
        for (const auto& user : _users) {
            // A copy, since the handler captures it and runs long after this loop variable is
            // gone.
            const std::string id = user.first;
            _server->on(path(Endpoint::Agreements, id),
                        [this, id](const HttpTestRequest& r) { return handleAgreements(id, r); });
        }
    }
    _server->start();
    _previousCaFile = HttpRequestsCaFile::getInstance();
    if (!_certificates.caFile.empty()) {
        HttpRequestsCaFile::getInstance() = _certificates.caFile;
    }
}

// Does nothing if no start method ran. _server is kept, so requests() and hits() can still ask it
// afterwards, and a second call, as from the destructor, writes the same previous path again.
void IdentityServiceStandIn::stop() {
    if (!_server) {
        return;
    }
    _server->stop();
    HttpRequestsCaFile::getInstance() = _previousCaFile;
}

// Reads the address from _server, so a start method must have run; the same holds for urlIdSc().
std::string IdentityServiceStandIn::urlIdP() const {
    return _server->baseUrl() + kIdPPath;
}

std::string IdentityServiceStandIn::urlIdSc() const {
    return _server->baseUrl() + kIdScPath;
}

std::string IdentityServiceStandIn::path(Endpoint endpoint, const std::string& userId) const {
    switch (endpoint) {
        case Endpoint::Token:
            return std::string(kIdPPath) + "/oauth2/access";
        case Endpoint::Profile:
            return std::string(kIdPPath) + "/graph/me()";
        case Endpoint::Agreements:
            // Encoding keeps an id with a slash in one segment: a/b gives
            // /idsc/users/a%2Fb/agreements.
            return std::string(kIdScPath) + "/users/" + encodeSegment(userId) + "/agreements";
    }
    return std::string();
}

// Replaces the whole record of an existing id, its agreements included, so call setAgreements()
// after this.
void IdentityServiceStandIn::addUser(const User& user) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _users[user.id] = user;
    }
    if (_server) {
        const std::string id = user.id;
        _server->on(path(Endpoint::Agreements, id),
                    [this, id](const HttpTestRequest& r) { return handleAgreements(id, r); });
    }
}

// Expects a user already added. For an unknown id the map makes a record whose id field is empty,
// and handleAgreements() then answers 403. The JSON is later sent unchanged.
void IdentityServiceStandIn::setAgreements(const std::string& userId, const std::string& json) {
    std::lock_guard<std::mutex> lock(_mutex);
    _users[userId].agreementsJson = json;
}

// Bypasses the grant checks and the setting that omits refresh tokens: both tokens are always made
// and stored. The user id is not looked up, so a token for an unknown user is refused only when it
// is used.
IdentityServiceStandIn::Tokens IdentityServiceStandIn::issueTokens(const std::string& userId) {
    std::lock_guard<std::mutex> lock(_mutex);
    Tokens tokens;
    tokens.accessToken = "access-" + std::to_string(_nextToken);
    tokens.refreshToken = "refresh-" + std::to_string(_nextToken);
    ++_nextToken;
    _accessTokens[tokens.accessToken] = userId;
    _refreshTokens[tokens.refreshToken] = userId;
    return tokens;
}

// The lifetime is only reported to the client. Tokens are not expired here, so an access token
// keeps working after that many seconds.
void IdentityServiceStandIn::setTokenLifetime(std::optional<int64_t> seconds) {
    std::lock_guard<std::mutex> lock(_mutex);
    _lifetime = seconds;
}

void IdentityServiceStandIn::setRotateRefreshTokens(bool rotate) {
    std::lock_guard<std::mutex> lock(_mutex);
    _rotate = rotate;
}

// Affects grant() only; issueTokens() still hands out a refresh token.
void IdentityServiceStandIn::setOmitRefreshToken(bool omit) {
    std::lock_guard<std::mutex> lock(_mutex);
    _omitRefreshToken = omit;
}

// Access tokens granted earlier stay valid. An unknown token is ignored.
void IdentityServiceStandIn::revokeRefreshToken(const std::string& refreshToken) {
    std::lock_guard<std::mutex> lock(_mutex);
    _refreshTokens.erase(refreshToken);
}

// The response is copied and replaces an earlier fault of the endpoint. It is returned before the
// request is checked, so it also answers requests that would have been refused.
void IdentityServiceStandIn::setFault(Endpoint endpoint, const HttpTestResponse& response) {
    std::lock_guard<std::mutex> lock(_mutex);
    _faults[endpoint] = response;
}

void IdentityServiceStandIn::clearFault(Endpoint endpoint) {
    std::lock_guard<std::mutex> lock(_mutex);
    _faults.erase(endpoint);
}

std::vector<HttpTestRequest> IdentityServiceStandIn::requests() const {
    return _server ? _server->requests() : std::vector<HttpTestRequest>();
}

// Counts from the server's record by path alone, so refused requests, scripted faults and other
// methods count too.
size_t IdentityServiceStandIn::hits(Endpoint endpoint) const {
    size_t count = 0;
    const std::string agreementsPrefix = std::string(kIdScPath) + "/users/";
    for (const HttpTestRequest& request : requests()) {
        // The agreements path differs per user, so it is matched by its beginning; the other
        // endpoints must match exactly.
        if (endpoint == Endpoint::Agreements
                ? request.path.compare(0, agreementsPrefix.size(), agreementsPrefix) == 0
                : request.path == path(endpoint)) {
            ++count;
        }
    }
    return count;
}

std::vector<std::string> IdentityServiceStandIn::refreshTokensUsed() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _refreshTokensUsed;
}

std::map<std::string, std::string> IdentityServiceStandIn::decodeForm(const std::string& body) {
    std::map<std::string, std::string> values;
    size_t start = 0;
    // Reaching body.size() is allowed: an empty body, or one ending in &, gives one more empty
    // pair, which is skipped below.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string pair = body.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (!pair.empty()) {
            // Splitting comes before decoding, so %26 inside a value stays part of it. A name
            // without an equals sign gets an empty value, and a repeated name keeps its last one:
            // a=1&b&a=2 gives a = 2 and b empty.
            values[percentDecode(pair.substr(0, equals))] =
                equals == std::string::npos ? std::string()
                                            : percentDecode(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return values;
}

std::string IdentityServiceStandIn::encodeSegment(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: isalnum must not get a negative value, and the shift by 4 must
    // give an index from 0 to 15.
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Returns a copy, so the caller can use the response after the lock is released, even if a test
// clears the fault meanwhile.
std::optional<HttpTestResponse> IdentityServiceStandIn::fault(Endpoint endpoint) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _faults.find(endpoint);
    if (found == _faults.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Returns the JSON body of a successful token answer and stores its tokens. Both carry the same
// number: with _nextToken at 5 they are access-5 and refresh-5.
std::string IdentityServiceStandIn::grant(const std::string& userId) {
    const std::string access = "access-" + std::to_string(_nextToken);
    const std::string refresh = "refresh-" + std::to_string(_nextToken);
    ++_nextToken;
    _accessTokens[access] = userId;
    std::string body = "{\"access_token\": " + quoted(access);
    // An omitted refresh token is not stored either, so a client can't use one it was never given.
    if (!_omitRefreshToken) {
        _refreshTokens[refresh] = userId;
        body += ", \"refresh_token\": " + quoted(refresh);
    }
    body += ", \"id_token\": \"id-token\", \"token_type\": \"Bearer\"";
    if (_lifetime) {
        body += ", \"expires_in\": " + std::to_string(*_lifetime);
    }
    return body + "}";
}

HttpTestResponse IdentityServiceStandIn::handleToken(const HttpTestRequest& request) {
    // Asked before the lock below is taken, because fault() locks the same mutex.
    if (auto scripted = fault(Endpoint::Token)) {
        return *scripted;
    }
    // The content type must match exactly; one with a charset parameter is refused.
    if (request.method != "POST" ||
        request.header("content-type") != "application/x-www-form-urlencoded") {
        return oauthError(400, "invalid_request");
    }
    std::map<std::string, std::string> form = decodeForm(request.body);
    if (form["client_id"] != kClientId || form["client_secret"] != kClientSecret) {
        return oauthError(401, "invalid_client");
    }
    std::lock_guard<std::mutex> lock(_mutex);
    if (form["grant_type"] == "refresh_token") {
        const std::string token = form["refresh_token"];
        // Recorded before the lookup, so refreshTokensUsed() also lists tokens that are then
        // refused, but not those of requests stopped by a fault or a wrong client pair.
        _refreshTokensUsed.push_back(token);
        auto found = _refreshTokens.find(token);
        if (found == _refreshTokens.end()) {
            return oauthError(400, "invalid_grant");
        }
        // Copied first, because the erase below invalidates the iterator.
        const std::string userId = found->second;
        // The old token is retired only when the answer brings a new one; otherwise the client
        // would be left without a working token. With rotation off, the old token stays valid
        // beside the new one.
        if (_rotate && !_omitRefreshToken) {
            _refreshTokens.erase(found);
        }
        return json(200, grant(userId));
    }
    if (form["grant_type"] == "password") {
        // Users are keyed by id, so the e-mail is searched in id order, and the first match alone
        // decides by its password.
        for (const auto& user : _users) {
            if (user.second.email == form["username"]) {
                return user.second.password == form["password"] ? json(200, grant(user.first))
                                                                : oauthError(401, "invalid_grant");
            }
        }
        return oauthError(401, "invalid_grant");
    }
    if (form["grant_type"] == "authorization_code") {
        auto found = _codes.find(form["code"]);
        // The redirect URI must be the one the code was issued for, and a code with a challenge
        // also needs the matching verifier. A failed try leaves the code in place; only a
        // successful exchange uses it up.
        if (found == _codes.end() || found->second.redirectUri != form["redirect_uri"] ||
            (!found->second.challenge.empty() &&
             pkceChallenge(form["code_verifier"]) != found->second.challenge)) {
            return oauthError(400, "invalid_grant");
        }
        const std::string userId = found->second.userId;
        _codes.erase(found);
        return json(200, grant(userId));
    }
    return oauthError(400, "unsupported_grant_type");
}

std::string IdentityServiceStandIn::issueAuthorizationCode(const std::string& userId,
                                                           const std::string& redirectUri) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The shared counter keeps codes distinct even for the same user: number 7 for user anna gives
    // code-7-anna.
    const std::string code = "code-" + std::to_string(_nextToken++) + "-" + userId;
    // The challenge starts empty, meaning no verifier is needed; handleAuthorizePage() fills it in
    // afterwards.
    _codes[code] = CodeGrant{userId, redirectUri};
    return code;
}

// The id is not looked up. An unknown one still gets codes, and the page then shows no name.
void IdentityServiceStandIn::setAuthorizingUser(const std::string& userId) {
    std::lock_guard<std::mutex> lock(_mutex);
    _authorizingUser = userId;
}

std::string IdentityServiceStandIn::authorizePath() const {
    return std::string(kIdPPath) + "/oauth2/authz/";
}

std::string IdentityServiceStandIn::authenticatePagePath() const {
    return std::string(kIdPPath) + "/login/authenticate.html";
}

size_t IdentityServiceStandIn::authorizePageHits() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _authorizePageHits;
}

HttpTestResponse IdentityServiceStandIn::handleAuthorizePage(const HttpTestRequest& request) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Counted before the checks, so refused requests and redirects to the sign-in form are
        // included.
        ++_authorizePageHits;
    }
    const size_t question = request.target.find('?');
    std::map<std::string, std::string> query = decodeForm(
        question == std::string::npos ? std::string() : request.target.substr(question + 1));
    if (query["response_type"] != "code" || query["client_id"] != kClientId ||
        query["redirect_uri"].empty()) {
        return HttpTestResponse::Text(400, "invalid_request");
    }
    // The user a test chose, else the one signed in on this browser, else the sign-in form.
    std::string userId;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        userId = _authorizingUser;
        // The browser's session matters only when no user was set by the test.
        if (userId.empty()) {
            const auto session = _sessions.find(cookieValue(request, kSessionCookie));
            if (session != _sessions.end() && !session->first.empty()) {
                userId = session->second;
            }
        }
        const auto user = _users.find(userId);
        if (user != _users.end()) {
            name = user->second.firstName + " " + user->second.lastName;
        }
    }
    if (userId.empty()) {
        // The whole target is encoded into next, so its own & and = stay inside that one value and
        // the request can be repeated after the sign-in.
        return redirectTo(authenticatePagePath() + "?next=" + encodeSegment(request.target));
    }
    // A challenge with the method missing or other than S256 is refused here, since the token
    // handler can check nothing else.
    if (!query["code_challenge"].empty() && query["code_challenge_method"] != "S256") {
        return HttpTestResponse::Text(400, "invalid_request");
    }
    // Called outside the locked blocks because it takes the mutex itself.
    const std::string code = issueAuthorizationCode(userId, query["redirect_uri"]);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Must happen before the page is returned: once the browser has the code, the exchange has
        // to find its challenge.
        _codes[code].challenge = query["code_challenge"];
    }
    // Code and state are encoded so that special characters in them can't break the query; the
    // client gets its state back unchanged after decoding.
    const std::string target = query["redirect_uri"] + "?code=" + encodeSegment(code) +
                               "&state=" + encodeSegment(query["state"]);
    return htmlPage(
        200, "Authorize",
        "<h1>Allow access?</h1>" +
            (name.empty() ? std::string()
                          : "<p id=\"user\">Signed in as " + EscapeMarkup(name) + "</p>") +
            "<button id=\"allow\" data-target=\"" + EscapeMarkup(target) +
            "\" onclick=\"window.location.href = this.dataset.target\">Allow</button>"
            "<p><a id=\"signin\" href=\"" +
            authenticatePagePath() + "\">Sign in</a></p>");
}

HttpTestResponse IdentityServiceStandIn::handleAuthenticatePage(const HttpTestRequest& request) {
    const size_t question = request.target.find('?');
    std::map<std::string, std::string> query = decodeForm(
        question == std::string::npos ? std::string() : request.target.substr(question + 1));
    std::string next = query["next"];
    std::string error;
    if (request.method == "POST") {
        std::map<std::string, std::string> form = decodeForm(request.body);
        // On a POST next comes from the form's hidden field, which carried it over from the first
        // request's query.
        next = form["next"];
        std::string userId;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for (const auto& user : _users) {
                // An empty e-mail never matches, so a blank form can't sign in a user who was
                // added without one.
                if (!form["email"].empty() && user.second.email == form["email"] &&
                    user.second.password == form["password"]) {
                    userId = user.first;
                }
            }
        }
        // Only back to our own authorize page: the form must not send a browser elsewhere.
        const bool nextIsOurs = next.compare(0, authorizePath().size(), authorizePath()) == 0;
        if (!userId.empty() && nextIsOurs) {
            // Made before the lock is taken, as it can throw and needs no shared state.
            const std::string session = randomHex(kSessionBytes);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _sessions[session] = userId;
            }
            HttpTestResponse response = redirectTo(next);
            // The cookie is returned only for paths under kIdPPath, which include the authorize
            // page, and HttpOnly hides it from page scripts.
            response.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" +
                                                            session + "; Path=" + kIdPPath +
                                                            "; HttpOnly; SameSite=Lax");
            return response;
        }
        error = nextIsOurs ? "The e-mail address or the password is not right."
                           : "Open the sign-in from the application.";
    }
    // A failed POST shows the form again with status 401 and keeps next, so the user can simply
    // retry. The value comes from the request and is therefore escaped.
    return htmlPage(
        error.empty() ? 200 : 401, "Sign in",
        "<h1>Sign in</h1>" +
            (error.empty() ? std::string()
                           : "<p id=\"error\" role=\"alert\">" + EscapeMarkup(error) + "</p>") +
            "<form method=\"post\" action=\"" + authenticatePagePath() +
            "\"><input type=\"hidden\" name=\"next\" value=\"" + EscapeMarkup(next) +
            "\"><p><label>E-mail <input id=\"email\" name=\"email\" type=\"email\" "
            "autocomplete=\"username\"></label></p><p><label>Password <input id=\"password\" "
            "name=\"password\" type=\"password\" autocomplete=\"current-password\"></label></p>"
            "<p><button id=\"submit\" type=\"submit\">Sign in</button></p></form>");
}

// The pointer leads into _users, so the caller must hold the mutex until it has finished reading
// the user.
const IdentityServiceStandIn::User* IdentityServiceStandIn::bearerUser(
    const HttpTestRequest& request) const {
    const std::string header = request.header("authorization");
    const std::string prefix = "Bearer ";
    if (header.compare(0, prefix.size(), prefix) != 0) {
        return nullptr;
    }
    auto token = _accessTokens.find(header.substr(prefix.size()));
    if (token == _accessTokens.end()) {
        return nullptr;
    }
    // The token may belong to an id that was never added, so this second lookup can fail too.
    auto user = _users.find(token->second);
    return user == _users.end() ? nullptr : &user->second;
}

HttpTestResponse IdentityServiceStandIn::handleProfile(const HttpTestRequest& request) {
    if (auto scripted = fault(Endpoint::Profile)) {
        return *scripted;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    const User* user = bearerUser(request);
    if (user == nullptr) {
        return oauthError(401, "invalid_token");
    }
    // The answer is an array with one object, each value escaped by quoted().
    return json(200, "[{\"Profile_id\": " + quoted(user->id) +
                         ", \"Person_firstName\": " + quoted(user->firstName) +
                         ", \"Person_lastName\": " + quoted(user->lastName) +
                         ", \"EmailAddress_value\": " + quoted(user->email) + "}]");
}

HttpTestResponse IdentityServiceStandIn::handleAgreements(const std::string& userId,
                                                          const HttpTestRequest& request) {
    if (auto scripted = fault(Endpoint::Agreements)) {
        return *scripted;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    const User* user = bearerUser(request);
    // A valid token of another user gets the same 403 as a missing or unknown token. The id in the
    // path comes from the registered handler, not from the request.
    if (user == nullptr || user->id != userId) {
        return oauthError(403, "forbidden");
    }
    return json(200, user->agreementsJson);
}

}  // namespace test
}  // namespace ZT
