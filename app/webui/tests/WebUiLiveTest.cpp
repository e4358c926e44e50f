// The page with the application's own resources: the action, products, login and view-host
// resources that the controller installs talk to a fake service with its event stream, the
// identity service stand-in and a recording deployment manager.
#include <cairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "app/controller/ReadyInstallers.h"
#include "app/services/LoginWindowHost.h"
#include "app/services/SupportPackageUploader.h"
#include "app/webui/tests/WebUiPageFixture.h"
#include "foundation/PlatformLocations.h"
#include "foundation/json/picojson.h"
#include "messaging/client/ClientSettings.h"
#include "sorrel/webkit/SxWKController_SX_2_3.h"
#include "testing/FakeDeploymentManager.h"
#include "testing/FakeEventStream.h"
#include "testing/FakeSignedSession.h"
#include "testing/IdentityServiceStandIn.h"
#include "testing/RecordingDesktopHandler.h"

namespace {

using namespace webui_test;
using ZT::test::FakeEventStream;
using ZT::test::XvfbDisplay;

constexpr char kListPath[] = "/tessel/v1/products/list";
constexpr char kGuiPath[] = "/tessel/v1/products/queryGuiData";
constexpr char kDeployPath[] = "/tessel/v1/products/deploy";
constexpr char kCancelPath[] = "/tessel/v1/products/cancel";
constexpr char kSelfUpdatePath[] = "/tessel/v1/selfupdate";
constexpr int kTaskId = 42;

// The service's list: a suite with a product, a second suite with an installed product and a
// product of no suite.
std::string serviceList(const char* firstInstallState) {
    return std::string(R"({"products":[
      {"identifier":"com.t.suite.a","display_name":"Suite A","version":"1.0","product_type":"0"},
      {"identifier":"com.t.p1","display_name":"Product One","version":"1.2","product_type":"3",
       "suite_identifier":"com.t.suite.a","suite_version":"1.0","install_state":)") +
           firstInstallState + R"(},
      {"identifier":"com.t.suite.b","display_name":"Suite B","version":"2.0","product_type":"0"},
      {"identifier":"com.t.p2","display_name":"Product Two","version":"2.1","product_type":"3",
       "suite_identifier":"com.t.suite.b","suite_version":"2.0","install_state":1},
      {"identifier":"com.t.loose","display_name":"Loose","version":"0.9","product_type":"3",
       "install_state":-1}]})";
}

picojson::value parseValue(const std::string& text) {
    picojson::value value;
    EXPECT_EQ(picojson::parse(value, text), "") << text;
    return value;
}

void collectWebViews(GtkWidget* widget, std::vector<WebKitWebView*>& views) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        views.push_back(WEBKIT_WEB_VIEW(widget));
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr; child = child->next) {
            collectWebViews(GTK_WIDGET(child->data), views);
        }
        g_list_free(children);
    }
}

// What a web view shows, as an image the caller destroys; null when none came.
cairo_surface_t* snapshotOf(WebKitWebView* view) {
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
            auto* out = static_cast<Shot*>(data);
            out->surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
            out->done = true;
        },
        &shot);
    XvfbDisplay::pumpUntil([&] { return shot.done; }, kWaitMilliseconds);
    return shot.surface;
}

// The main window's page with the controller's own resources.
class WebUiLive : public WebUiPage {
  protected:
    WebUiLive() { ZT::ReadyInstallers::clear(); }

    void prepareService(ZT::test::FakeService& fake) override {
        events.reset(new FakeEventStream(fake));
        fake.addReply({kListPath, ZT::eServerRequestPost, 0, serviceList("-1")});
        fake.addReply({kGuiPath, ZT::eServerRequestPost, 0, "{}"});
        fake.addReply({kDeployPath, ZT::eServerRequestPost, 0,
                       R"({"taskRecord":{"taskId":)" + std::to_string(kTaskId) + "}}"});
        fake.addReply({kCancelPath, ZT::eServerRequestPost, 0, R"({"cancelled":true})"});
        for (const ZT::test::CannedReply& reply : extraReplies) {
            fake.addReply(reply);
        }
    }

