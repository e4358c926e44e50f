#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/services/LoginWindowHost.h"
#include "app/services/OAuth2Authorization.h"
#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/UIJobHelper.h"
#include "sorrel/view/SxAdapterFactories.h"
#include "sorrel/view/SxView.h"
#include "sorrel/webkit/SxNativeWebView.h"
#include "sorrel/webkit/SxWKController_SX_2_3.h"
#include "testing/FakeAppServicesHost.h"
#include "testing/IdentityServiceStandIn.h"
#include "testing/PromiseWait.h"
#include "testing/TestRoot.h"
#include "testing/WebPageDriver.h"
#include "testing/XvfbDisplay.h"

namespace {

using ZT::LoginWindowHost;
using ZT::test::IdentityServiceStandIn;
using ZT::test::WebPageDriver;
using ZT::test::XvfbDisplay;

// The upper limit for one wait. It only costs this much time when the awaited condition never
// comes true.
constexpr int kWaitMilliseconds = 20000;

// A main window view that only counts its cookie clearings.
class CookieCountingView : public SX_2_3::SxView {
  public:
    CookieCountingView()
        : SX_2_3::SxView(SX_2_3::SxView::Config("main"), &SX_2_3::SxAdapterFactories::Placeholder) {
    }
    // Notes the arguments and hands back a promise that is already resolved, so a caller that
    // waits for the clearing can go on at once.
    RefPtr<ZT::Promise<int>> clearCookies(const std::string& domain,
                                          const std::string& name) override {
        cleared.emplace_back(domain, name);
        return ZT::Promise<int>::Resolved(0);
    }
    std::vector<std::pair<std::string, std::string>> cleared;
};

class LoginHostApp : public ZT::test::FakeAppServicesHost {
  public:
    ZT::TesselServiceWebConfig getWebConfig() const override { return config; }
    RefPtr<SX_2_3::SxView> getMainWindowView() override { return mainView; }

    ZT::TesselServiceWebConfig config;
    RefPtr<SX_2_3::SxView> mainView;
};

// Searches the widget tree depth first and gives the first web view, or null when there is none. A
// widget that is neither a web view nor a container ends its branch.
WebKitWebView* findWebView(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        return WEBKIT_WEB_VIEW(widget);
    }
    if (!GTK_IS_CONTAINER(widget)) {
        return nullptr;
    }
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
        found = findWebView(GTK_WIDGET(child->data));
    }
    // gtk_container_get_children gives a new list whose cells belong to the caller, while the
    // widgets stay with the container. So only the list is freed, and the found view remains
    // valid.
    g_list_free(children);
    return found;
}

class LoginWindowHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        // start reports failure as text, so an empty string means the display is up. GTK connects
        // to the display when it is initialised, which is why this comes before gtk_init_check.
        ASSERT_EQ(display.start(1600, 1200), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        ZT::JobManager::getInstance().setUIJobHelper(std::make_unique<ZT::GLibUIJobHelper>());
        // The outstanding states are shared by the whole process. They are dropped here so that a
        // test does not start with those of the test before it.
        ZT::OAuth2Authorization::forgetStates();
        identity.startPlain();
        IdentityServiceStandIn::User user;
        user.id = "u1";
        user.email = "u1@example.test";
        identity.addUser(user);
        identity.setAuthorizingUser("u1");
        app.config.urlIdP = identity.urlIdP();
        app.config.o2ClientId = IdentityServiceStandIn::kClientId;
        app.config.o2ClientSec = IdentityServiceStandIn::kClientSecret;
        // Replaces the opener for the whole process with one that reports success and does
        // nothing, so no test starts a browser. TearDown puts an empty function back.
        SxWKController_SX_2_3::SetUriOpener([](const std::string&) { return true; });
    }
    void TearDown() override {
        // Only placeInTestWindow creates the window, so it is null in the tests without a view,
        // and also when SetUp stopped at a failed assertion. The host is a local of the test body
        // and is already gone by now.
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
        SxWKController_SX_2_3::SetUriOpener({});
        identity.stop();
        // Lets the main loop deal with what destroying the window has left in its queue while the
        // JobManager still exists.
        XvfbDisplay::pumpPending();
        ZT::JobManager::destroyInstance();
    }

    // The login view placed in a test window of 800 x 700, its first page loaded.
    WebKitWebView* placeInTestWindow(LoginWindowHost& host) {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 700);
        gtk_widget_show(window);
        // The placement has the same size as the window, so the view fills it and the size checks
        // can start from 800 x 700.
        LoginWindowHost::Placement placement;
        placement.w = 800;
        placement.h = 700;
        NativeViewHostAccess::init(host, window, placement);
        return waitForLoad(identity.authorizePath());
    }

    // Waits until the view has finished loading a page whose address contains the text.
    WebKitWebView* waitForLoad(const std::string& text) {
        WebKitWebView* view = nullptr;
        const bool loaded = XvfbDisplay::pumpUntil(
            [&] {
                // The view is looked up afresh in each round, as it may not be in the window yet.
                // Its address is null until a first load has begun, so that is checked before the
                // text is searched.
                view = window != nullptr ? findWebView(window) : nullptr;
                const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
                return uri != nullptr && !webkit_web_view_is_loading(view) &&
                       std::string(uri).find(text) != std::string::npos;
            },
            kWaitMilliseconds);
        // A view that exists but did not get to the page in time counts as none, so callers need
        // to test only for null.
        return loaded ? view : nullptr;
    }

    // The condition never holds, so this pumps events for the full 500 ms. Tests call it before
    // checking that something did not happen, to give an unwanted load the time to show up.
    void settle() {
        XvfbDisplay::pumpUntil([] { return false; }, 500);
    }

    // initView with the owner view this test gives.
    struct NativeViewHostAccess {
        static void init(LoginWindowHost& host, GtkWidget* owner,
                         const LoginWindowHost::Placement& placement) {
            // The default owner is a static setting that initView picks up. It is set for this one
            // call and cleared right after, so that no view created later lands in this test's
            // window.
            ZT::NativeViewHost::SetDefaultOwnerView(owner);
            host.initView(placement);
            ZT::NativeViewHost::SetDefaultOwnerView(nullptr);
        }
    };

    // Declared first and therefore destroyed last, so the display outlives the other members.
    XvfbDisplay display;
    IdentityServiceStandIn identity;
    LoginHostApp app;
    GtkWidget* window = nullptr;
};

