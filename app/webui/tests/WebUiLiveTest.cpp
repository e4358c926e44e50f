// The page with the application's own resources: the action, products, login and view-host
// resources that the controller installs talk to a fake service with its event stream, the
// identity service stand-in and a recording deployment manager.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "app/resources/ActionResource.h"
#include "app/services/LoginWindowHost.h"
#include "app/webui/tests/WebUiPageFixture.h"
#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/json/picojson.h"
#include "messaging/ReadyInstallers.h"
#include "sorrel/webkit/SxWKController_SX_2_3.h"
#include "testing/FakeDeploymentManager.h"
#include "testing/FakeEventStream.h"
#include "testing/IdentityServiceStandIn.h"

namespace {

using namespace webui_test;
using ZT::test::FakeEventStream;
using ZT::test::XvfbDisplay;

constexpr char kListPath[] = "/tessel/v1/products/list";
constexpr char kGuiPath[] = "/tessel/v1/products/queryGuiData";
constexpr char kDeployPath[] = "/tessel/v1/products/deploy";
constexpr char kCancelPath[] = "/tessel/v1/products/cancel";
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

// The main window's page with the controller's own resources. Actions that the action resource
// does not serve yet get a stand-in that does what the application's own would.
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
    }

    void installResources(SX_2_3::SxApiRoot& root) override {
        std::vector<std::string> paths;
        root.getHandlerPaths(paths);
        const auto serves = [&paths](const std::string& action) {
            const std::string tail = "/action/" + action;
            return std::any_of(paths.begin(), paths.end(), [&tail](const std::string& path) {
                return path.size() >= tail.size() &&
                       path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
            });
        };
        if (serves("appstartup")) {
            return;
        }
        // The page's start-up, as the action resource runs it: the answer, then the client
        // start-up (event stream, health check) on the tessel strand.
        RefPtr<ZT::ActionResource> actions(new ZT::ActionResource());
        AppController* app = controller.get();
        actions->addAction("appstartup", [app](const RefPtr<ZT::ServerRequest>& request) {
            request->getMessageWriter()->setMimeType("application/json");
            request->respond(std::string(R"({"accepted":true})"));
            ZT::JobManager::getInstance().submitJob(ZT::makeLambdaJob([app] {
                                                        app->handleClientStartup();
                                                        return ZT::eJobSuccess;
                                                    }),
                                                    AppController::kTesselPool,
                                                    AppController::kTesselStrand, 0);
            return int16_t(0);
        });
        root.addHandler(actions);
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
};

TEST_F(WebUiLive, ADeployFromThePageReachesTheServiceAndItsInstallerTheDeploymentManager) {
    start();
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
    ASSERT_TRUE(page->waitFor("document.querySelector('.progress-label') !== null"))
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
    start();
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.card').length === 3")) << page->error();
    ASSERT_GT(waitForEventStream(), 0);
    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"install\"]"))
        << page->error();
    ASSERT_TRUE(page->waitFor("document.querySelector('.progress-label') !== null"))
        << page->error();
    // The page is told of a path that the service's event stream never carried.
    const std::string installer = makeInstaller();
    post("tessel.deploy.installer.ready", R"({"identifier":"com.t.p1","pathToInstaller":")" +
                                              installer + R"(","task":{"taskId":42}})");
    EXPECT_TRUE(
        page->waitFor("document.querySelector('.notice-line') !== null && "
                      "document.querySelector('.notice-line').textContent === "
                      "'The request failed (403).'"))
        << page->error() << page->evaluate("document.querySelector('.notice-line').textContent");
    EXPECT_TRUE(deployments.installs().empty());
}

}  // namespace