    // The controller's own resources stay; the actions the page calls must be among them.
    void installResources(SX_2_3::SxApiRoot& root) override {
        std::vector<std::string> paths;
        root.getHandlerPaths(paths);
        for (const char* action : {"appstartup", "install", "cancel", "launchinstaller",
                                   "loadLanguage", "reporterror", "selfupdate"}) {
            EXPECT_NE(std::find(paths.begin(), paths.end(), std::string("sx_api/action/") + action),
                      paths.end())
                << action;
        }
    }

    std::vector<ZT::test::ReceivedRequest> serviceRequests(const std::string& path) {
        std::vector<ZT::test::ReceivedRequest> found;
        for (const auto& request : service->received()) {
            if (request.path == path) {
                found.push_back(request);
            }
        }
        return found;
    }

    bool waitForServiceRequest(const std::string& path, size_t count = 1) {
        return XvfbDisplay::pumpUntil([&] { return serviceRequests(path).size() >= count; },
                                      kWaitMilliseconds);
    }

    // The page has started and drawn with its own fonts: what a click aims at stays in place.
    bool settled() {
        return page->waitFor(
            "document.getElementById('application-manager').getAttribute('aria-busy') === "
            "'false' && document.fonts.status === 'loaded'");
    }

    // The event stream registered by the application's relay, once the page has started; its
    // "connected" event has then been sent, and the page is given a moment to take it.
    int64_t waitForEventStream() {
        int64_t id = 0;
        XvfbDisplay::pumpUntil(
            [&] {
                const auto listeners = events->listeners();
                id = listeners.empty() ? 0 : listeners.front().requestId;
                return id > 0;
            },
            kWaitMilliseconds);
        XvfbDisplay::pumpUntil([] { return false; }, 500);
        return id;
    }

    // Sends a service event and lets the relay hand it on.
    void serviceEvent(const std::string& name, const std::string& content) {
        ASSERT_EQ(events->sendEvent(name, content), 1u) << name;
    }

    // An installer as the service leaves one: a file only its owner may change.
    std::string makeInstaller() {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(ZT::test::TestRoot::path()) / "installers";
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        const fs::path file = folder / "Install Product One.sh";
        std::ofstream(file) << "#!/bin/sh\nexit 0\n";
        ::chmod(file.c_str(), 0755);
        return file.string();
    }

    ZT::test::FakeDeploymentManager deployments;
    std::unique_ptr<FakeEventStream> events;
    // Further replies of the service, given before it starts.
    std::vector<ZT::test::CannedReply> extraReplies;
};

constexpr char kAccountPath[] = "/tessel/v1/useraccount/get";
constexpr char kAccount[] =
    R"({"useracct_machineUSER":"ann","useracct_email":"ann@example.com","useracct_cid":"u1"})";

