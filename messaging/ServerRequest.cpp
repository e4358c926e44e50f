/*
 * Keeps the state of one request during its walk down the resource tree. The URL is split into
 * components when it is set, and a cursor marks the first one not yet consumed. The methods that
 * read a component move the cursor only when they accept it, so a caller can try one form after
 * another. On the way, handlers attach holders by name for the nodes below them, and replies go
 * out through the writer that the transport has set.
 */
#include "messaging/ServerRequest.h"

#include <boost/lexical_cast.hpp>

#include <cerrno>
#include <cstdlib>

#include "messaging/MessageWriter.h"
#include "messaging/ResourceSelector.h"

namespace ZT {

namespace {

const char kAuthorizationHeader[] = "Authorization";
const char kBearerPrefix[] = "Bearer ";
const char kAccessTokenParameter[] = "accessToken";

// Screens a component before strtoll sees it, because strtoll on its own would also accept " 7",
// "-7" or the start of "7abc".
bool isDigitsAndPlus(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!(c >= '0' && c <= '9') && c != '+') {
            return false;
        }
    }
    return true;
}

// Splits at "+", a run of "+" counting as one separator; a leading or trailing "+" leaves an
// empty part, which the conversion rejects.
std::vector<std::string> splitAtPlusRuns(const std::string& text) {
    // "1++2" gives "1" and "2", "+5" gives "" and "5", and "5+" gives "5" and "".
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find('+', start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = text.find_first_not_of('+', at);
        if (start == std::string::npos) {
            parts.emplace_back();
            return parts;
        }
    }
}

}  // namespace

// Without a URL there are no components, so the request counts as being at its endpoint until
// setUrl is called.
ServerRequest::ServerRequest(_zt_server_request_methods action) : _action(action) {}

ServerRequest::ServerRequest(const Url& url, _zt_server_request_methods action,
                             const std::string& content)
    : _url(url), _action(action), _content(content) {
    splitUrl();
}

ServerRequest::~ServerRequest() = default;

void ServerRequest::splitUrl() {
    _pathComponents.clear();
    _url.getPathComponents(_pathComponents, true);
}

void ServerRequest::setUrl(const Url& url) {
    setUrl(Url(url));
}

void ServerRequest::setUrl(Url&& url) {
    _url = std::move(url);
    splitUrl();
    _cursor = 0;
}

void ServerRequest::respond(const std::string& text) {
    _messageWriter->addToMessage(text);
}

void ServerRequest::addResource(const std::string& name, ServerResourceHolder* holder) {
    // A pointer that getResource returned earlier for this name dangles once the holder is
    // replaced.
    _resources[name].reset(holder);
}

bool ServerRequest::hasResource(const std::string& name) const {
    return _resources.find(name) != _resources.end();
}

// The pointer is borrowed and lives no longer than the request; an unknown name gives null.
ServerResourceHolder* ServerRequest::getResource(const std::string& name) const {
    const auto found = _resources.find(name);
    return found == _resources.end() ? nullptr : found->second.get();
}

std::string ServerRequest::getAuthBearerToken() {
    const auto header = _headers.find(kAuthorizationHeader);
    // Only a value that begins with the prefix: one that merely holds it names no token.
    if (header != _headers.end() && header->second.rfind(kBearerPrefix, 0) == 0) {
        // sizeof counts the terminating zero, hence the minus one: "Bearer abc" loses its first 7
        // characters and gives "abc".
        return header->second.substr(sizeof(kBearerPrefix) - 1);
    }
    std::map<std::string, std::string> params;
    Url url(_url);
    url.getQueryParams(params, true);
    const auto token = params.find(kAccessTokenParameter);
    return token == params.end() ? std::string() : token->second;
}

bool ServerRequest::atEndpoint() const {
    return _cursor >= _pathComponents.size();
}

void ServerRequest::advanceToNextComponent() {
    if (!atEndpoint()) {
        ++_cursor;
    }
}

bool ServerRequest::atPathComponent(std::string& component) {
    if (atEndpoint()) {
        return false;
    }
    component = _pathComponents[_cursor++];
    return true;
}

bool ServerRequest::atNamedResourceIdentifier(std::string& name) {
    // A component without a dot is left at the cursor, so the caller can still forward it to a
    // child by name.
    if (atEndpoint() || _pathComponents[_cursor].find('.') == std::string::npos) {
        return false;
    }
    name = _pathComponents[_cursor++];
    return true;
}

std::unique_ptr<ResourceSelector> ServerRequest::atResourceSelector() {
    if (atEndpoint()) {
        return std::make_unique<ResourceByDefaultSelector>(this);
    }
    const std::string& component = _pathComponents[_cursor];
    if (isDigitsAndPlus(component)) {
        // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
        // make a good number look out of range.
        errno = 0;
        char* end = nullptr;
        // Reads just the first number, since strtoll stops at a "+"; this decides whether the
        // component is treated as numeric at all. A lone "+", or a first number too large for the
        // type, fails here and ends as a default selector.
        const long long first = std::strtoll(component.c_str(), &end, 10);
        const bool readable = end != component.c_str() && errno != ERANGE;
        if (readable && first >= 0) {
            if (component.find('+') != std::string::npos) {
                RefPtr<std::vector<int64_t>> ids(new std::vector<int64_t>());
                // The cursor moves after all parts have converted, so when a part such as the
                // empty one in "5+" throws, the component remains unconsumed.
                for (const std::string& part : splitAtPlusRuns(component)) {
                    ids->push_back(boost::lexical_cast<int64_t>(part));
                }
                ++_cursor;
                return std::make_unique<ResourceByIdSelectorList>(this, ids);
            }
            ++_cursor;
            return std::make_unique<ResourceByIdSelector>(this, first);
        }
    }
    // A UUID contains dashes, which the digit test rejects, so no component can match both forms.
    if (ResourceByUUIDSelector::isValidUUID(component)) {
        std::string uuid = component;
        ++_cursor;
        return std::make_unique<ResourceByUUIDSelector>(this, uuid);
    }
    return std::make_unique<ResourceByDefaultSelector>(this);
}

}  // namespace ZT