// Without a view each of these calls has to be harmless: none may create the view or fetch the
// authorize page.
TEST_F(LoginWindowHostTest, NothingHappensBeforeTheViewExists) {
    LoginWindowHost host;
    host.reload();
    host.onAbortLogin();
    host.onlyReloadWhenNotOnEula();
    host.onApplicationResized(1200, 800);
    host.hide();
    settle();
    EXPECT_FALSE(host.getNativeView());
    EXPECT_EQ(identity.authorizePageHits(), 0u);
}

TEST_F(LoginWindowHostTest, ViewIsPlacedLoadedAndResized) {
    LoginWindowHost host;
    WebKitWebView* view = placeInTestWindow(host);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(identity.authorizePageHits(), 1u);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 700);

    const std::string root = TARNBY_SCREENSHOT_DIR;
    std::filesystem::create_directories(root);
    EXPECT_TRUE(WebPageDriver(view).screenshot(root + "/login-view.png"));

    host.onApplicationResized(1200, 800);
    // The host gives the window the application's full width but 45 less than its height: 1200 x
    // 800 becomes 1200 x 755. The new size takes effect through the main loop, so it is polled and
    // not read once.
    EXPECT_TRUE(XvfbDisplay::pumpUntil(
        [&] {
            gtk_window_get_size(GTK_WINDOW(window), &width, &height);
            return width == 1200 && height == 755;
        },
        kWaitMilliseconds))
        << width << " x " << height;
}

TEST_F(LoginWindowHostTest, AbortKeepsTheProvidersSignInPage) {
    LoginWindowHost host;
    ASSERT_NE(placeInTestWindow(host), nullptr);
    // The address of the sign-in page is the identity address without its last four characters,
    // followed by the page's own path.
    host.getNativeView()->loadUrl(identity.urlIdP().substr(0, identity.urlIdP().size() - 4) +
                                  identity.authenticatePagePath());
    ASSERT_NE(waitForLoad(LoginWindowHost::kSignInPageMarker), nullptr);
    host.onAbortLogin();
    settle();
    // Still the one hit from the first load: on the sign-in page an abort must not go back to the
    // authorize page, which would throw away what the user has begun there.
    EXPECT_EQ(identity.authorizePageHits(), 1u);
    ASSERT_NE(waitForLoad(LoginWindowHost::kSignInPageMarker), nullptr);

    // Anywhere else the authorize page is loaded afresh.
    host.getNativeView()->loadUrl("about:blank");
    ASSERT_NE(waitForLoad("about:blank"), nullptr);
    host.onAbortLogin();
    EXPECT_NE(waitForLoad(identity.authorizePath()), nullptr);
    EXPECT_EQ(identity.authorizePageHits(), 2u);
    // Unlike onAbortLogin, reload is expected to fetch the page again although the authorize page
    // is already showing, which takes the count from 2 to 3.
    host.reload();
    EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return identity.authorizePageHits() == 3u; },
                                       kWaitMilliseconds));
}

TEST_F(LoginWindowHostTest, HideClearsTheMainViewsCookies) {
    RefPtr<CookieCountingView> mainView(new CookieCountingView());
    LoginWindowHost host;
    ASSERT_NE(placeInTestWindow(host), nullptr);
    host.hide();  // no main view yet
    app.mainView = mainView;
    host.hide();
    EXPECT_FALSE(gtk_widget_get_visible(host.getCustomView()));
    // The view was hidden twice, but the first time there was no main view to clear, so one
    // clearing is recorded.
    ASSERT_EQ(mainView->cleared.size(), 1u);
    EXPECT_EQ(mainView->cleared[0], std::make_pair(std::string(), std::string()));
    host.show();
    EXPECT_TRUE(gtk_widget_get_visible(host.getCustomView()));
}