// Sign-in through the controller's own view host: its login view comes from the identity
// service stand-in that the service's web configuration names.
class WebUiSignIn : public WebUiLive {
  protected:
    void SetUp() override {
        WebUiLive::SetUp();
        identity.startPlain();
        handshakeReply =
            std::string(R"({"tessel.api.version":"2.0","tessel.session":"t-1","webConfig":{)"
                        R"("serviceVariation":"qa","authToken":"","endpointUrl":"",)"
                        R"("qv":{"urlIdP":")") +
            identity.urlIdP() + R"(","urlStore":"","urlProfile":"","o2ClientId":")" +
            ZT::test::IdentityServiceStandIn::kClientId + R"(","o2ClientSec":")" +
            ZT::test::IdentityServiceStandIn::kClientSecret + R"("}}})";
        ZTL::SetSessionPublicKey(sessions.key().publicKeyBase64());
        // Addresses the views hand to the system are recorded, not opened.
        SxWKController_SX_2_3::SetUriOpener([this](const std::string& uri) {
            handedOver.push_back(uri);
            return true;
        });
    }
    void TearDown() override {
        WebUiLive::TearDown();
        SxWKController_SX_2_3::SetUriOpener({});
        identity.stop();
    }

    void prepareService(ZT::test::FakeService& fake) override {
        WebUiLive::prepareService(fake);
        sessions.install(fake);
        fake.addReply({kAccountPath, ZT::eServerRequestPost, 401, "{}"});
    }

    // The second web view of the main window, once it shows a page whose address holds `text`;
    // null when it never did.
    WebKitWebView* waitForLoginView(const std::string& text) {
        WebKitWebView* found = nullptr;
        const bool shown = XvfbDisplay::pumpUntil(
            [&] {
                std::vector<WebKitWebView*> views;
                collectWebViews(gtk_widget_get_toplevel(mainView()), views);
                found = views.size() == 2 ? views[1] : nullptr;
                const char* uri = found != nullptr ? webkit_web_view_get_uri(found) : nullptr;
                return uri != nullptr && !webkit_web_view_is_loading(found) &&
                       std::string(uri).find(text) != std::string::npos;
            },
            kWaitMilliseconds);
        return shown ? found : nullptr;
    }
    // The login view once it shows the provider's sign-in form, where the provider's authorize
    // page sends a browser that has not signed in.
    WebKitWebView* waitForSignInForm() { return waitForLoginView(identity.authenticatePagePath()); }

    // Starts the application and presses the page's sign-in once the event stream is up: the
    // login view showing the sign-in form, or null with the failing step recorded.
    WebKitWebView* openSignInForm() {
        start();
        if (HasFatalFailure()) {
            return nullptr;
        }
        if (!settled() || !page->waitFor("document.getElementById('sign-in') !== null")) {
            ADD_FAILURE() << "the page shows no sign-in: " << page->error();
            return nullptr;
        }
        if (waitForEventStream() <= 0) {
            ADD_FAILURE() << "the application registered no event stream";
            return nullptr;
        }
        if (!page->click("#sign-in")) {
            ADD_FAILURE() << page->error();
            return nullptr;
        }
        WebKitWebView* login = waitForSignInForm();
        if (login == nullptr) {
            ADD_FAILURE() << "no login view with the sign-in form";
        }
        return login;
    }

    GtkWidget* mainView() {
        auto* window = dynamic_cast<ZT::BridgeMainWindow*>(controller->getMainWindow());
        return GTK_WIDGET(
            findWebView(window->view().getViewAdapter()->getDirectRenderNativePart()));
    }

    // The login view's rectangle in the page's coordinates, as [x, y, w, h].
    std::string rectInPage(GtkWidget* login) {
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(login, mainView(), 0, 0, &x, &y);
        GtkAllocation allocation;
        gtk_widget_get_allocation(login, &allocation);
        return "[" + std::to_string(x) + "," + std::to_string(y) + "," +
               std::to_string(allocation.width) + "," + std::to_string(allocation.height) + "]";
    }

    // The window as the user sees it: the page with the login view drawn over it where it lies.
    void windowScreenshot(const std::string& name, GtkWidget* login) {
        XvfbDisplay::pumpUntil([] { return false; }, 300);
        cairo_surface_t* page = snapshotOf(WEBKIT_WEB_VIEW(mainView()));
        ASSERT_NE(page, nullptr);
        // The snapshots are the engine's: drawn into a surface of our own.
        cairo_surface_t* window =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(page),
                                       cairo_image_surface_get_height(page));
        cairo_t* cr = cairo_create(window);
        cairo_set_source_surface(cr, page, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(page);
        if (cairo_surface_t* over = snapshotOf(WEBKIT_WEB_VIEW(login))) {
            int x = 0;
            int y = 0;
            gtk_widget_translate_coordinates(login, mainView(), 0, 0, &x, &y);
            GtkAllocation shown;
            gtk_widget_get_allocation(login, &shown);
            // The view shows only what lies inside its allocation.
            cairo_rectangle(cr, x, y, shown.width, shown.height);
            cairo_clip(cr);
            cairo_set_source_surface(cr, over, x, y);
            cairo_paint(cr);
            cairo_surface_destroy(over);
        }
        cairo_destroy(cr);
        std::filesystem::create_directories(TARNBY_SCREENSHOT_DIR);
        const std::string path = std::string(TARNBY_SCREENSHOT_DIR) + "/" + name;
        EXPECT_EQ(cairo_surface_write_to_png(window, path.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(window);
    }

    ZT::test::IdentityServiceStandIn identity;
    ZT::test::FakeSignedSession sessions;
    std::vector<std::string> handedOver;
};

TEST_F(WebUiSignIn, TheLoginHostCoversThePanelUntilTheAccountSignsIn) {
    WebKitWebView* login = openSignInForm();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(identity.authorizePageHits(), 1u);
    const std::string panel = page->evaluate(
        "(function () { var r = document.getElementById('signin-panel').getBoundingClientRect();"
        " return [Math.round(r.left), Math.round(r.top), Math.round(r.width),"
        " Math.round(r.height)]; })()");
    EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return rectInPage(GTK_WIDGET(login)) == panel; },
                                       kWaitMilliseconds))
        << rectInPage(GTK_WIDGET(login)) << " != " << panel;
    EXPECT_TRUE(gtk_widget_is_visible(GTK_WIDGET(login)));
    windowScreenshot("webui-signin.png", GTK_WIDGET(login));

    // Cancel, below the view, hides it; signing in again shows the same view over the panel.
    ASSERT_TRUE(page->click("#signin-cancel")) << page->error();
    EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return !gtk_widget_is_visible(GTK_WIDGET(login)); },
                                       kWaitMilliseconds));
    ASSERT_TRUE(page->click("#sign-in")) << page->error();
    EXPECT_TRUE(XvfbDisplay::pumpUntil(
        [&] {
            return gtk_widget_is_visible(GTK_WIDGET(login)) &&
                   rectInPage(GTK_WIDGET(login)) == panel;
        },
        kWaitMilliseconds))
        << rectInPage(GTK_WIDGET(login)) << " != " << panel;

    // The service tells of the signed-in account: the host goes, the address shows.
    service->addReply({kAccountPath, ZT::eServerRequestPost, 0, kAccount});
    serviceEvent("tessel.accounts.login", R"({"machineUser":"ann"})");
    EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return !gtk_widget_is_visible(GTK_WIDGET(login)); },
                                       kWaitMilliseconds));
    EXPECT_TRUE(
        page->waitFor("document.getElementById('account-name') !== null && "
                      "document.getElementById('account-name').textContent === "
                      "'ann@example.com'"))
        << page->error();
    EXPECT_EQ(page->evaluate("document.getElementById('signin-panel').hidden"), "true");
    EXPECT_EQ(headerButtonsOutside(), "[]");
    screenshot("webui-account.png");
}

