#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/RefPtr.h"
#include "model/OAuth2Credentials.h"
#include "model/OAuth2config.h"

namespace ZT {

template <class T>
class Promise;

// The two steps of the authorization-code sign-in that the sign-in window and the login view
// share: the authorize request, and the exchange of the returned code for tokens.
//
// One request is in progress at a time: each authorize request the application builds (always
// from its own configuration, never from an address's parameters) replaces the one before, and
// its state is good for kStateLifetimeSeconds and for one exchange. A code is exchanged only with
// the state of the request in progress, which it uses up, and with that request's PKCE verifier
// (RFC 7636; an identity service that does not know PKCE ignores both values): a redirect that
// this application did not ask for is refused before anything is sent.
class OAuth2Authorization {
  public:
    // A new request replaces the one in progress: at most this many states are ever good.
    static constexpr size_t kMaxOutstandingStates = 1;
    static constexpr int64_t kStateLifetimeSeconds = 30 * 60;
    // Random bytes of a PKCE code verifier (43 characters once encoded).
    static constexpr size_t kVerifierBytes = 32;
    static constexpr const char* kStateMismatch = "state mismatch";
    static constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

    // The template with "$client_id", "$state", "$redirect_uri" (encoded) and "$scope" replaced,
    // each everywhere, in this order. Makes the configuration's state the request in progress,
    // without a PKCE verifier.
    static std::string buildAuthorizeUrl(const OAuth2config& config);
    // The authorize request the application opens: buildAuthorizeUrl with a PKCE challenge
    // ("code_challenge", "code_challenge_method=S256") appended, its verifier kept with the
    // request in progress for the exchange.
    static std::string beginAuthorizeRequest(const OAuth2config& config);
    // A fresh random state, made the request in progress like one of an authorize URL.
    static std::string issueState();
    // The PKCE challenge of a verifier: its SHA-256 in base64url without padding.
    static std::string pkceChallenge(const std::string& verifier);

    // Posts the code to the token URL (every value encoded) when `state` was issued and not yet
    // used; otherwise rejects with kStateMismatch and sends nothing. Resolves with the tokens of
    // a 200 reply that reads as a token set. Rejects with "<status>: <body>" for any other
    // status, "<status>: " for a 2xx reply that does not read (its body may hold secrets), and
    // the client's error text when no reply came. Settled on the HTTP client's thread.
    static RefPtr<Promise<OAuth2Credentials>> exchangeCode(const OAuth2config& config,
                                                           const std::string& code,
                                                           const std::string& state);

    // The query (with or without its leading "?") with one "state" parameter set to the value,
    // in the place of the first one (any others dropped) or appended; starts with "?".
    static std::string withState(const std::string& query, const std::string& state);

    // The request body of the exchange; "code_verifier" is added when there is one.
    static std::string exchangeBody(const OAuth2config& config, const std::string& code,
                                    const std::string& verifier = std::string());

    // Ends the request in progress.
    static void forgetStates();
};

}  // namespace ZT
