/*
 * A URL's text becomes one of five actions, chosen by the first component of its path, and running
 * the action makes one call on the application's controller. The factory parses the text and calls
 * init, which keeps the URL and its query parameters for execute to read. A text that yields no
 * action gives null; otherwise the caller owns the result.
 */
#include "app/shell/UrlAction.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "app/controller/AppControllerApi.h"
#include "foundation/StringUtils.h"

namespace ZT {

namespace {

// Looked up when an action executes, so actions can be created before a controller exists.
AppControllerApi& controller() {
    if (app == nullptr) {
        throw std::runtime_error("no application is running");
    }
    return *app;
}

}  // namespace

UrlAction::UrlAction() : _url(std::string()) {}

UrlAction::~UrlAction() = default;

bool UrlAction::init(const Url& url) {
    _url = url;
    _params.clear();
    _url.getQueryParams(_params, true);
    return true;
}

// A missing parameter and one with an empty value look the same to the caller.
std::string UrlAction::param(const std::string& name) const {
    const auto found = _params.find(name);
    return found == _params.end() ? std::string() : found->second;
}

bool InstallUrlAction::init(const Url& url) {
    return UrlAction::init(url) && hasParam("id");
}

// init asks only hasParam, so the value itself is tested here, and an empty id throws.
void InstallUrlAction::execute() {
    const std::string id = param("id");
    if (id.empty()) {
        throw std::runtime_error(kMissingId);
    }
    controller().requestContentInstallation(id);
}

bool ShowProductUrlAction::init(const Url& url) {
    return UrlAction::init(url) && !param("id").empty();
}

void ShowProductUrlAction::execute() {
    controller().showProduct(param("id"));
}

// A text with "idp?" is handed on from its question mark: "idp?x=1" gives "?x=1". Otherwise the
// code and state parameters are used, empty when absent.
void IdentityUrlAction::execute() {
    const std::string& text = _url.getUrlString();
    const size_t idp = text.find("idp?");
    if (idp != std::string::npos) {
        controller().requestExternalLoginViaExternalBrowser(text.substr(idp + 3));
        return;
    }
    controller().authorizeIdentityWithCode(param("code"), param("state"));
}

void AbortLoginUrlAction::execute() {
    controller().abortExternalLogin();
}

void OpenAction::execute() {
    controller().notifyAppOpenRequest(param("source"), param("version"));
}

UrlAction* UrlActionFactory::CreateActionForUrl(const std::string& text) {
    std::string copy = text;
    // A closing quote is removed only when there was an opening one.
    if (!copy.empty() && copy.front() == '"') {
        copy.erase(0, 1);
        if (!copy.empty() && copy.back() == '"') {
            copy.pop_back();
        }
    }
    if (copy.find(kScheme) == std::string::npos) {
        return nullptr;
    }
    try {
        const Url url = Url::CreateFromAbsoluteURL(copy);
        std::vector<std::string> components;
        Url(url).getPathComponents(components, true);
        // A leading slash can yield an empty first component, which would hide the action's name.
        if (!components.empty() && components.front().empty()) {
            components.erase(components.begin());
        }
        if (components.empty()) {
            return nullptr;
        }
        const std::string first = ZT::LowerAscii(components.front());
        std::unique_ptr<UrlAction> action;
        if (first == "install") {
            action.reset(new InstallUrlAction());
        } else if (first == "identity") {
            action.reset(new IdentityUrlAction());
        } else if (first == "abortlogin") {
            action.reset(new AbortLoginUrlAction());
        } else if (first == "product") {
            action.reset(new ShowProductUrlAction());
        } else if (first == "open") {
            action.reset(new OpenAction());
        } else {
            return nullptr;
        }
        // On a refusal or an exception the unique_ptr frees the action; release hands it to the
        // caller.
        if (!action->init(url)) {
            return nullptr;
        }
        return action.release();
    } catch (const std::exception&) {
        // Any program may open such a URL: a text that does not parse is no action.
        return nullptr;
    }
}

}  // namespace ZT
