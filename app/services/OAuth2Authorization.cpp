/*
 * Builds the authorize request of a sign-in and trades the returned code for tokens with a form
 * POST. The functions that start a request record its state, and a PKCE verifier if there is one,
 * in a single process-wide RequestInProgress guarded by a mutex. exchangeCode() must come after
 * one of them: it uses up that record, sends the code with the verifier, and settles a promise
 * from the HTTP reply. Starting another request in between makes the earlier state useless.
 */
#include "app/services/OAuth2Authorization.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "foundation/InterfaceStore.h"
#include "foundation/Promise.h"
#include "foundation/TaskClock.h"
#include "foundation/URLEncode.h"
#include "foundation/Uuid.h"
#include "messaging/IHttpRequest.h"

namespace ZT {

namespace {

// `from` must not be empty, since an empty text matches at every position. The search resumes
// behind the inserted text, so the loop ends even when `to` contains `from`.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// The one authorize request in progress: its state, its PKCE verifier (empty without PKCE) and
// the monotonic time it went out at.
class RequestInProgress {
  public:
    // The language makes the first construction of a local static thread-safe, so no separate
    // setup call is needed.
    static RequestInProgress& instance() {
        static RequestInProgress request;
        return request;
    }

    void begin(const std::string& state, const std::string& verifier) {
        // The fields change together under the lock, so consume() cannot pair a new state with an
        // older verifier.
        std::lock_guard<std::mutex> lock(_mutex);
        _state = state;
        _verifier = verifier;
        _issuedAt = now();
        _open = true;
    }

    // True once for the state of the request in progress while it has not expired; the
    // request's verifier goes to `verifier`.
    bool consume(const std::string& state, std::string& verifier) {
        // Checking and clearing happen under one lock, so of two callers with the same state only
        // one succeeds.
        std::lock_guard<std::mutex> lock(_mutex);
        // The limit is 1800 seconds, or 1800000 ms. An age of exactly that much still passes.
        const bool expired = now() - _issuedAt > OAuth2Authorization::kStateLifetimeSeconds * 1000;
        // A mismatch leaves the request open and `verifier` untouched, so a stray redirect does
        // not cancel the sign-in under way. An empty state is refused even if the request was
        // begun with one.
        if (!_open || expired || state.empty() || state != _state) {
            return false;
        }
        verifier = _verifier;
        clearLocked();
        return true;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        clearLocked();
    }

  private:
    static int64_t now() { return TaskClock::current()->monotonicMilliseconds(); }

    // The caller must hold _mutex. It is not recursive, so consume() has to use this instead of
    // clear(). The old _issuedAt may stay, because a closed request is refused anyway.
    void clearLocked() {
        _open = false;
        _state.clear();
        _verifier.clear();
    }

    std::mutex _mutex;
    bool _open = false;
    std::string _state;
    std::string _verifier;
    int64_t _issuedAt = 0;
};

// Three bytes become four characters, and a shorter last group gives one character more than it
// has bytes, without padding. The bytes of "Ma" give "TWE"; 32 bytes give 40 characters for ten
// full groups and 3 for the last two bytes.
std::string base64Url(const unsigned char* bytes, size_t length) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        const uint32_t chunk = (uint32_t(bytes[i]) << 16) |
                               (i + 1 < length ? uint32_t(bytes[i + 1]) << 8 : 0) |
                               (i + 2 < length ? uint32_t(bytes[i + 2]) : 0);
        out += kAlphabet[(chunk >> 18) & 63];
        out += kAlphabet[(chunk >> 12) & 63];
        if (i + 1 < length) {
            out += kAlphabet[(chunk >> 6) & 63];
        }
        if (i + 2 < length) {
            out += kAlphabet[chunk & 63];
        }
    }
    return out;
}

std::string newVerifier() {
    unsigned char bytes[OAuth2Authorization::kVerifierBytes];
    // RAND_bytes returns 1 only on success. After a failure the buffer must not become a verifier,
    // because it might be predictable.
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        throw std::runtime_error("no random bytes for the sign-in");
    }
    return base64Url(bytes, sizeof(bytes));
}

// The replacements run one after another on the same text, so a client id that contained "$state"
// would have that part replaced as well. Only the redirect URI is encoded here; the other values
// go in as they are.
std::string authorizeUrlOf(const OAuth2config& config) {
    std::string url = config.authorizeUrl;
    replaceAll(url, "$client_id", config.clientId);
    replaceAll(url, "$state", config.state);
    replaceAll(url, "$redirect_uri", ZTL::URLEncode(config.redirectUri));
    replaceAll(url, "$scope", config.scope);
    return url;
}

}  // namespace

std::string OAuth2Authorization::buildAuthorizeUrl(const OAuth2config& config) {
    const std::string url = authorizeUrlOf(config);
    // The empty verifier makes the later exchange leave out "code_verifier".
    RequestInProgress::instance().begin(config.state, std::string());
    return url;
}