// The sign-in handed to the system browser: the login view shows the bundle's waiting page, whose
// one link goes to the application's URL handling, which brings the provider's page back.
TEST_F(WebUiSignIn, TheBrowserHandOffShowsTheWaitingPageWhoseLinkBringsTheSignInBack) {
    // The desktop has a handler for the redirect the browser ends with.
    const ZT::test::RecordingDesktopHandler browser(
        std::string(ZT::test::RecordingDesktopHandler::kTypes) + "x-scheme-handler/qvapp;");
    WebKitWebView* login = openSignInForm();
    ASSERT_NE(login, nullptr);

    // The person's yes to a browser sign-in: the request is the application's own.
    controller->startBrowserSignIn();
    const std::vector<std::string> opened = browser.waitForOpened(1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind(identity.urlIdP() + "/oauth2/authz?response_type=code", 0), 0u)
        << opened[0];
    ASSERT_EQ(waitForLoginView(ZT::LoginWindowHost::kWaitingPage), login);
    EXPECT_TRUE(
        page->waitFor("document.querySelector('.notice-line') !== null && "
                      "document.querySelector('.notice-line').textContent === "
                      "'Continue signing in in your web browser.'"))
        << page->error();
    ZT::test::WebPageDriver view(login);
    EXPECT_TRUE(view.waitFor("document.getElementById('abort-login') !== null"));
    EXPECT_EQ(view.run("return document.getElementById('abort-login').href;"),
              R"("qvapp://localhost/abortlogin")");
    windowScreenshot("webui-signin-waiting.png", GTK_WIDGET(login));

    // The link is handed over, never loaded into the view.
    EXPECT_EQ(view.run("document.getElementById('abort-login').click(); return true;"), "true");
    EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return !handedOver.empty(); }, kWaitMilliseconds));
    ASSERT_EQ(handedOver, std::vector<std::string>{"qvapp://localhost/abortlogin"});
    EXPECT_NE(std::string(webkit_web_view_get_uri(login)).find(ZT::LoginWindowHost::kWaitingPage),
              std::string::npos);
    controller->handleLaunchUrls(handedOver);
    EXPECT_EQ(waitForSignInForm(), login);
    EXPECT_EQ(identity.authorizePageHits(), 2u);
}

