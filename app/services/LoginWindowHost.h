#pragma once

#include <functional>
#include <string>

#include "app/resources/NativeViewHost.h"
#include "foundation/RefPtr.h"
#include "model/OAuth2Credentials.h"

namespace SX_2_3 {
class SxNativeWebView;
}

namespace ZT {

template <class T>
class Promise;

// The host of the login view: a second web view over the main window's page that shows the
// identity provider's authorize page. It builds the authorize URL from the application's web
// configuration, reloads it on request (not while the provider's sign-in page is shown), hands
// sign-in to the system browser, exchanges the returned code and clears cookies when hidden.
// The redirect to "qvapp:" is never loaded: the view hands it to the application's URL handling.
// Main thread only, except authorizeWithCode.
class LoginWindowHost : public NativeViewHost {
  public:
    static constexpr const char* kHostName = "zta.login";
    static constexpr const char* kViewName = "zt_login";
    static constexpr const char* kAppHostName = "VeltroApp";
    static constexpr int kViewWidth = 800;
    static constexpr int kViewHeight = 700;
    // The window's title bar, which the view leaves free.
    static constexpr int kTitleBarHeight = 45;
    static constexpr int kBackgroundGrey = 45;
    static constexpr const char* kSignInPageMarker = "/login/authenticate.html";
    static constexpr const char* kBrowserWaitEvent = "va.user.login.browserWait";
    static constexpr const char* kBrowserWaitReason = "browser wait";
    // The bundle's page the view shows while the user signs in with the system browser.
    static constexpr const char* kWaitingPage = "Waiting.html";

    // The scheme of the provider's redirect: the browser hands it to the desktop's handler.
    static constexpr const char* kRedirectScheme = "qvapp";

    // Opens an address in the system browser.
    using UrlOpener = std::function<bool(const std::string& url)>;
    // Whether the desktop has a default application for addresses of the scheme.
    using SchemeHandlerCheck = std::function<bool(const std::string& scheme)>;

    explicit LoginWindowHost(GtkWidget* ownerView = nullptr);
    ~LoginWindowHost() override;

    // The authorize URL with a fresh state and PKCE challenge, made the request in progress.
    void getAuthUrl(std::string& url);
    // Load the authorize page; nothing before the view exists.
    void reload();
    // Reloads unless the view shows the provider's sign-in page.
    void onlyReloadWhenNotOnEula();
    void onAbortLogin();
    // Opens the application's own authorize request (OAuth2Authorization::beginAuthorizeRequest,
    // which it makes the request in progress) in the system browser, shows the waiting page in
    // the view and tells the page to wait; when no application takes the redirect's scheme, the
    // browser cannot bring the sign-in back, and the page is told so. Called for the person's
    // own action only: an address never brings its parameters or opens the browser itself.
    void launchExternalBrowser();
    // The code exchange with the application's web configuration; see
    // OAuth2Authorization::exchangeCode.
    RefPtr<Promise<OAuth2Credentials>> authorizeWithCode(const std::string& code,
                                                         const std::string& state);
    // The view takes the window's width and its height less the title bar.
    void onApplicationResized(int width, int height);
    // Hides the view and clears the main window view's cookies.
    void hide() override;

    // Tests record instead of starting a browser; an empty function restores the default.
    void setUrlOpener(const UrlOpener& opener) { _urlOpener = opener; }
    // Tests decide whether the redirect has a handler; an empty function asks the desktop.
    void setSchemeHandlerCheck(const SchemeHandlerCheck& check) { _handlerCheck = check; }
    RefPtr<SX_2_3::SxNativeWebView> getNativeView() const;

  protected:
    void _onCustomViewReinitialized(const Placement& placement, GtkWidget* ownerView) override;
    GtkWidget* _createCustomView(const Placement& placement, GtkWidget* parentView) override;
    void _installCustomView(const Placement&, GtkWidget*, GtkWidget*) override {}

  private:
    RefPtr<SX_2_3::SxNativeWebView> _createAuthView();

    RefPtr<SX_2_3::SxNativeWebView> _nativeView;
    UrlOpener _urlOpener;
    SchemeHandlerCheck _handlerCheck;
};

}  // namespace ZT
