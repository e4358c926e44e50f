#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "messaging/HttpRequestAuth.h"
#include "model/OAuth2Credentials.h"
#include "model/OAuth2config.h"

namespace ZT {

struct HttpResponse;

// Authorises a request with a user's OAuth2 access token, refreshing it at the token endpoint
// first when it has run out or is about to. Keeps no tokens: every call asks the credential
// source, and every refresh is reported to the observer, which stores the new tokens or reacts
// to a rejected refresh token. Refreshes of one refresh token share one request in flight (a
// second refresh of a rotated token would be refused and sign the user out).
class OAuth2RequestAuth : public HttpRequestAuth {
  public:
    // A token set within this many seconds of its expiry is refreshed first.
    static constexpr int64_t kRefreshMarginSeconds = 60;

    using CredentialSource = std::function<RefPtr<Promise<OAuth2Credentials>>()>;
    // (token set, refreshed, refresh token rejected, user data, response or null)
    using RefreshObserver =
        std::function<void(const OAuth2Credentials&, bool, bool, void*, const HttpResponse*)>;

    OAuth2RequestAuth(const OAuth2config& config, CredentialSource credentials,
                      RefreshObserver observer);

    // Resolves with the bearer authorisation, or rejects (never throws):
    // "oauth2.400.invalid-refresh-token" "no credentials to refresh" (500) when the source fails;
    // "oauth2.408.timeout" "408: connection timeout" when the refresh answers 408 or offline;
    // "oauth2.400.invalid-refresh-token" "Error Refreshing token" (the status, the body as
    // context) for any other refusal, or a success whose body holds no access token;
    // the transport's error when the refresh got no answer at all.
    RefPtr<Promise<HttpAuthorization>> authenticateRequest(
        const HttpRequestParams& params) override;

  private:
    OAuth2config _config;
    CredentialSource _credentials;
    RefreshObserver _observer;
    void* _userData = nullptr;
};

// The body of a refresh-token grant, each value percent-encoded as a form requires.
std::string MakeRefreshTokenForm(const std::string& refreshToken, const std::string& clientId,
                                 const std::string& clientSecret);

}  // namespace ZT