// Without a handler of the redirect's scheme the browser cannot bring the sign-in back: the page
// says how to finish it.
TEST_F(WebUiSignIn, ABrowserSignInThatCannotComeBackSaysHowToFinishIt) {
    const ZT::test::RecordingDesktopHandler browser;
    WebKitWebView* login = openSignInForm();
    ASSERT_NE(login, nullptr);

    controller->startBrowserSignIn();
    ASSERT_EQ(browser.waitForOpened(1).size(), 1u);
    const std::string notice =
        "(document.querySelector('.notice-line') || {}).textContent || ''";
    ASSERT_TRUE(page->waitFor(notice + " !== ''")) << page->error();
    const std::string shown = page->evaluate(notice);
    EXPECT_NE(shown.find("veltro-app"), std::string::npos) << shown;
    EXPECT_NE(shown.find("qvapp:"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Continue signing in in your web browser."), std::string::npos) << shown;
    // The login view over the page leaves the message to be read.
    const int noticeBottom = std::stoi(page->evaluate(
        "Math.ceil(document.querySelector('.notice').getBoundingClientRect().bottom)"));
    EXPECT_TRUE(XvfbDisplay::pumpUntil(
        [&] {
            const std::string rect = rectInPage(GTK_WIDGET(login));  // [x,y,w,h]
            const size_t comma = rect.find(',');
            return std::stoi(rect.substr(comma + 1)) >= noticeBottom;
        },
        kWaitMilliseconds))
        << rectInPage(GTK_WIDGET(login)) << " over a notice ending at " << noticeBottom;
    windowScreenshot("webui-signin-no-handler.png", GTK_WIDGET(login));
}

TEST_F(WebUiLive, ADeployFromThePageReachesTheServiceAndItsInstallerTheDeploymentManager) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(settled()) << page->error();
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.card').length === 3")) << page->error();
    EXPECT_EQ(page->evaluate("Array.from(document.querySelectorAll('.suite-name'))"
                             ".map(function (e) { return e.textContent; })"),
              R"(["Suite A","Suite B","Other products"])");
    const int64_t streamId = waitForEventStream();
    ASSERT_GT(streamId, 0);

    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"install\"]"))
        << page->error();
    ASSERT_TRUE(waitForServiceRequest(kDeployPath));
    const picojson::value deploy = parseValue(serviceRequests(kDeployPath)[0].content);
    EXPECT_EQ(deploy.get("package_identifier").to_str(), "com.t.p1");
    EXPECT_EQ(deploy.get("eventStreamRequestId").get<double>(), static_cast<double>(streamId));
    // The card shows the install at the press; the task's id once the service numbered it.
    ASSERT_TRUE(
        page->waitFor("(document.querySelector('.progress-label') || {dataset: {}})"
                      ".dataset.taskId === '42'"))
        << page->error();
    EXPECT_EQ(page->evaluate("document.querySelector('.progress-label').dataset.taskId"),
              "\"" + std::to_string(kTaskId) + "\"");

    serviceEvent("tessel.activity.progress",
                 R"({"task":{"taskId":42,"percentComplete":0.4,"currentStage":"download"},)"
                 R"("activity":[]})");
    EXPECT_TRUE(page->waitFor("document.querySelector('.progress-label').textContent === '40 %'"))
        << page->error();

    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"cancel\"]"))
        << page->error();
    ASSERT_TRUE(waitForServiceRequest(kCancelPath));
    EXPECT_EQ(parseValue(serviceRequests(kCancelPath)[0].content).get("taskIds").serialize(),
              "[42]");

    // The installer the service announces for the task is started by the deployment manager.
    const std::string installer = makeInstaller();
    serviceEvent("tessel.deploy.installer.ready",
                 R"({"identifier":"com.t.p1","pathToInstaller":")" + installer +
                     R"(","task":{"taskId":42}})");
    EXPECT_TRUE(
        XvfbDisplay::pumpUntil([&] { return !deployments.installs().empty(); }, kWaitMilliseconds));
    ASSERT_EQ(deployments.installs().size(), 1u);
    EXPECT_EQ(deployments.installs()[0].first, "com.t.p1");
    EXPECT_EQ(deployments.installs()[0].second, installer);
    EXPECT_EQ(page->evaluate("document.querySelector('.notice-line') === null"), "true");

    // Completion reloads the list from the service.
    service->addReply({kListPath, ZT::eServerRequestPost, 0, serviceList("1")});
    serviceEvent("tessel.activity.completed", R"({"task":{"taskId":42},"activity":[]})");
    EXPECT_TRUE(
        page->waitFor("document.querySelector('[data-identifier=\"com.t.p1\"] "
                      ".card-state').textContent === 'Installed'"))
        << page->error();
    EXPECT_EQ(page->evaluate("sx_api.closeHandler.handler()"), "true");
}

