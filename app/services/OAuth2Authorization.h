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
// share: the authorize URL, and the exchange of the returned code for tokens.
//
// Every state that goes out in an authorize URL is recorded (at most kMaxOutstandingStates, each
// for kStateLifetimeSeconds), and a code is exchanged only with a recorded state, which it uses
// up: a redirect that this application did not ask for is refused before anything is sent.
class OAuth2Authorization {
  public:
    static constexpr size_t kMaxOutstandingStates = 16;
    static constexpr int64_t kStateLifetimeSeconds = 30 * 60;
    static constexpr const char* kStateMismatch = "state mismatch";
    static constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

    // The template with "$client_id", "$state", "$redirect_uri" (encoded) and "$scope" replaced,
    // each everywhere, in this order. Records the configuration's state.
    static std::string buildAuthorizeUrl(const OAuth2config& config);
    // A fresh random state, recorded like one of an authorize URL.
    static std::string issueState();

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

    // The request body of the exchange.
    static std::string exchangeBody(const OAuth2config& config, const std::string& code);

    // Forgets every recorded state.
    static void forgetStates();
};

}  // namespace ZT
