#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/controller/TarnbyAppNotifier.h"
#include "app/shell/AppController.h"
#include "app/shell/BridgeMainWindow.h"
#include "foundation/AppPreferences.h"
#include "foundation/AppStrings.h"
#include "foundation/FeatureFlags.h"
#include "foundation/JobManager.h"
#include "foundation/Preferences.h"
#include "foundation/QVALocalization.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "platform/desktop/DesktopSession.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/view/SxView.h"
#include "sorrel/view/SxViewAdapter.h"
#include "testing/AppHarness.h"
#include "testing/FakeService.h"
#include "testing/PageDriver.h"
#include "testing/TestRoot.h"
#include "testing/WebPageDriver.h"
#include "testing/XvfbDisplay.h"

// The program's main window with the page of the bundle, in process on a virtual display: the
// fixture of the page's tests.
namespace webui_test {

using ZT::AppController;
using ZT::test::PageDriver;

constexpr int kWaitMilliseconds = ZT::test::PageDriver::kDefaultTimeoutMilliseconds;

// Two suites with a product each, then a product of no listed suite whose name holds markup.
inline constexpr char kProducts[] = R"({"products": [
  {"identifier": "com.t.suite.a", "display_name": "Suite A", "version": "1.0", "product_type": 0},
  {"identifier": "com.t.p1", "display_name": "Product One", "version": "1.2",
   "product_type": 1, "suite_identifier": "com.t.suite.a", "install_state": "-1"},
  {"identifier": "com.t.suite.b", "display_name": "Suite B", "version": "2.0", "product_type": 0},
  {"identifier": "com.t.p2", "display_name": "Product Two", "version": "2.1",
   "product_type": 1, "suite_identifier": "com.t.suite.b", "install_state": "1",
   "update_available_flag": "true", "update_mf_version": "2.2"},
  {},
  {"identifier": "com.t.loose", "display_name": "<b>Loose</b><img src=x>", "version": "0.9",
   "product_type": 2, "install_state": "-1"}
]})";

// The paths the page calls, answered from the test: the products, the actions, the account and
// the running applications. Requests are recorded; replies can be changed between steps.
class PageBackend {
  public:
    struct Reply {
        int16_t status = 0;
        std::string body = "{}";
    };

    void install(SX_2_3::SxApiRoot& root) {
        root.addHandler(part("products", &PageBackend::onProducts, "GET"));
        root.addHandler(part(
            "runningapplications",
            [this](const RefPtr<ZT::ServerRequest>& r) {
                const Reply running = reply("runningapplications");
                return answer(r, running.body == "{}" ? Reply{0, "[]"} : running);
            },
            "GET"));
        root.addHandler(part(
            "viewhost",
            [this](const RefPtr<ZT::ServerRequest>& r) {
                record("viewhost POST", r->getContent());
                return answer(r, {0, ""});
            },
            "POST",
            [this](const RefPtr<ZT::ServerRequest>& r) {
                record("viewhost UPDATE", r->getContent());
                return answer(r, {0, ""});
            }));
        RefPtr<Node> auth(new Node("auth"));
        auth->addHandler(part(
            "session",
            [this](const RefPtr<ZT::ServerRequest>& r) {
                // The answer is fixed before the request shows, so a test that sees it may
                // change the next one.
                const Reply value = reply("auth/session");
                record("auth/session", "");
                return answer(r, value);
            },
            "GET"));
        root.addHandler(auth);
        RefPtr<Node> action(new Node("action"));
        for (const char* name :
             {"appstartup", "install", "update", "uninstall", "cancel", "launchinstaller",
              "restartservice", "selfupdate", "checkforupdates", "updatefrequency",
              "refreshLoginPage", "signInWithBrowser", "loadLanguage", "openurl",
              "productPackages"}) {
            const std::string path = std::string("action/") + name;
            action->addHandler(part(
                name,
                [this, path](const RefPtr<ZT::ServerRequest>& r) {
                    record(path, r->getContent());
                    if (keepHeld(path, r)) {
                        return int16_t{0};
                    }
                    return answer(r, reply(path));
                },
                "POST"));
        }
        root.addHandler(action);
    }

