/*
 * Keeps one sign-in window and its view in an implementation object and forwards the public calls
 * to it. The first showWindow builds the view and then the window, whose configuration takes both
 * the view and the delegate. closeWindow leaves both pointers in place, so a later showWindow
 * reuses them with the page they had. The code exchange reads just the stored configuration and
 * touches neither window nor view.
 */
#include "app/services/OAuth2ClientWindow.h"

#include "app/services/AppServicesHost.h"
#include "app/services/OAuth2Authorization.h"
#include "foundation/Promise.h"
#include "sorrel/view/SxView.h"
#include "sorrel/window/SxWindow.h"
#include "sorrel/window/SxWindowDelegate.h"

namespace ZT {

class OAuth2ClientWindowImpl : public SX_2_3::SxWindowDelegate {
  public:
    explicit OAuth2ClientWindowImpl(const OAuth2config& config) : _config(config) {}
    // The window was given this object as its delegate, so it is closed before the object is gone.
    // Without an earlier showWindow there is no window to close.
    ~OAuth2ClientWindowImpl() override {
        if (_window) {
            _window->closeWithoutValidation();
        }
    }

    void showWindow() {
        if (!_window) {
            createWindow();
        }
        // showModal is kept for a window that is not visible; a second request while the window is
        // up takes show and returns.
        if (_window->isVisible()) {
            _window->show();
            return;
        }
        _window->showModal();
    }

    void closeWindow() {
        // createWindow sets _view before _window, so a window here means that the view exists too.
        if (!_window) {
            return;
        }
        _view->clearCookies(std::string(), std::string());
        _window->close();
    }

    RefPtr<Promise<OAuth2Credentials>> getAccessCode(const std::string& code,
                                                     const std::string& state) {
        return OAuth2Authorization::exchangeCode(_config, code, state);
    }

    void onSxWindowShown(SX_2_3::SxWindow*) override {}
    void onAfterSxWindowClosed(SX_2_3::SxWindow*) override {}
    RefPtr<Promise<bool>> canSxWindowClose(SX_2_3::SxWindow*, const json::Object&) override {
        return Promise<bool>::Resolved(true);
    }

    // Public because the outer class hands both out directly.
    RefPtr<SX_2_3::SxWindow> _window;
    RefPtr<SX_2_3::SxView> _view;

  private:
    void createWindow() {
        // An authorize request begins with the creation of the window, so showing an existing
        // window again does not begin a new one.
        const std::string url = OAuth2Authorization::beginAuthorizeRequest(_config);
        SX_2_3::SxView::Config viewConfig(OAuth2ClientWindow::kViewName);
        viewConfig.unreadHostFlag = true;
        viewConfig.unreadHostName = OAuth2ClientWindow::kHostName;
        _view = RefPtr<SX_2_3::SxView>(
            new SX_2_3::SxView(viewConfig, SX_2_3::SxView::AdapterFactory()));
        _view->loadUrl(url);

        SX_2_3::SxWindow::Config windowConfig(_view, this);
        std::string urlIdP;
        // Without a running host urlIdP stays empty and the title is plain "Login"; with "staging"
        // it reads "Login (staging)".
        if (AppServicesHost* host = AppServicesHost::current()) {
            urlIdP = host->getWebConfig().urlIdP;
        }
        SX_2_3::SxWindowChrome& chrome = windowConfig.chrome;
        chrome.title = urlIdP.empty()
                           ? std::string(OAuth2ClientWindow::kTitle)
                           : std::string(OAuth2ClientWindow::kTitle) + " (" + urlIdP + ")";
        // The minimum equals the initial size: the user can enlarge the window beyond 700 by 700
        // but not shrink it below that.
        chrome.width = OAuth2ClientWindow::kSize;
        chrome.height = OAuth2ClientWindow::kSize;
        chrome.minWidth = OAuth2ClientWindow::kSize;
        chrome.minHeight = OAuth2ClientWindow::kSize;
        chrome.resizable = true;
        chrome.closable = true;
        chrome.minimizable = false;
        _window = RefPtr<SX_2_3::SxWindow>(new SX_2_3::SxWindow(windowConfig));
    }

    // Constant after construction, so getAccessCode can read it on another thread without a lock.
    const OAuth2config _config;
};

OAuth2ClientWindow::OAuth2ClientWindow(const OAuth2config& config)
    : _impl(new OAuth2ClientWindowImpl(config)) {}

OAuth2ClientWindow::~OAuth2ClientWindow() = default;

void OAuth2ClientWindow::showWindow() {
    _impl->showWindow();
}

void OAuth2ClientWindow::closeWindow() {
    _impl->closeWindow();
}

RefPtr<Promise<OAuth2Credentials>> OAuth2ClientWindow::authorizeWithCode(const std::string& code,
                                                                         const std::string& state) {
    return _impl->getAccessCode(code, state);
}

RefPtr<SX_2_3::SxWindow> OAuth2ClientWindow::getWindow() const {
    return _impl->_window;
}

RefPtr<SX_2_3::SxView> OAuth2ClientWindow::getView() const {
    return _impl->_view;
}

}  // namespace ZT
