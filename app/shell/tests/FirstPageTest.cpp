#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/shell/AppController.h"
#include "app/shell/BridgeMainWindow.h"
#include "foundation/AppPreferences.h"
#include "foundation/AppStrings.h"
#include "foundation/JobManager.h"
#include "foundation/QVALocalization.h"
#include "platform/desktop/DesktopSession.h"
#include "sorrel/view/SxView.h"
#include "sorrel/view/SxViewAdapter.h"
#include "testing/AppHarness.h"
#include "testing/FakeService.h"
#include "testing/PageDriver.h"
#include "testing/TestRoot.h"
#include "testing/XvfbDisplay.h"

using ZT::AppController;
using ZT::test::PageDriver;

// The toolkit's leak suppressions of the display fixture: this program does not export them (see
// CMakeLists.txt), so they reach the leak check through a file named in its options, written
// before the check runs.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" TARNBY_LSAN_SUPPRESSIONS;
}

namespace {

// The controller with the program's own main window, in this process on a virtual display: the
// first page as the user sees it, driven through the page driver.
class FirstPage : public ::testing::Test {
  protected:
    void SetUp() override {
        ZT::test::WriteLeakSuppressions(TARNBY_LSAN_SUPPRESSIONS);
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(ZT::DesktopSession::open());
        namespace fs = std::filesystem;
        const fs::path translations =
            fs::path(ZT::test::TestRoot::path()) / "var/lib/Veltro/Dir Izedora/translations";
        fs::create_directories(translations);
        fs::copy_file(fs::path(TARNBY_APP_TRANSLATIONS) / "qva_en_US.json",
                      translations / "qva_en_US.json");
        service.reset(new ZT::test::FakeService({{"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
                                                  ZT::test::AppHarness::HandshakeReply("qa")}}));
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
    }

    void TearDown() override {
        page.reset();
        controller.reset();
        ZT::JobManager::getInstance().shutDown();
        ZT::JobManager::destroyInstance();
    }

    ZT::test::XvfbDisplay display;
    std::unique_ptr<ZT::test::FakeService> service;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<PageDriver> page;
};

TEST_F(FirstPage, NativeViewsOfTheApplicationGoOverThePage) {
    auto* window = dynamic_cast<ZT::BridgeMainWindow*>(controller->getMainWindow());
    ASSERT_NE(window, nullptr);
    GtkWidget* owner = window->nativeOwnerView();
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(GTK_IS_OVERLAY(owner));
}

TEST_F(FirstPage, ShowsTheLocalisedNameAndTheVersionAndAnnouncesTheStart) {
    ASSERT_TRUE(page->waitFor(
        "document.getElementById('app-version').textContent === 'Version 2024.0.0.21'"))
        << page->error();
    EXPECT_EQ(page->evaluate("document.getElementById('app-name').textContent"), "\"Veltro App\"");
    EXPECT_EQ(page->evaluate("document.title"), "\"Veltro App\"");
    // The start-up was posted and answered, whatever the answer.
    EXPECT_TRUE(page->waitFor("document.getElementById('status').textContent !== 'Starting…'"))
        << page->error();
    // The initial state carries the version only: no secret of the web configuration.
    EXPECT_EQ(page->evaluate("JSON.stringify(document.body.innerText).indexOf('harness')"), "-1");

    std::filesystem::create_directories(TARNBY_SCREENSHOT_DIR);
    EXPECT_TRUE(page->saveWindowPng(std::string(TARNBY_SCREENSHOT_DIR) +
                                    "/veltro-app-first-page-window.png"))
        << page->error();
}

// The page's own "appstartup" through the bridge: the service's web configuration without the
// client secret and the token.
TEST_F(FirstPage, AppStartupAnswersTheWebConfigurationWithoutItsSecrets) {
    ASSERT_TRUE(page->waitFor("typeof sx_api === 'object' && sx_api !== null && !!sx_api.router"))
        << page->error();
    std::string json;
    ASSERT_TRUE(
        page->run("sx_api.router.makeRequest({path: '/sx_api/action/appstartup', "
                  "method: 'POST', data: {enableDebugLogging: false, clientVersion: '1.0'}, "
                  "success: function (r) { window.startupReply = JSON.stringify(r); }, "
                  "failure: function (c) { window.startupReply = 'failed ' + c; }}); true",
                  json))
        << page->error();
    ASSERT_TRUE(page->waitFor("window.startupReply !== undefined")) << page->error();
    const std::string reply = page->evaluate("window.startupReply");
    EXPECT_NE(reply.find(R"(\"accepted\":true)"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"(\"o2ClientId\":\"harness-client\")"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"(\"o2ClientSec\":\"\")"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"(\"authToken\":\"\")"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"(\"serviceVariation\":\"qa\")"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("harness-secret"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("harness-auth"), std::string::npos) << reply;
}

TEST_F(FirstPage, TheDriverClicksWhereTheElementIs) {
    // Once its start-up is answered the page renders its frame again, the title's text included;
    // a press and release on either side of that have no common target and make no click.
    ASSERT_TRUE(page->waitFor("document.getElementById('status').textContent !== 'Starting…'"))
        << page->error();
    std::string json;
    ASSERT_TRUE(
        page->run("window.clicks = 0; document.getElementById('app-name')"
                  ".addEventListener('click', function () { window.clicks++; }); true",
                  json))
        << page->error();
    ASSERT_TRUE(page->click("#app-name")) << page->error();
    EXPECT_TRUE(page->waitFor("window.clicks === 1")) << page->error();
    EXPECT_FALSE(page->click("#no-such-element"));
    EXPECT_FALSE(page->run("throw new Error('x')", json));
}

}  // namespace