    // Requests to the action path stay unanswered until releaseHeld answers them.
    void hold(const std::string& path) {
        std::lock_guard<std::mutex> lock(_mutex);
        _holding.insert(path);
    }
    void releaseHeld(const std::string& path) {
        std::vector<RefPtr<ZT::ServerRequest>> held;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _holding.erase(path);
            held.swap(_held[path]);
        }
        for (const RefPtr<ZT::ServerRequest>& request : held) {
            answer(request, reply(path));
        }
    }

    void setReply(const std::string& path, Reply value) {
        std::lock_guard<std::mutex> lock(_mutex);
        _replies[path] = std::move(value);
    }

    // The bodies posted to a path, in order.
    std::vector<std::string> bodies(const std::string& path) {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> found;
        for (const auto& entry : _requests) {
            if (entry.first == path) {
                found.push_back(entry.second);
            }
        }
        return found;
    }

    bool waitForRequest(const std::string& path, size_t count = 1) {
        return ZT::test::XvfbDisplay::pumpUntil([&] { return bodies(path).size() >= count; },
                                                kWaitMilliseconds);
    }

  private:
    class Node : public ZT::ServerResourceHandlerBase {
      public:
        explicit Node(std::string name) : _name(std::move(name)) {}
        const char* getResourceName() const override { return _name.c_str(); }

      private:
        std::string _name;
    };

    using Handler = ZT::BasicServerHandlerPart::Handler;

    static RefPtr<ZT::ServerResourceHandlerBase> part(const std::string& name, Handler handler,
                                                      const std::string& method,
                                                      Handler update = Handler()) {
        RefPtr<ZT::BasicServerHandlerPart> node(new ZT::BasicServerHandlerPart(name));
        if (method == "GET") {
            node->setGetHandler(std::move(handler));
        } else {
            node->setPostHandler(std::move(handler));
        }
        if (update) {
            node->setUpdateHandler(std::move(update));
        }
        return node;
    }
    RefPtr<ZT::ServerResourceHandlerBase> part(
        const std::string& name, int16_t (PageBackend::*member)(const RefPtr<ZT::ServerRequest>&),
        const std::string& method) {
        return part(
            name, [this, member](const RefPtr<ZT::ServerRequest>& r) { return (this->*member)(r); },
            method);
    }

    int16_t onProducts(const RefPtr<ZT::ServerRequest>& request) {
        record("products", "");
        return answer(request, reply("products"));
    }

    static int16_t answer(const RefPtr<ZT::ServerRequest>& request, const Reply& value) {
        if (value.status != 0) {
            // A refusal with a body says why, as the application's actions do.
            if (value.body != "{}" && !value.body.empty()) {
                request->getMessageWriter()->setMimeType("application/json");
                request->respond(value.body);
            }
            return value.status;
        }
        request->getMessageWriter()->setMimeType("application/json");
        request->respond(value.body);
        return 0;
    }

    Reply reply(const std::string& path) {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _replies.find(path);
        return found != _replies.end() ? found->second : Reply();
    }

    bool keepHeld(const std::string& path, const RefPtr<ZT::ServerRequest>& request) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_holding.count(path) == 0) {
            return false;
        }
        _held[path].push_back(request);
        return true;
    }

    void record(const std::string& path, const std::string& body) {
        std::lock_guard<std::mutex> lock(_mutex);
        _requests.emplace_back(path, body);
    }

    std::mutex _mutex;
    std::map<std::string, Reply> _replies;
    std::vector<std::pair<std::string, std::string>> _requests;
    std::set<std::string> _holding;
    std::map<std::string, std::vector<RefPtr<ZT::ServerRequest>>> _held;
};

// The web view itself, or the first one inside a container.
inline WebKitWebView* findWebView(GtkWidget* widget) {
    if (widget == nullptr) {
        return nullptr;
    }
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        return WEBKIT_WEB_VIEW(widget);
    }
    WebKitWebView* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
            found = findWebView(GTK_WIDGET(child->data));
        }
        g_list_free(children);
    }
    return found;
}

// The controller with the program's main window in process on a virtual display, the page of the
// bundle in it and the backend above in place of the application's resources.
class WebUiPage : public ::testing::Test {
  protected:
    void SetUp() override { ZT::test::WriteLeakSuppressions(TARNBY_LSAN_SUPPRESSIONS); }

    // The service's fixtures before it starts; the canned replies are the handshake's only.
    virtual void prepareService(ZT::test::FakeService&) {}
    // The paths the page calls: the recording backend in place of the application's resources.
    virtual void installResources(SX_2_3::SxApiRoot& root) { backend.install(root); }

