#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/services/OAuth2ClientWindow.h"
#include "app/shell/AppController.h"
#include "app/shell/BridgeMainWindow.h"
#include "foundation/AppPreferences.h"
#include "foundation/AppStrings.h"
#include "foundation/JobManager.h"
#include "foundation/QVALocalization.h"
#include "foundation/json/picojson.h"
#include "platform/desktop/DesktopSession.h"
#include "sorrel/view/SxViewAdapter.h"
#include "sorrel/window/SxWindow.h"
#include "testing/AppHarness.h"
#include "testing/FakeService.h"
#include "testing/PageDriver.h"
#include "testing/XvfbDisplay.h"

using ZT::AppController;
using ZT::test::PageDriver;
using ZT::test::XvfbDisplay;

// The display fixture's leak suppressions reach the leak check through a file (see
// CMakeLists.txt: this program exports no symbols of its archives).
extern "C" const char* __lsan_default_options() {
    return "suppressions=" TARNBY_LSAN_SUPPRESSIONS;
}

namespace {

constexpr const char* kDeployPath = "/tessel/v1/products/deploy";
constexpr const char* kListenerPath = "/tessel/v1/eventstream/listener";
constexpr int kWaitMilliseconds = 20000;

// The controller with the program's own main window on a virtual display, against a fake
// service that answers the handshake and deploys: requests travel through the real web view and
// bridge to the action resource the controller mounts.
class ActionBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        ZT::test::WriteLeakSuppressions(TARNBY_LSAN_SUPPRESSIONS);
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(ZT::DesktopSession::open());
        service.reset(new ZT::test::FakeService(
            {{"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
              ZT::test::AppHarness::HandshakeReply("qa")},
             {kDeployPath, ZT::eServerRequestPost, 0, R"({"taskRecord":{"taskId":42}})"}}));
        ASSERT_TRUE(service->start());
        RefPtr<ZT::AppStrings> strings(new ZT::AppStrings(
            AppController::getBrand(), AppController::getAppName(),
            AppController::getInstallFolderName(), AppController::getDevProjName(),
            AppController::getSubDevProjName()));
        controller.reset(new AppController(
            RefPtr<ZT::AppPreferences>(new ZT::AppPreferences(strings, false)),
            RefPtr<ZT::QVALocalization>(new ZT::QVALocalization(strings, "en_US")),
            ZT::BridgeMainWindow::Factory(nullptr)));
        controller->start();
        auto* window = dynamic_cast<ZT::BridgeMainWindow*>(controller->getMainWindow());
        ASSERT_NE(window, nullptr);
        page.reset(new PageDriver(window->view().getViewAdapter()->getDirectRenderNativePart()));
        ASSERT_TRUE(page->waitFor("typeof sx_api !== 'undefined' && !!sx_api.router"))
            << page->error();
        // The page's start-up has reached the tessel strand once the event stream was asked for.
        ASSERT_TRUE(XvfbDisplay::pumpUntil([this] { return served(kListenerPath) > 0; },
                                           kWaitMilliseconds));
    }

    void TearDown() override {
        page.reset();
        controller.reset();
        ZT::JobManager::getInstance().shutDown();
        ZT::JobManager::destroyInstance();
    }

    size_t served(const std::string& path) {
        size_t count = 0;
        for (const auto& request : service->received()) {
            count += request.path == path ? 1 : 0;
        }
        return count;
    }

    // Posts the action from the page's script; the answer as the page saw it:
    // {"data": ...} or {"errorCode": n}.
    picojson::value postFromPage(const std::string& action, const std::string& dataJs) {
        std::string ignored;
        const std::string script =
            "window.__answer = undefined; sx_api.router.makeRequest({path: '/sx_api/action/" +
            action + "', method: 'POST', data: " + dataJs +
            ", success: function (d) { window.__answer = {data: d}; },"
            " failure: function (c) { window.__answer = {errorCode: c}; }}); true";
        EXPECT_TRUE(page->run(script, ignored)) << page->error();
        EXPECT_TRUE(page->waitFor("window.__answer !== undefined", kWaitMilliseconds))
            << page->error();
        picojson::value answer;
        picojson::parse(answer, page->evaluate("window.__answer"));
        return answer;
    }

    XvfbDisplay display;
    std::unique_ptr<ZT::test::FakeService> service;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<PageDriver> page;
};

TEST_F(ActionBridge, AnInstallPostedByThePageReachesTheServiceAndTheAnswerThePage) {
    const picojson::value answer =
        postFromPage("install", "{item: {identifier: 'net.veltro.halcyon', version: '2.1'}}");
    ASSERT_TRUE(answer.contains("data")) << answer.serialize();
    EXPECT_EQ(answer.get("data").get("taskId").serialize(), "42") << answer.serialize();

    std::vector<ZT::test::ReceivedRequest> deploys;
    for (const auto& request : service->received()) {
        if (request.path == kDeployPath) {
            deploys.push_back(request);
        }
    }
    ASSERT_EQ(deploys.size(), 1u);
    picojson::value sent;
    ASSERT_EQ(picojson::parse(sent, deploys[0].content), "");
    EXPECT_EQ(sent.get("package_identifier").to_str(), "net.veltro.halcyon");

    // A body that is no object is refused before the service hears of it.
    const picojson::value refused = postFromPage("install", "'text'");
    EXPECT_EQ(refused.get("errorCode").serialize(), "400") << refused.serialize();
    EXPECT_EQ(served(kDeployPath), 1u);
}

// The sign-in window opens modally; a second request while it shows brings the same window to
// the front instead of destroying it inside its own modal loop.
TEST_F(ActionBridge, TheSignInWindowOpensOnceAndCanBeAskedAgainWhileShown) {
    struct Seen {
        AppController* controller;
        ZT::OAuth2ClientWindow* first = nullptr;
        ZT::OAuth2ClientWindow* second = nullptr;
        bool visible = false;
        int runs = 0;
    } seen{controller.get()};
    g_timeout_add(
        200,
        +[](gpointer data) -> gboolean {
            auto* out = static_cast<Seen*>(data);
            ++out->runs;
            out->first = out->controller->getLoginWindow();
            if (out->first != nullptr && out->first->getWindow()) {
                out->visible = out->first->getWindow()->isVisible();
                out->controller->showLoginPrompt();
                out->second = out->controller->getLoginWindow();
                out->first->closeWindow();
            }
            return G_SOURCE_REMOVE;
        },
        &seen);
    controller->showLoginPrompt();
    // The check ran inside the modal loop, which it ended.
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return seen.runs == 1; }, kWaitMilliseconds));
    ASSERT_NE(seen.first, nullptr);
    EXPECT_TRUE(seen.visible);
    EXPECT_EQ(seen.second, seen.first);
    EXPECT_EQ(controller->getLoginWindow(), seen.first);

    // Closed, a new prompt makes a fresh window from the web configuration.
    seen.first = nullptr;
    g_timeout_add(
        200,
        +[](gpointer data) -> gboolean {
            auto* out = static_cast<Seen*>(data);
            ++out->runs;
            out->first = out->controller->getLoginWindow();
            if (out->first != nullptr) {
                out->first->closeWindow();
            }
            return G_SOURCE_REMOVE;
        },
        &seen);
    controller->showLoginPrompt();
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return seen.runs == 2; }, kWaitMilliseconds));
    EXPECT_NE(seen.first, nullptr);
}

}  // namespace
