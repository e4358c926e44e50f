/*
 * Creates the login view, loads authorize requests into it and can move the sign-in to the system
 * browser. Every address comes from beginAuthorizeRequest, which starts a new request each time,
 * so the code asks for one only when it is about to be opened. The view exists from
 * _createAuthView on; before that, reloading and resizing do nothing. The web configuration and
 * the notifier are fetched from the current AppServicesHost at each use, and its absence is
 * tolerated.
 */
#include "app/services/LoginWindowHost.h"

#include <gtk/gtk.h>

#include "app/controller/TarnbyAppNotifier.h"
#include "app/services/AppServicesHost.h"
#include "app/services/OAuth2Authorization.h"
#include "app/webui/VeltroAppWrap.h"
#include "foundation/FileActionHelper.h"
#include "foundation/Promise.h"
#include "foundation/Url.h"
#include "foundation/json/Serializable.h"
#include "sorrel/view/SxView.h"
#include "sorrel/webkit/SxNativeWebView.h"

namespace ZT {

namespace {

TesselServiceWebConfig webConfig() {
    AppServicesHost* host = AppServicesHost::current();
    // Without a services host the default configuration is used, so callers need no null check.
    return host != nullptr ? host->getWebConfig() : TesselServiceWebConfig();
}

// The desktop's default application for the scheme, as a browser hands such an address on.
bool desktopHasHandler(const std::string& scheme) {
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (handler == nullptr) {
        return false;
    }
    // The lookup returns a reference that the caller owns; only its existence matters here, so it
    // is released at once.
    g_object_unref(handler);
    return true;
}

}  // namespace

LoginWindowHost::LoginWindowHost(GtkWidget* ownerView) : NativeViewHost(ownerView) {}

LoginWindowHost::~LoginWindowHost() = default;

RefPtr<SX_2_3::SxNativeWebView> LoginWindowHost::getNativeView() const {
    return _nativeView;
}

void LoginWindowHost::getAuthUrl(std::string& url) {
    url = OAuth2Authorization::beginAuthorizeRequest(webConfig().toOAuth2Config());
}

void LoginWindowHost::reload() {
    if (!_nativeView) {
        return;
    }
    std::string url;
    getAuthUrl(url);
    _nativeView->loadUrl(url);
}

void LoginWindowHost::onlyReloadWhenNotOnEula() {
    if (!_nativeView) {
        return;
    }
    // The callbacks below capture this reference instead of the host, so the view stays valid for
    // them even if the host is gone when the address arrives.
    RefPtr<SX_2_3::SxNativeWebView> view = _nativeView;
    RefPtr<Promise<Url>> current = view->getCurrentUrl();
    if (!current) {
        // Without a promise the shown page cannot be known, so the authorize page is loaded as if
        // another page were shown.
        reload();
        return;
    }
    // A new request replaces the one in progress: made only when the page is loaded again.
    auto load = [view] {
        view->loadUrl(OAuth2Authorization::beginAuthorizeRequest(webConfig().toOAuth2Config()));
    };
    // A failed lookup also loads the page. Only an address that is known to contain the sign-in
    // marker leaves the view untouched and keeps what the person has typed there.
    current->failure([load](const PromiseError&) { load(); });
    current->then([load](const Url& shown) {
        if (shown.getUrlString().find(kSignInPageMarker) == std::string::npos) {
            load();
        }
    });
}

void LoginWindowHost::onAbortLogin() {
    onlyReloadWhenNotOnEula();
}

void LoginWindowHost::launchExternalBrowser() {
    // The application's own request (client, redirect, scope, a new state and PKCE), never one
    // an address brought: whoever opens the page sends the code back to this application only.
    const std::string request =
        OAuth2Authorization::beginAuthorizeRequest(webConfig().toOAuth2Config());
    const size_t question = request.find('?');
    // Position 0 is excluded because the next step looks at the character before the question
    // mark, and question - 1 would wrap around.
    if (question == std::string::npos || question == 0) {
        return;
    }
    // The origin and "/oauth2/authz", without the slash before the query.
    const size_t pathEnd = request[question - 1] == '/' ? question - 1 : question;
    // For "h/oauth2/authz/?a=b" the question mark is at 15 and the slash at 14, so pathEnd is 14
    // and the result is "h/oauth2/authz?a=b". Without that slash pathEnd equals question and the
    // address stays the same.
    const std::string url = request.substr(0, pathEnd) + request.substr(question);
    if (_urlOpener) {
        _urlOpener(url);
    } else {
        FileActionHelper::OpenUrl(url);
    }
    // Its one link ("abortlogin") brings the provider's page back into the view.
    if (_nativeView) {
        if (RefPtr<SX_2_3::SxView> view = _nativeView->getSxView()) {
            view->loadContent(kWaitingPage);
        }
    }
    AppServicesHost* host = AppServicesHost::current();
    RefPtr<TarnbyAppNotifier> notifier = host != nullptr ? host->getNotifier() : nullptr;
    if (notifier) {
        SerializableJsonObject content;
        content.string("reason", kBrowserWaitReason);
        const bool handled =
            _handlerCheck ? _handlerCheck(kRedirectScheme) : desktopHasHandler(kRedirectScheme);
        // The member is added only when no handler was found; its absence means that the redirect
        // can come back.
        if (!handled) {
            content.boolean("handlerMissing", true);
        }
        notifier->post(kBrowserWaitEvent, content);
    }
}

RefPtr<Promise<OAuth2Credentials>> LoginWindowHost::authorizeWithCode(const std::string& code,
                                                                      const std::string& state) {
    return OAuth2Authorization::exchangeCode(webConfig().toOAuth2Config(), code, state);
}

void LoginWindowHost::onApplicationResized(int width, int height) {
    if (_nativeView) {
        // A window of 800 by 700 gives the view 800 by 655.
        _nativeView->resizeView(width, height - kTitleBarHeight);
    }
}

void LoginWindowHost::hide() {
    NativeViewHost::hide();
    AppServicesHost* host = AppServicesHost::current();
    if (host == nullptr) {
        return;
    }
    // The cookies are cleared through the main window's view, not the login view, so this step is
    // skipped when there is no main view.
    if (RefPtr<SX_2_3::SxView> mainView = host->getMainWindowView()) {
        mainView->clearCookies(std::string(), std::string());
    }
}

void LoginWindowHost::_onCustomViewReinitialized(const Placement&, GtkWidget*) {
    reload();
}

RefPtr<SX_2_3::SxNativeWebView> LoginWindowHost::_createAuthView() {
    // Stored in the member before it is set up; from here on reload and onApplicationResized act
    // on the new view.
    _nativeView =
        RefPtr<SX_2_3::SxNativeWebView>(new SX_2_3::SxNativeWebView(kViewWidth, kViewHeight));
    SX_2_3::SxView::Config config(kViewName);
    config.fillBackgroundWhenEmpty = true;
    config.backgroundRed = kBackgroundGrey;
    config.backgroundGreen = kBackgroundGrey;
    config.backgroundBlue = kBackgroundGrey;
    // No keys are captured ahead of the page or forwarded from it, so typing stays within the
    // login view.
    config.preKeyCodes.clear();
    config.preCaptureKeyEvents = false;
    config.forwardKeyEvents = false;
    config.localCaptureEdit = false;
    config.unreadHostFlag = true;
    config.unreadHostName = kAppHostName;
    _nativeView->createSxView(config, SX_2_3::SxView::AdapterFactory());
    if (RefPtr<SX_2_3::SxView> view = _nativeView->getSxView()) {
        view->setClientContentWrap(VeltroAppWrap::VeltroAppWrap().createSxWrap());
    }
    return _nativeView;
}

GtkWidget* LoginWindowHost::_createCustomView(const Placement&, GtkWidget* parentView) {
    RefPtr<SX_2_3::SxNativeWebView> view = _createAuthView();
    // Installs the view without loading anything; the authorize page comes with reload.
    view->installInParent(parentView);
    view->setAcceptsFirstMouse(true);
    return view->getNativeViewPart();
}

}  // namespace ZT