// A dialog over the sign-in hides the view for a while: a half-done sign-in survives it.
TEST_F(LoginWindowHostTest, HidingForAWhileKeepsTheCookies) {
    RefPtr<CookieCountingView> mainView(new CookieCountingView());
    app.mainView = mainView;
    LoginWindowHost host;
    ASSERT_NE(placeInTestWindow(host), nullptr);
    host.hideKeepingSession();
    EXPECT_FALSE(gtk_widget_get_visible(host.getCustomView()));
    EXPECT_TRUE(mainView->cleared.empty());
    host.show();
    EXPECT_TRUE(gtk_widget_get_visible(host.getCustomView()));
}

TEST_F(LoginWindowHostTest, AuthorizeUrlsDifferOnlyInTheirStateAndPkceChallenge) {
    LoginWindowHost host;
    std::string first, second;
    host.getAuthUrl(first);
    host.getAuthUrl(second);
    // States and challenges have a fixed length, so two URLs differ in content but not in size.
    // The loop below relies on this when it uses the end of the first URL's state for both.
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(first, second);
    const std::string prefix = identity.urlIdP() + "/oauth2/authz/?response_type=code&client_id=" +
                               IdentityServiceStandIn::kClientId + "&state=";
    // With 0 as its last position to try, rfind can match only at the start, which makes this a
    // test for the prefix.
    EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
    const size_t stateEnd = first.find('&', prefix.size());
    const std::string fixedPart =
        "&redirect_uri=qvapp%3A%2F%2Flocalhost%2Fidentity%2Fv1%2Fveltro"
        "&scope=openid+profile+email+name+given_name&code_challenge=";
    for (const std::string* url : {&first, &second}) {
        EXPECT_EQ(url->compare(stateEnd, fixedPart.size(), fixedPart), 0) << *url;
        const size_t method = url->find("&code_challenge_method=S256");
        ASSERT_NE(method, std::string::npos) << *url;
        EXPECT_EQ(method + std::strlen("&code_challenge_method=S256"), url->size()) << *url;
        // A SHA-256 in base64url without padding.
        EXPECT_EQ(method - stateEnd - fixedPart.size(), 43u) << *url;
    }
    // The text from the end of the state onwards differs only in the challenge, so this shows that
    // each URL gets a challenge of its own and not just a new state.
    EXPECT_NE(first.substr(stateEnd), second.substr(stateEnd));
}

TEST_F(LoginWindowHostTest, BrowserSignInOpensTheApplicationsOwnRequest) {
    LoginWindowHost host;
    std::vector<std::string> opened;
    host.setUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    host.launchExternalBrowser();
    host.launchExternalBrowser();
    ASSERT_EQ(opened.size(), 2u);
    // The browser's address has no slash between "authz" and the question mark, while the one
    // loaded in the view has it.
    const std::string prefix = identity.urlIdP() + "/oauth2/authz?response_type=code&client_id=" +
                               IdentityServiceStandIn::kClientId + "&state=";
    auto stateOf = [&](const std::string& url) {
        const size_t end = url.find('&', prefix.size());
        return url.substr(prefix.size(), end - prefix.size());
    };
    for (const std::string& url : opened) {
        ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
        EXPECT_GE(stateOf(url).size(), 32u);
        EXPECT_NE(url.find("&redirect_uri=qvapp%3A%2F%2Flocalhost%2Fidentity%2Fv1%2Fveltro"
                           "&scope=openid+profile+email+name+given_name&code_challenge="),
                  std::string::npos)
            << url;
        EXPECT_NE(url.find("&code_challenge_method=S256"), std::string::npos) << url;
    }
    EXPECT_NE(stateOf(opened[0]), stateOf(opened[1]));
    const auto events = app.page().events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "va.user.login.browserWait");
    EXPECT_NE(events[0].second.find("\"browser wait\""), std::string::npos);

    // Only the request in progress may bring a code back: the first one was replaced.
    const std::string redirect = "qvapp://localhost/identity/v1/veltro";
    // Each attempt gets a newly issued code, so the state alone decides between refusal and
    // success.
    auto refused =
        host.authorizeWithCode(identity.issueAuthorizationCode("u1", redirect), stateOf(opened[0]));
    ASSERT_TRUE(ZT::test::WaitForPromise(refused, "the refused code exchange"));
    EXPECT_EQ(refused->error().message, "state mismatch");
    auto tokens =
        host.authorizeWithCode(identity.issueAuthorizationCode("u1", redirect), stateOf(opened[1]));
    ASSERT_TRUE(ZT::test::WaitForPromise(tokens, "the token exchange"));
    EXPECT_TRUE(tokens->resolved());
}

}  // namespace
