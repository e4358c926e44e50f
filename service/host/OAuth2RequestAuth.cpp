#include "service/host/OAuth2RequestAuth.h"

#include <map>
#include <mutex>

#include "foundation/InterfaceStore.h"
#include "foundation/TaskClock.h"
#include "foundation/Url.h"
#include "messaging/HttpResponse.h"
#include "messaging/IHttpRequest.h"

namespace ZT {

namespace {

// The refresh observer's two flags, named at each report.
constexpr bool kRefreshed = true;
constexpr bool kNotRefreshed = false;
constexpr bool kRefreshTokenRejected = true;
constexpr bool kRefreshTokenKept = false;

constexpr const char* kInvalidRefreshTokenKey = "oauth2.400.invalid-refresh-token";
constexpr const char* kTimeoutKey = "oauth2.408.timeout";
constexpr int32_t kNoCredentialsCode = 500;
constexpr int64_t kTimeoutStatus = 408;

PromiseError oauthError(const char* key, const char* message, const std::string& context,
                        int32_t code) {
    PromiseError error(message);
    error.key = key;
    error.context = context;
    error.code = code;
    return error;
}

// The refreshes in flight, by token endpoint and refresh token; an entry leaves when its
// response settles.
class RefreshesInFlight {
  public:
    using Response = RefPtr<Promise<HttpResponse>>;

    // The response of the refresh in flight for the key, or a new one sent by `send`; `started`
    // tells whether the caller sent it.
    Response join(const std::string& key, const std::function<Response()>& send, bool& started) {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _inFlight.find(key);
        if (found != _inFlight.end()) {
            started = false;
            return found->second;
        }
        started = true;
        Response response = send();
        _inFlight.emplace(key, response);
        return response;
    }

    void finish(const std::string& key) {
        Response finished;  // released outside the lock
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _inFlight.find(key);
        if (found != _inFlight.end()) {
            finished = found->second;
            _inFlight.erase(found);
        }
    }

    static RefreshesInFlight& instance() {
        static RefreshesInFlight* refreshes = new RefreshesInFlight();  // lives with the process
        return *refreshes;
    }