// An installer path that the service never announced is refused before the deployment manager
// sees it, and the page says so.
TEST_F(WebUiLive, AnInstallerTheServiceDidNotAnnounceIsNotStarted) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(settled()) << page->error();
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.card').length === 3")) << page->error();
    ASSERT_GT(waitForEventStream(), 0);
    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"install\"]"))
        << page->error();
    // The card shows the install at the press; the task's id once the service numbered it.
    ASSERT_TRUE(
        page->waitFor("(document.querySelector('.progress-label') || {dataset: {}})"
                      ".dataset.taskId === '42'"))
        << page->error();
    // The page is told of a path that the service's event stream never carried.
    const std::string installer = makeInstaller();
    post("tessel.deploy.installer.ready", R"({"identifier":"com.t.p1","pathToInstaller":")" +
                                              installer + R"(","task":{"taskId":42}})");
    EXPECT_TRUE(
        page->waitFor("document.querySelector('.notice-line') !== null && "
                      "document.querySelector('.notice-line').textContent === "
                      "'Tarnby Service refused the request.'"))
        << page->error() << page->evaluate("document.querySelector('.notice-line').textContent");
    EXPECT_TRUE(deployments.installs().empty());
}

// The page takes the second language as it stands: texts, the open dialog and the locale
// follow, and the document is not loaded again.
TEST_F(WebUiLive, TheLanguageChangesWithoutAReload) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(settled()) << page->error();
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.card').length === 3")) << page->error();
    std::string json;
    ASSERT_TRUE(page->run("window.sameDocument = true; true", json)) << page->error();
    ASSERT_TRUE(page->click("button[data-view=\"preferences\"]")) << page->error();
    ASSERT_TRUE(page->waitFor("document.querySelector('.pref-language') !== null"))
        << page->error();
    EXPECT_TRUE(
        page->waitFor("document.querySelector('.pref-language').dataset.chosen === 'en_US'"))
        << page->evaluate("document.querySelector('.pref-language').dataset.chosen");
    ASSERT_TRUE(page->run(
        "document.querySelector('.pref-language button[data-value=\"de_DE\"]').click(); true",
        json))
        << page->error();
    EXPECT_TRUE(page->waitFor(
        "document.querySelector('button[data-filter=\"all\"]').textContent === 'Alle'"))
        << page->error();
    EXPECT_EQ(page->evaluate("Array.from(document.querySelectorAll('.suite-name')).pop()"
                             ".textContent"),
              "\"Weitere Produkte\"");
    EXPECT_TRUE(
        page->waitFor("document.querySelector('.dialog h2').textContent === "
                      "'Einstellungen' && "
                      "document.querySelector('.pref-language').dataset.chosen === 'de_DE'"))
        << page->error();
    EXPECT_EQ(page->evaluate("window.sameDocument === true"), "true");
    screenshot("webui-locale-live.png");
}