    void start(const std::string& language = "en_US") {
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(ZT::DesktopSession::open());
        namespace fs = std::filesystem;
        const fs::path translations =
            fs::path(ZT::test::TestRoot::path()) / "var/lib/Veltro/Dir Izedora/translations";
        fs::create_directories(translations);
        for (const char* file : {"qva_en_US.json", "qva_de_DE.json"}) {
            fs::copy_file(fs::path(TARNBY_APP_TRANSLATIONS) / file, translations / file);
        }
        service.reset(new ZT::test::FakeService(
            {{"/tessel/v1/handshake", ZT::eServerRequestPost, 0, handshakeReply}}));
        prepareService(*service);
        ASSERT_TRUE(service->start());

        RefPtr<ZT::AppStrings> strings(new ZT::AppStrings(
            AppController::getBrand(), AppController::getAppName(),
            AppController::getInstallFolderName(), AppController::getDevProjName(),
            AppController::getSubDevProjName()));
        controller.reset(new AppController(
            RefPtr<ZT::AppPreferences>(new ZT::AppPreferences(strings, false)),
            RefPtr<ZT::QVALocalization>(new ZT::QVALocalization(strings, language)),
            ZT::BridgeMainWindow::Factory(nullptr)));
        controller->start();
        auto* window = dynamic_cast<ZT::BridgeMainWindow*>(controller->getMainWindow());
        ASSERT_NE(window, nullptr);
        // The page's first requests wait for the main loop, which runs only from here on.
        installResources(window->apiRoot());
        if (flags) {
            window->apiRoot().installFeatureFlags(flags);
        }
        GtkWidget* view = window->view().getViewAdapter()->getDirectRenderNativePart();
        page.reset(new PageDriver(view));
        if (WebKitWebView* webView = findWebView(view)) {
            snapshots.reset(new ZT::test::WebPageDriver(webView));
        }
    }

    // Before start: what the application's client preferences hold when it starts.
    static void storeClientPrefs(const std::function<void(ZT::Preferences&)>& change) {
        RefPtr<ZT::AppStrings> strings(new ZT::AppStrings(
            AppController::getBrand(), AppController::getAppName(),
            AppController::getInstallFolderName(), AppController::getDevProjName(),
            AppController::getSubDevProjName()));
        ZT::AppPreferences stored(strings, false);
        change(*stored.getClientPrefs());
    }

    // Starts the page signed out and presses its sign-in: succeeds once the page has asked for
    // the login view.
    ::testing::AssertionResult openSignIn() {
        backend.setReply("products", {0, kProducts});
        backend.setReply("auth/session", {401, ""});
        start();
        if (HasFatalFailure()) {
            return ::testing::AssertionFailure() << "the application did not start";
        }
        if (!page->waitFor("document.getElementById('sign-in') !== null") ||
            !page->click("#sign-in")) {
            return ::testing::AssertionFailure() << "no sign-in to press: " << page->error();
        }
        if (!backend.waitForRequest("viewhost POST")) {
            return ::testing::AssertionFailure() << "the page never asked for the login view";
        }
        return ::testing::AssertionSuccess();
    }

    void TearDown() override {
        snapshots.reset();
        page.reset();
        controller.reset();
        ZT::JobManager::getInstance().shutDown();
        ZT::JobManager::destroyInstance();
    }

    // An event as the application's relay hands it to the page.
    void post(const std::string& name, const std::string& body) {
        json::Object object;
        json::Reader::Read(object, body);
        ASSERT_EQ(controller->getNotifier()->post(name, SerializableJsonObject(object)), 0);
    }

    void screenshot(const std::string& name) {
        std::filesystem::create_directories(TARNBY_SCREENSHOT_DIR);
        // Let the last change paint before the window is read.
        ZT::test::XvfbDisplay::pumpUntil([] { return false; }, 300);
        // What the web view shows; the window as read from the display when that is unavailable.
        const std::string path = std::string(TARNBY_SCREENSHOT_DIR) + "/" + name;
        ASSERT_TRUE(snapshots) << "no web view in the main window";
        if (!snapshots->screenshot(path)) {
            EXPECT_TRUE(page->saveWindowPng(path)) << page->error();
        }
    }

    // Every button of the header lies inside the window, where a click can reach it.
    std::string headerButtonsOutside() {
        return page->evaluate(
            "Array.from(document.querySelectorAll('.app-header button')).filter(function (b) {"
            " return b.getBoundingClientRect().right > window.innerWidth; })"
            ".map(function (b) { return b.textContent; })");
    }

    static rapidjson::Document parse(const std::string& text) {
        rapidjson::Document document;
        document.Parse(text.c_str());
        EXPECT_FALSE(document.HasParseError()) << text;
        return document;
    }

    ZT::test::XvfbDisplay display;
    std::string handshakeReply = ZT::test::AppHarness::HandshakeReply("qa");
    std::unique_ptr<ZT::test::FakeService> service;
    std::unique_ptr<AppController> controller;
    PageBackend backend;
    RefPtr<ZT::FeatureFlags> flags;
    std::unique_ptr<PageDriver> page;
    std::unique_ptr<ZT::test::WebPageDriver> snapshots;
};

}  // namespace webui_test