  private:
    std::mutex _mutex;
    std::map<std::string, Response> _inFlight;
};

std::string formValue(const std::string& value) {
    std::string encoded;
    Url::encode(value, encoded);
    return encoded;
}

// The token endpoint's answer to the refresh of `tokens`, one request for every caller that
// asks while it is in flight; `started` tells whether this caller sent it.
RefPtr<Promise<HttpResponse>> joinRefresh(const OAuth2config& config,
                                          const OAuth2Credentials& tokens, bool& started) {
    const std::string key = config.tokenUrl + '\n' + tokens.refresh_token;
    RefPtr<Promise<HttpResponse>> response = RefreshesInFlight::instance().join(
        key,
        [&] {
            HttpRequestParams params(config.tokenUrl, "post");
            params.contentType = "application/x-www-form-urlencoded";
            params.body =
                MakeRefreshTokenForm(tokens.refresh_token, config.clientId, config.clientSecret);
            try {
                return GetInterface<IHttpRequest>().Query(params);
            } catch (const std::exception& error) {
                return Promise<HttpResponse>::Rejected(error.what());
            }
        },
        started);
    if (started) {
        response->then([key](const HttpResponse&) { RefreshesInFlight::instance().finish(key); });
        response->failure(
            [key](const PromiseError&) { RefreshesInFlight::instance().finish(key); });
    }
    return response;
}

// Settles a request's authorization with the token endpoint's reply to its refresh, telling
// `report` (when set) what became of the tokens first.
void settleRefresh(const RefPtr<Promise<HttpAuthorization>>& result,
                   const OAuth2RequestAuth::RefreshObserver& report, void* userData,
                   const HttpResponse& reply) {
    if (reply.statusCode == kTimeoutStatus || reply.offline) {
        result->reject(oauthError(kTimeoutKey, "408: connection timeout", std::string(), 0));
        return;
    }
    if (reply.statusCode == 0) {
        // No answer at all: not a verdict on the refresh token.
        if (report) {
            report(OAuth2Credentials(), kNotRefreshed, kRefreshTokenKept, userData, &reply);
        }
        result->reject(PromiseError(reply.error.empty() ? "no response" : reply.error));
        return;
    }
    if (reply.statusCode >= 200 && reply.statusCode < 300) {
        OAuth2Credentials renewed;
        if (renewed.initWithJson(reply.body)) {
            // A token set without an access token is reported too: the account finds
            // it invalid and is signed out.
            if (report) {
                report(renewed, kRefreshed, kRefreshTokenKept, userData, &reply);
            }
            if (!renewed.access_token.empty()) {
                result->resolve(MakeAuth(renewed.access_token, std::string()));
            } else {
                result->reject(oauthError(kInvalidRefreshTokenKey, "Error Refreshing token",
                                          reply.body, static_cast<int32_t>(reply.statusCode)));
            }
            return;
        }
        // Accepted, but no token set came back: fail this request without telling the
        // account that its refresh token was refused.
        if (report) {
            report(OAuth2Credentials(), kNotRefreshed, kRefreshTokenKept, userData, &reply);
        }
        result->reject(oauthError(kInvalidRefreshTokenKey, "Error Refreshing token", reply.body,
                                  static_cast<int32_t>(reply.statusCode)));
        return;
    }
    // The account hears of the refused token before the request fails.
    if (report) {
        report(OAuth2Credentials(), kNotRefreshed, kRefreshTokenRejected, userData, &reply);
    }
    result->reject(oauthError(kInvalidRefreshTokenKey, "Error Refreshing token", reply.body,
                              static_cast<int32_t>(reply.statusCode)));
}

}  // namespace

std::string MakeRefreshTokenForm(const std::string& refreshToken, const std::string& clientId,
                                 const std::string& clientSecret) {
    return "grant_type=refresh_token&refresh_token=" + formValue(refreshToken) +
           "&client_id=" + formValue(clientId) + "&client_secret=" + formValue(clientSecret);
}

OAuth2RequestAuth::OAuth2RequestAuth(const OAuth2config& config, CredentialSource credentials,
                                     RefreshObserver observer)
    : _config(config), _credentials(std::move(credentials)), _observer(std::move(observer)) {}

RefPtr<Promise<HttpAuthorization>> OAuth2RequestAuth::authenticateRequest(
    const HttpRequestParams&) {
    RefPtr<Promise<HttpAuthorization>> result(new Promise<HttpAuthorization>());
    RefPtr<Promise<OAuth2Credentials>> credentials;
    try {
        credentials = _credentials ? _credentials() : RefPtr<Promise<OAuth2Credentials>>();
    } catch (const std::exception& error) {
        result->reject(oauthError(kInvalidRefreshTokenKey, "no credentials to refresh",
                                  error.what(), kNoCredentialsCode));
        return result;
    }
    if (credentials.isNull()) {
        result->reject(oauthError(kInvalidRefreshTokenKey, "no credentials to refresh",
                                  std::string(), kNoCredentialsCode));
        return result;
    }

    const OAuth2config config = _config;
    const RefreshObserver observer = _observer;
    void* const userData = _userData;

    credentials->failure([result](const PromiseError& error) {
        result->reject(oauthError(kInvalidRefreshTokenKey, "no credentials to refresh",
                                  error.message, kNoCredentialsCode));
    });
    credentials->then([result, config, observer, userData](const OAuth2Credentials& tokens) {
        const int64_t now = TaskClock::current()->nowSeconds();
        if (!tokens.access_token.empty() && now + kRefreshMarginSeconds < tokens.expiry) {
            result->resolve(MakeAuth(tokens.access_token, std::string()));
            return;
        }

        bool started = false;
        RefPtr<Promise<HttpResponse>> response = joinRefresh(config, tokens, started);
        // Only the caller that sent the refresh reports it; the others share its outcome.
        const RefreshObserver report = started ? observer : RefreshObserver();

        response->failure([result, report, userData](const PromiseError& error) {
            if (report) {
                report(OAuth2Credentials(), kNotRefreshed, kRefreshTokenKept, userData, nullptr);
            }
            result->reject(error);
        });
        response->then([result, report, userData](const HttpResponse& reply) {
            settleRefresh(result, report, userData, reply);
        });
    });
    return result;
}

}  // namespace ZT
