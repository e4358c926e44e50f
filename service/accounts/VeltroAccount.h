#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "model/OAuth2Credentials.h"
#include "model/OAuth2config.h"
#include "model/UserAccount.h"

namespace ZT {
class HttpRequestAuth;
struct HttpResponse;
}  // namespace ZT

namespace ZTL {

class UserAgreement;

// A stored (or signing-in) account as the identity service's user: it sends requests with the
// user's tokens, refreshing them when they run out, keeps them in the token cache and in the
// account's row, and removes the account when the identity service no longer accepts them.
// Passed and captured by value: no state is shared between the threads that use copies.
//
// Requests run as jobs on pool kQueryPool and hold their thread until the answer is in: without
// a strand while the cached token has more than kStrandThresholdSeconds left, otherwise one at a
// time on kQueryStrand, so that only one request refreshes the tokens.
class VeltroAccount : public UserAccount {
  public:
    static constexpr const char* kQueryPool = "kx.p.quillon";
    static constexpr const char* kQueryStrand = "kx.s.quillon";
    static constexpr int64_t kStrandThresholdSeconds = 120;
    static constexpr const char* kExpiredCredentialsKey = "qvaccount.user.expired-credentials";
    static constexpr const char* kQueryForUserKey = "err.quillon.queryForUser";
    static constexpr const char* kProfilePath = "/graph/me()";

    // Throws std::runtime_error "missing oauth2 info" while the shared configuration has no
    // token URL.
    explicit VeltroAccount(const UserAccount& account);

    // The process-wide OAuth2 configuration (defaults until the user controller sets it).
    static ZT::OAuth2config sharedOAuth2Config();
    static void setSharedOAuth2Config(const ZT::OAuth2config& config);
    // The base URL of the identity service's user-data API.
    static std::string identityServiceUrl();
    // Status 400 and a JSON object body whose "error" text contains "invalid_grant".
    static bool isInvalidGrantError(int64_t status, const std::string& body);

    // A new authoriser that takes this account's tokens from the cache or the database.
    RefPtr<ZT::HttpRequestAuth> getOauth2Authorizer() const;
    // The authorised request, run as a job; resolves with any response, rejects when the
    // request could not be authorised.
    RefPtr<ZT::Promise<ZT::HttpResponse>> protectedQuillonQuery(const std::string& url,
                                                                const std::string& method) const;
    // The strand protectedQuillonQuery runs on now: "strand.none" or kQueryStrand.
    std::string queryStrand() const;

    // Writes the tokens into the account's row while that row is still this account; otherwise
    // drops them (WARN) and rejects.
    RefPtr<ZT::Promise<UserAccount>> storeUpdatedCredentialsForAccount(
        const ZT::OAuth2Credentials& credentials) const;
    // Forgets this account's cached tokens.
    void removeCachedTokens() const;

    // Brings the row's profile values (e-mail, full name, cid, last sync) up to date from the
    // identity service and resolves with the row as written. Failures: key
    // kExpiredCredentialsKey "Not Authorized" (401, 403); kQueryForUserKey with code 5
    // (offline, 408), 4 (an unreadable profile), 2 (other statuses); the authoriser's own
    // rejections unchanged; "account not found" when the row went away meanwhile.
    RefPtr<ZT::Promise<UserAccount>> refresh() const;

    // Queries the user's agreements and replaces the stored ones with them.
    RefPtr<ZT::Promise<std::vector<UserAgreement>>> refreshUserAgreements() const;
};

}  // namespace ZTL