TEST_F(WebUiLive, AProblemReportIsSavedAndItsFileNamed) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(settled()) << page->error();
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.card').length === 3")) << page->error();
    ASSERT_TRUE(page->click("button[data-view=\"reportProblem\"]")) << page->error();
    ASSERT_TRUE(page->waitFor("document.getElementById('report-send') !== null")) << page->error();
    std::string json;
    ASSERT_TRUE(
        page->run("document.querySelector('.report-message').value = 'It <b>hangs</b>';"
                  "document.querySelector('.report-email').value = 'ann@example.com';"
                  "true",
                  json))
        << page->error();
    ASSERT_TRUE(page->click("#report-send")) << page->error();
    ASSERT_TRUE(page->waitFor("document.querySelector('.notice-line') !== null", 60000))
        << page->error();
    const std::string notice = page->evaluate("document.querySelector('.notice-line').textContent");
    const std::string prefix = "\"The report was saved on your desktop as ";
    // A success that says what to do next, not an error.
    const std::string nextStep = ". To send it, attach that file to a message to Tarnby support.\"";
    ASSERT_EQ(notice.rfind(prefix, 0), 0u) << notice;
    ASSERT_GT(notice.size(), prefix.size() + nextStep.size()) << notice;
    ASSERT_EQ(notice.substr(notice.size() - nextStep.size()), nextStep) << notice;
    EXPECT_EQ(page->evaluate("document.querySelector('.notice-line').classList.contains("
                             "'notice-success')"),
              "true");
    // Green, not the failures' red.
    EXPECT_EQ(page->evaluate("getComputedStyle(document.querySelector('.notice-line')).color"),
              "\"rgb(30, 110, 50)\"");
    screenshot("webui-report-saved-with-next-step.png");
    const std::string zip =
        notice.substr(prefix.size(), notice.size() - prefix.size() - nextStep.size());
    EXPECT_EQ(zip.rfind(ZT::SupportPackageUploader::kZipPrefix, 0), 0u) << zip;
    std::string desktop;
    ASSERT_TRUE(ZT::PlatformLocations::getUserDesktopDir(desktop));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(desktop) / zip))
        << zip << " is not on the desktop " << desktop;
    EXPECT_EQ(page->evaluate("document.getElementById('report-send') === null"), "true");
    // The service has no application update prepared: none is offered.
    EXPECT_EQ(page->evaluate("document.querySelector('[data-view=\"appUpdate\"]') === null"),
              "true");
}

TEST_F(WebUiLive, APreparedApplicationUpdateIsFinishedFromThePage) {
    extraReplies = {
        {kSelfUpdatePath, ZT::eServerRequestGet, 0,
         R"({"updatePrepared":true,"info":{"installer":"/var/opt/self-update/Install.sh"}})"},
        {kSelfUpdatePath, ZT::eServerRequestPost, 0, R"({"accepted":true})"}};
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(settled()) << page->error();
    ASSERT_TRUE(page->waitFor("document.querySelector('[data-view=\"appUpdate\"]') !== null"))
        << page->error();
    screenshot("webui-app-update.png");
    ASSERT_TRUE(page->click("[data-view=\"appUpdate\"]")) << page->error();
    ASSERT_TRUE(waitForServiceRequest(kSelfUpdatePath, 3));
    std::vector<int> actions;
    for (const auto& request : serviceRequests(kSelfUpdatePath)) {
        actions.push_back(request.action);
    }
    // The start-up's question, the finish's question, then its acceptance.
    EXPECT_EQ(actions, (std::vector<int>{ZT::eServerRequestGet, ZT::eServerRequestGet,
                                         ZT::eServerRequestPost}));
    EXPECT_TRUE(
        page->waitFor("document.querySelector('.notice-line') !== null && "
                      "document.querySelector('.notice-line').textContent === "
                      "'The update is installed when Veltro App closes.'"))
        << page->error();
}

}  // namespace
