#include "app/services/OAuth2Authorization.h"

#include <deque>
#include <mutex>
#include <utility>

#include "foundation/InterfaceStore.h"
#include "foundation/Promise.h"
#include "foundation/TaskClock.h"
#include "foundation/URLEncode.h"
#include "foundation/Uuid.h"
#include "messaging/IHttpRequest.h"

namespace ZT {

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// The states handed out, oldest first, with the monotonic time they were issued at.
class IssuedStates {
  public:
    static IssuedStates& instance() {
        static IssuedStates states;
        return states;
    }

    void record(const std::string& state) {
        std::lock_guard<std::mutex> lock(_mutex);
        dropExpired();
        for (auto it = _states.begin(); it != _states.end(); ++it) {
            if (it->first == state) {
                _states.erase(it);
                break;
            }
        }
        if (_states.size() >= OAuth2Authorization::kMaxOutstandingStates) {
            _states.pop_front();
        }
        _states.emplace_back(state, now());
    }

    // True once for a recorded state that has not expired.
    bool consume(const std::string& state) {
        std::lock_guard<std::mutex> lock(_mutex);
        dropExpired();
        for (auto it = _states.begin(); it != _states.end(); ++it) {
            if (it->first == state) {
                _states.erase(it);
                return true;
            }
        }
        return false;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        _states.clear();
    }

  private:
    static int64_t now() { return TaskClock::current()->monotonicMilliseconds(); }

    void dropExpired() {
        const int64_t oldest = now() - OAuth2Authorization::kStateLifetimeSeconds * 1000;
        while (!_states.empty() && _states.front().second < oldest) {
            _states.pop_front();
        }
    }

    std::mutex _mutex;
    std::deque<std::pair<std::string, int64_t>> _states;
};

}  // namespace

std::string OAuth2Authorization::buildAuthorizeUrl(const OAuth2config& config) {
    std::string url = config.authorizeUrl;
    replaceAll(url, "$client_id", config.clientId);
    replaceAll(url, "$state", config.state);
    replaceAll(url, "$redirect_uri", ZTL::URLEncode(config.redirectUri));
    replaceAll(url, "$scope", config.scope);
    IssuedStates::instance().record(config.state);
    return url;
}

std::string OAuth2Authorization::issueState() {
    const std::string state = GenerateUUIDString();
    IssuedStates::instance().record(state);
    return state;
}

std::string OAuth2Authorization::withState(const std::string& query, const std::string& state) {
    std::string rest = query;
    if (!rest.empty() && rest[0] == '?') {
        rest.erase(0, 1);
    }
    std::string out;
    bool replaced = false;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('&', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        std::string pair = rest.substr(start, end - start);
        if (pair == "state" || pair.compare(0, 6, "state=") == 0) {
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
    IssuedStates::instance().clear();
}

std::string OAuth2Authorization::exchangeBody(const OAuth2config& config, const std::string& code) {
    return "grant_type=authorization_code&code=" + ZTL::URLEncode(code) +
           "&client_id=" + ZTL::URLEncode(config.clientId) +
           "&client_secret=" + ZTL::URLEncode(config.clientSecret) +
           "&redirect_uri=" + ZTL::URLEncode(config.redirectUri);
}

RefPtr<Promise<OAuth2Credentials>> OAuth2Authorization::exchangeCode(const OAuth2config& config,
                                                                     const std::string& code,
                                                                     const std::string& state) {
    RefPtr<Promise<OAuth2Credentials>> result = Promise<OAuth2Credentials>::Create();
    if (!IssuedStates::instance().consume(state)) {
        result->reject(kStateMismatch);
        return result;
    }
    HttpRequestParams params(config.tokenUrl, "get");
    params.setMethod("post");
    params.body = exchangeBody(config, code);
    params.contentType = kFormContentType;

    RefPtr<Promise<HttpResponse>> reply;
    try {
        reply = GetInterface<IHttpRequest>().Query(params);
    } catch (const std::exception& error) {
        result->reject(error.what());
        return result;
    }
    reply->failure([result](const PromiseError& error) { result->reject(error); });
    reply->then([result](const HttpResponse& response) {
        const std::string status = std::to_string(response.statusCode);
        if (response.statusCode == 0) {
            result->reject(response.error.empty() ? std::string("no response") : response.error);
            return;
        }
        if (response.statusCode >= 200 && response.statusCode < 300) {
            OAuth2Credentials credentials;
            if (response.statusCode == 200 && credentials.initWithJson(response.body)) {
                result->resolve(credentials);
            } else {
                result->reject(status + ": ");
            }
            return;
        }
        result->reject(status + ": " + response.body);
    });
    return result;
}

}  // namespace ZT