std::string OAuth2Authorization::beginAuthorizeRequest(const OAuth2config& config) {
    // Drawn before anything is recorded, so a failure to get random bytes leaves the earlier
    // request in progress as it was.
    const std::string verifier = newVerifier();
    const std::string url = authorizeUrlOf(config);
    RequestInProgress::instance().begin(config.state, verifier);
    // Only the hash of the verifier goes into the address; the verifier itself is first sent with
    // the exchange. A template that already has a "?" gets "&" as the joint.
    return url + (url.find('?') == std::string::npos ? "?" : "&") +
           "code_challenge=" + pkceChallenge(verifier) + "&code_challenge_method=S256";
}

std::string OAuth2Authorization::issueState() {
    const std::string state = GenerateUUIDString();
    RequestInProgress::instance().begin(state, std::string());
    return state;
}

std::string OAuth2Authorization::pkceChallenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The hash covers the encoded characters of the verifier, not the random bytes behind them,
    // because those characters are what the exchange sends.
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64Url(digest, sizeof(digest));
}

// With the state "N", "?a=1&state=x&b=2&state=y" becomes "?a=1&state=N&b=2", and an empty query
// becomes "?state=N". The state is inserted without encoding.
std::string OAuth2Authorization::withState(const std::string& query, const std::string& state) {
    std::string rest = query;
    if (!rest.empty() && rest[0] == '?') {
        rest.erase(0, 1);
    }
    std::string out;
    bool replaced = false;
    size_t start = 0;
    // The last piece sets `end` to the size, so `start` becomes size + 1 and the loop stops.
    // Starting exactly at the size is still valid and yields an empty piece.
    while (start <= rest.size()) {
        size_t end = rest.find('&', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        std::string pair = rest.substr(start, end - start);
        // The "=" belongs to the comparison, so a parameter such as "statement=1" is kept.
        if (pair == "state" || pair.compare(0, 6, "state=") == 0) {
            // A repeated state becomes an empty piece, which the check below drops along with the
            // gaps left by "&&".
            pair = replaced ? std::string() : "state=" + state;
            replaced = true;
        }
        if (!pair.empty()) {
            out += (out.empty() ? "" : "&") + pair;
        }
        start = end + 1;
    }
    if (!replaced) {
        out += (out.empty() ? "" : "&") + std::string("state=") + state;
    }
    return "?" + out;
}

void OAuth2Authorization::forgetStates() {
    RequestInProgress::instance().clear();
}

std::string OAuth2Authorization::exchangeBody(const OAuth2config& config, const std::string& code,
                                              const std::string& verifier) {
    // Encoding keeps an "&" or "=" inside a value from starting another form field.
    return "grant_type=authorization_code&code=" + ZTL::URLEncode(code) +
           "&client_id=" + ZTL::URLEncode(config.clientId) +
           "&client_secret=" + ZTL::URLEncode(config.clientSecret) +
           "&redirect_uri=" + ZTL::URLEncode(config.redirectUri) +
           (verifier.empty() ? std::string() : "&code_verifier=" + ZTL::URLEncode(verifier));
}

RefPtr<Promise<OAuth2Credentials>> OAuth2Authorization::exchangeCode(const OAuth2config& config,
                                                                     const std::string& code,
                                                                     const std::string& state) {
    RefPtr<Promise<OAuth2Credentials>> result = Promise<OAuth2Credentials>::Create();
    std::string verifier;
    // The state is used up before the request goes out. If the exchange then fails, a retry needs
    // a new authorize request.
    if (!RequestInProgress::instance().consume(state, verifier)) {
        result->reject(kStateMismatch);
        return result;
    }
    HttpRequestParams params(config.tokenUrl, "get");
    params.setMethod("post");
    params.body = exchangeBody(config, code, verifier);
    params.contentType = kFormContentType;

    RefPtr<Promise<HttpResponse>> reply;
    // An exception from the client becomes a rejection, so callers handle a failed send in the
    // same way as a failed reply.
    try {
        reply = GetInterface<IHttpRequest>().Query(params);
    } catch (const std::exception& error) {
        result->reject(error.what());
        return result;
    }
    // Both handlers hold a reference to the promise, which keeps it alive after this function has
    // returned.
    reply->failure([result](const PromiseError& error) { result->reject(error); });
    reply->then([result](const HttpResponse& response) {
        const std::string status = std::to_string(response.statusCode);
        // Status 0 stands for no reply at all, so the client's error text is used instead of a
        // status line.
        if (response.statusCode == 0) {
            result->reject(response.error.empty() ? std::string("no response") : response.error);
            return;
        }
        if (response.statusCode >= 200 && response.statusCode < 300) {
            OAuth2Credentials credentials;
            // The body is parsed only for 200. A 204, for example, rejects with "204: " without
            // being read.
            if (response.statusCode == 200 && credentials.initWithJson(response.body)) {
                result->resolve(credentials);
            } else {
                result->reject(status + ": ");
            }
            return;
        }
        // A 400 with the body "invalid_grant" rejects with "400: invalid_grant".
        result->reject(status + ": " + response.body);
    });
    return result;
}

}  // namespace ZT
