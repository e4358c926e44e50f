#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/HttpTestServer.h"
#include "testing/TestCertificates.h"

namespace ZT {
namespace test {

// A stand-in for the maker's identity service on a loopback HTTPS server with test certificates.
// Under kIdPPath ("urlIdP") it serves POST "/oauth2/access" (the password, refresh-token and
// authorization-code grants, form-decoded, the client pair checked), GET "/graph/me()", the
// authorize page GET "/oauth2/authz/" and "/oauth2/authz" (its button "allow" sends the browser
// to the redirect URI with a fresh code for the authorizing user and the given state; a code of
// a request with a PKCE challenge, S256 only, is exchanged only with its verifier) and the
// sign-in page
// "/login/authenticate.html". The authorizing user is the one a test set, else the one signed in
// on the browser (a session cookie the sign-in form sets after checking e-mail and password);
// without either the authorize page sends the browser to the sign-in form. Under kIdScPath
// ("urlIdSc") GET "/users/<id>/agreements" with the id encoded as one path segment. Requests with
// a bearer token need a token the stand-in issued and has not rotated away.
//
// Tests add users, issue tokens, choose token lifetimes and refresh-token rotation, set each
// user's agreements, and script a fault per endpoint (any status or body, or a dropped
// connection). Every request is recorded. start() makes the process's HTTP client trust the
// stand-in's test authority; stop() undoes it.
class IdentityServiceStandIn {
  public:
    static constexpr const char* kIdPPath = "/idp";
    static constexpr const char* kIdScPath = "/idsc";
    static constexpr const char* kClientId = "test-client-id";
    static constexpr const char* kClientSecret = "test-client-secret";
    // The browser session the sign-in form sets.
    static constexpr const char* kSessionCookie = "idp_session";
    static constexpr size_t kSessionBytes = 16;

    enum class Endpoint { Token, Profile, Agreements };

    struct User {
        std::string id;
        std::string firstName;
        std::string lastName;
        std::string email;
        std::string password;
        std::string agreementsJson = "[]";
    };

    struct Tokens {
        std::string accessToken;
        std::string refreshToken;
    };

    IdentityServiceStandIn();
    ~IdentityServiceStandIn();
    IdentityServiceStandIn(const IdentityServiceStandIn&) = delete;
    IdentityServiceStandIn& operator=(const IdentityServiceStandIn&) = delete;

    // Writes its test certificates into the folder (which must exist).
    void start(const std::string& certificateFolder);
    // Serves with certificates made elsewhere (one authority for several stand-ins).
    void start(const TestCertificates& certificates);
    // Serves plain http on loopback, for web views, which trust no test authority.
    void startPlain();
    // Hears every request (see HttpTestServer::observe); call after start.
    void observe(HttpTestObserver observer);
    void stop();
    std::string urlIdP() const;
    std::string urlIdSc() const;
    // The path (no host) of an endpoint; the user's for Agreements.
    std::string path(Endpoint endpoint, const std::string& userId = std::string()) const;

    // Adds (or replaces) a user, signed in by the password grant with its e-mail as user name.
    void addUser(const User& user);
    void setAgreements(const std::string& userId, const std::string& json);
    // Tokens of the user as a sign-in would hand them out.
    Tokens issueTokens(const std::string& userId);
    // A one-time authorization code of the user, good only with this redirect URI.
    std::string issueAuthorizationCode(const std::string& userId, const std::string& redirectUri);
    // The user whose codes the authorize page hands out; empty: the browser's signed-in user.
    void setAuthorizingUser(const std::string& userId);
    // Paths (no host) of the authorize page and the sign-in page.
    std::string authorizePath() const;
    std::string authenticatePagePath() const;
    // Requests of the authorize page.
    size_t authorizePageHits() const;

    // The "expires_in" of granted token sets; nullopt leaves the member out.
    void setTokenLifetime(std::optional<int64_t> seconds);
    // Whether a refresh grant hands out a new refresh token (and retires the old one).
    void setRotateRefreshTokens(bool rotate);
    // Whether granted token sets leave "refresh_token" out (the old one then stays valid).
    void setOmitRefreshToken(bool omit);
    // Refuses the refresh token from now on (an invalid_grant answer).
    void revokeRefreshToken(const std::string& refreshToken);

    // Every request of the endpoint gets this answer until cleared.
    void setFault(Endpoint endpoint, const HttpTestResponse& response);
    void clearFault(Endpoint endpoint);

    std::vector<HttpTestRequest> requests() const;
    // Requests of the endpoint (for Agreements, of any user).
    size_t hits(Endpoint endpoint) const;
    // The refresh tokens sent with refresh grants, in order.
    std::vector<std::string> refreshTokensUsed() const;

    // The application/x-www-form-urlencoded body as name → value ("+" is a blank).
    static std::map<std::string, std::string> decodeForm(const std::string& body);
    // A value as one path segment: everything but the unreserved characters percent-encoded.
    static std::string encodeSegment(const std::string& value);

  private:
    // Registers the endpoints on the new server and starts it.
    void serve();
    HttpTestResponse handleToken(const HttpTestRequest& request);
    HttpTestResponse handleProfile(const HttpTestRequest& request);
    HttpTestResponse handleAuthorizePage(const HttpTestRequest& request);
    // GET: the form; POST: checks e-mail and password, sets the session, back to "next".
    HttpTestResponse handleAuthenticatePage(const HttpTestRequest& request);
    HttpTestResponse handleAgreements(const std::string& userId, const HttpTestRequest& request);
    // The user of the request's bearer token, or null.
    const User* bearerUser(const HttpTestRequest& request) const;
    std::string grant(const std::string& userId);
    std::optional<HttpTestResponse> fault(Endpoint endpoint) const;

    std::unique_ptr<HttpTestServer> _server;
    TestCertificates _certificates;
    std::string _previousCaFile;
    mutable std::mutex _mutex;
    std::map<std::string, User> _users;                 // by id
    std::map<std::string, std::string> _accessTokens;   // token → user id
    std::map<std::string, std::string> _refreshTokens;  // token → user id
    std::map<Endpoint, HttpTestResponse> _faults;
    std::vector<std::string> _refreshTokensUsed;
    struct CodeGrant {
        std::string userId;
        std::string redirectUri;
        // The PKCE challenge (S256) of the authorize request; empty: none was given.
        std::string challenge;
    };
    std::map<std::string, CodeGrant> _codes;  // code → grant, until used
    std::string _authorizingUser;
    std::map<std::string, std::string> _sessions;  // session cookie → user id
    size_t _authorizePageHits = 0;
    std::optional<int64_t> _lifetime = 3600;
    bool _rotate = true;
    bool _omitRefreshToken = false;
    uint64_t _nextToken = 1;
};

}  // namespace test
}  // namespace ZT
