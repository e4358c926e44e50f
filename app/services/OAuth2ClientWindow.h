#pragma once

#include <memory>
#include <string>

#include "foundation/RefPtr.h"
#include "model/OAuth2Credentials.h"
#include "model/OAuth2config.h"

namespace SX_2_3 {
class SxView;
class SxWindow;
}  // namespace SX_2_3

namespace ZT {

template <class T>
class Promise;
class OAuth2ClientWindowImpl;

// The modal sign-in window: the identity provider's authorize page in a bridge window. The page
// is foreign: it gets no bridge, and its redirect to "qvapp:" is not loaded but handed to the
// application's URL handling, which exchanges the code (see OAuth2Authorization).
// Main thread only, except authorizeWithCode.
class OAuth2ClientWindow {
  public:
    static constexpr const char* kViewName = "sr_oauth_window";
    static constexpr const char* kHostName = "VeltroApp";
    static constexpr const char* kTitle = "Login";
    static constexpr int kSize = 700;

    // Copies the configuration; nothing is shown yet.
    explicit OAuth2ClientWindow(const OAuth2config& config);
    ~OAuth2ClientWindow();
    OAuth2ClientWindow(const OAuth2ClientWindow&) = delete;
    OAuth2ClientWindow& operator=(const OAuth2ClientWindow&) = delete;

    // Creates the window and loads the authorize page the first time; shows it modally (the
    // call returns when the window closes). A window shown already is brought to the front.
    void showWindow();
    // Clears the view's cookies and closes the window, which a later showWindow shows again
    // without reloading. Nothing happens before the first showWindow.
    void closeWindow();
    // The code exchange with the returned state (see OAuth2Authorization::exchangeCode). Any
    // thread.
    RefPtr<Promise<OAuth2Credentials>> authorizeWithCode(const std::string& code,
                                                         const std::string& state);

    // Empty until the first showWindow.
    RefPtr<SX_2_3::SxWindow> getWindow() const;
    RefPtr<SX_2_3::SxView> getView() const;

  private:
    std::unique_ptr<OAuth2ClientWindowImpl> _impl;
};

}  // namespace ZT
