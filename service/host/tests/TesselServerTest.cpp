#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/AppStrings.h"
#include "foundation/JobManager.h"
#include "foundation/Preferences.h"
#include "foundation/ScheduledTaskManager.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/ServerRequest.h"
#include "service/host/ServiceComposition.h"
#include "service/host/TesselAppPreferences.h"
#include "service/host/TesselServer.h"
#include "testing/RecordingLogger.h"
#include "testing/RecordingWriter.h"
#include "testing/ServiceHarness.h"
#include "testing/TestRoot.h"

using ZT::BasicServerHandlerPart;
using ZT::ServerRequest;
using ZT::ServerResourceHandlerBase;
using ZT::TesselServer;
using ZT::test::RecordingLogger;
using ZT::test::ServiceHarness;

namespace {

// Answers every action with the status it is given, and "ok" when that status is 0.
RefPtr<ServerResourceHandlerBase> answering(const std::string& name, int16_t status) {
    BasicServerHandlerPart::Handler handler = [status](const RefPtr<ServerRequest>& r) {
        if (status == 0) {
            r->respond(std::string("ok"));
        }
        return status;
    };
    return RefPtr<ServerResourceHandlerBase>(
        new BasicServerHandlerPart(name, handler, handler, handler, handler));
}

// Mounts a maintenance resource with its "backupProductDb" part and a resource that answers a
// fixed status per part, as the real resources of higher libraries would.
class TestComposition : public ZT::ServiceComposition {
  public:
    RefPtr<ServerResourceHandlerBase> createResource(const std::string& path,
                                                     TesselServer&) override {
        created.push_back(path);
        if (path == "/tessel/v1/maintenance/product") {
            RefPtr<ServerResourceHandlerBase> product = answering("product", 501);
            product->addHandler(answering("backupProductDb", 0));
            return product;
        }
        if (path == "/qvo/v1/service") {
            RefPtr<ServerResourceHandlerBase> service = answering("service", 501);
            for (int16_t status : {400, 401, 403, 418, 500, 501}) {
                service->addHandler(answering(std::to_string(status), status));
            }
            return service;
        }
        return RefPtr<ServerResourceHandlerBase>();
    }
    void startProductDatabase(TesselServer&) override {
        if (failDatabase) {
            throw std::runtime_error("Invalid database");
        }
    }

    bool failDatabase = false;
    std::vector<std::string> created;
};

class ServiceTree : public ::testing::Test {
  protected:
    void SetUp() override {
        log = &RecordingLogger::install();
        composition = std::make_shared<TestComposition>();
        harness.reset(new ServiceHarness(composition));
        ASSERT_TRUE(harness->start());
    }
    void TearDown() override { harness.reset(); }

    RecordingLogger* log = nullptr;
    std::shared_ptr<TestComposition> composition;
    std::unique_ptr<ServiceHarness> harness;
};

struct RouteCase {
    const char* path;
    ZT::_zt_server_request_methods action;
    int status;
};

TEST_F(ServiceTree, RoutesByPathAndMapsResultsToStatuses) {
    const RouteCase cases[] = {
        // "products" is not a child of "maintenance"; "product" is.
        {"/tessel/v1/maintenance/products/backupProductDb", ZT::eServerRequestPost, 404},
        {"/tessel/v1/maintenance/product/backupProductDb", ZT::eServerRequestPost, 0},
        // Resources that are not built here are plain nodes: 501, which the wire shows as 404.
        {"/tessel/v1/useraccount", ZT::eServerRequestPost, 404},
        // The host's own rows answer: a handshake without a token is refused.
        {"/tessel/v1/handshake", ZT::eServerRequestPost, 401},
        {"/tessel/v1/session", ZT::eServerRequestGet, 404},
        {"/qvo/v1/kvp", ZT::eServerRequestGet, 404},
        {"/tessel/v1/prefs", ZT::eServerRequestGet, 404},
        {"/nowhere", ZT::eServerRequestGet, 404},
        // 400, 401, 403 and 500 pass; every other result becomes 404.
        {"/qvo/v1/service/400", ZT::eServerRequestGet, 400},
        {"/qvo/v1/service/401", ZT::eServerRequestGet, 401},
        {"/qvo/v1/service/403", ZT::eServerRequestGet, 403},
        {"/qvo/v1/service/500", ZT::eServerRequestGet, 500},
        {"/qvo/v1/service/501", ZT::eServerRequestGet, 404},
        {"/qvo/v1/service/418", ZT::eServerRequestGet, 404},
        {"/websocket", ZT::eServerRequestGet, 404},
    };
    for (const RouteCase& c : cases) {
        const ServiceHarness::Reply reply = harness->send(c.path, c.action);
        ASSERT_TRUE(reply.received) << c.path;
        EXPECT_EQ(reply.status, c.status) << c.path;
    }
}

TEST_F(ServiceTree, AsksTheCompositionForEveryRowOnce) {
    const std::vector<std::string> expected = {
        "/content",
        "/tessel/v1/system",
        "/tessel/v1/handshake",
        "/tessel/v1/useraccount",
        "/tessel/v1/products",
        "/tessel/v1/selfupdate",
        "/tessel/v1/eventstream",
        "/tessel/v1/supportpackage",
        "/tessel/v1/session",
        "/tessel/v1/maintenance/product",
        "/tessel/v1/maintenance/analytics",
        "/tessel/v1/browse_dir",
        "/tessel/v1/browse_file",
        "/tessel/v1/fileUtils",
        "/tessel/v1/prompt",
        "/tessel/v1/launch",
        "/tessel/v1/resourcemap",
        "/qvo/v1/authorize",
        "/qvo/v1/service",
        "/qvo/v1/user",
        "/qvo/v1/products",
        "/qvo/v1/kvp",
        "/qvo/v1/analytics",
    };
    EXPECT_EQ(composition->created, expected);
    for (const char* line :
         {"Setting up resource handlers", "Adding v1 handlers", "TesselHandshakeHander added",
          "SessionResource added", "Adding v1/maintenance handlers", "System handlers added"}) {
        EXPECT_TRUE(log->contains(line)) << line;
    }
}

TEST_F(ServiceTree, WebSocketNodeIssuesIncreasingNumbers) {
    EXPECT_NE(harness->send("/websocket", ZT::eServerRequestPost).body.find("1000"),
              std::string::npos);
    EXPECT_NE(harness->send("/websocket", ZT::eServerRequestPost).body.find("1001"),
              std::string::npos);
}

TEST_F(ServiceTree, StartsWithoutWebPortsAndReportsTheFixedPorts) {
    EXPECT_TRUE(log->contains("Application server started w/o web ports"));
    EXPECT_FALSE(log->contains("XPC Service is enabled"));
    EXPECT_EQ(harness->server().getHttpPort(), 4495);
    EXPECT_EQ(harness->server().getWebSocketPort(), 0);

    std::string url;
    harness->server().getWebUiUrl(url);
    EXPECT_EQ(url, "http://localhost:4495/content/index.html");
    const std::pair<const char*, const char*> queries[] = {
        {"index.html", "index.html?http_port=4495&ws_port=0"},
        {"index.html?a=1", "index.html?a=1&http_port=4495&ws_port=0"},
        {"index.html?", "index.html?&http_port=4495&ws_port=0"},
    };
    for (const auto& q : queries) {
        std::string text = q.first;
        harness->server().appendPortQuery(text);
        EXPECT_EQ(text, q.second);
    }
    EXPECT_EQ(ZT::HttpRequestsUserAgent::getInstance(), "qvo/2024.0.0/linux");
}

TEST_F(ServiceTree, WritesTheNineBannerLines) {
    const std::vector<std::string> banner = harness->server().getStartBannerLines();
    ASSERT_EQ(banner.size(), 9u);
    EXPECT_EQ(banner[0], std::string(45, '='));
    EXPECT_EQ(banner[2], " v2024.0.0 (b:21) ");
    EXPECT_EQ(banner[3], std::string(45, '-'));
    EXPECT_EQ(banner[4], std::string(45, '-'));
    EXPECT_EQ(banner[5], "Built on Aug 24 2023 @ 18:54:37");
    EXPECT_EQ(banner[6], "Platform: Linux (x86_64)");
    EXPECT_EQ(banner[7], "Milestone code: ZRC");
    EXPECT_EQ(banner[8], "Service class: production");
    const std::vector<std::string> main = log->texts("main");
    EXPECT_NE(std::search(main.begin(), main.end(), banner.begin(), banner.end()), main.end());

    std::string text;
    TesselServer::getBuildStamp(text);
    EXPECT_EQ(text, "0xe3c5aae5");
    TesselServer::getServerNameAndVersion(text);
    EXPECT_EQ(text, "Tarnby Service 2024.0.0");
}

TEST_F(ServiceTree, ServesTheClientPreferences) {
    const ServiceHarness::Reply all =
        harness->send("/tessel/v1/prefs/client", ZT::eServerRequestGet);
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.body.find("client_js"), std::string::npos);

    // The test runs as the service's own user, so it may change the settings.
    const ServiceHarness::Reply set =
        harness->send("/tessel/v1/prefs/client/app.content.useDebug", ZT::eServerRequestUpdate,
                      R"({"type":"bool","value":true})");
    EXPECT_EQ(set.status, 0);
    EXPECT_TRUE(harness->server().getPreferences()->getClientPrefs()->getBoolForKey(
        "app.content.useDebug", ZT::Preferences::Presence::kRequired, false));
    EXPECT_EQ(harness->send("/tessel/v1/prefs/client/missing", ZT::eServerRequestGet).status, 404);
}

// A peer that is neither root nor the service's user may read but not change the settings.
TEST_F(ServiceTree, RefusesPreferenceChangesFromUnprivilegedPeers) {
    const uid_t stranger = ::geteuid() == 0 ? 65534 : ::geteuid() + 1;
    for (bool withCredentials : {true, false}) {
        RefPtr<ServerRequest> request(
            new ServerRequest(ZT::Url("ds://localhost/tessel/v1/prefs/client/app.content.useDebug"),
                              ZT::eServerRequestUpdate, R"({"type":"bool","value":true})"));
        if (withCredentials) {
            request->setHeader("zt.peer.uid", std::to_string(stranger));
            request->setHeader("zt.peer.pid", "4242");
        }
        RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
        request->setMessageWriter(writer);
        EXPECT_EQ(harness->server().dispatchClientRequest(request), 403);
        EXPECT_EQ(writer->record()->status, 403);
    }
    EXPECT_FALSE(harness->server().getPreferences()->getClientPrefs()->getBoolForKey(
        "app.content.useDebug", ZT::Preferences::Presence::kOptional, false));
}

TEST_F(ServiceTree, ReschedulesTheUpdateCheckOnlyForItsKey) {
    auto client = harness->server().getPreferences()->getClientPrefs();
    const std::string intervalPath =
        "/tessel/v1/prefs/client/tessel.product.updates.polling-interval";
    const std::string changedPath =
        "/tessel/v1/prefs/client/kTesselClientPrefKey_ProductUpdatePollingInterval";

    // The check runs from the start, every 1200 s when no interval is stored.
    RefPtr<ZT::ScheduledTask> atStart = harness->server().getUpdateCheckTask();
    ASSERT_TRUE(atStart);
    EXPECT_EQ(dynamic_cast<ZT::PeriodicTask*>(atStart.get())->getPeriod(), 1200);

    // The interval alone changes nothing.
    EXPECT_EQ(harness->send(intervalPath, ZT::eServerRequestUpdate, R"({"type":"int","value":600})")
                  .status,
              0);
    EXPECT_EQ(harness->server().getUpdateCheckTask().get(), atStart.get());

    EXPECT_EQ(
        harness->send(changedPath, ZT::eServerRequestUpdate, R"({"type":"int","value":1})").status,
        0);
    RefPtr<ZT::ScheduledTask> first = harness->server().getUpdateCheckTask();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getName(), "checkForUpdates");
    EXPECT_EQ(dynamic_cast<ZT::PeriodicTask*>(first.get())->getPeriod(), 600);

    // A second change replaces the task: the first is culled, one active task remains.
    EXPECT_EQ(
        harness->send(changedPath, ZT::eServerRequestUpdate, R"({"type":"int","value":2})").status,
        0);
    RefPtr<ZT::ScheduledTask> second = harness->server().getUpdateCheckTask();
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first.get());
    EXPECT_TRUE(first->shouldCull());
    EXPECT_FALSE(second->shouldCull());

    // Below the minimum the period is clamped, with a warning.
    client->setIntForKey("tessel.product.updates.polling-interval", 5);
    client->setIntForKey("kTesselClientPrefKey_ProductUpdatePollingInterval", 3);
    RefPtr<ZT::ScheduledTask> clamped = harness->server().getUpdateCheckTask();
    EXPECT_EQ(dynamic_cast<ZT::PeriodicTask*>(clamped.get())->getPeriod(), 60);
    EXPECT_TRUE(second->shouldCull());
    bool warned = false;
    for (const RecordingLogger::Line& line : log->lines()) {
        warned |= line.component == "TarnbyService" && line.level == ZT::kLogWarning;
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(log->contains("PrefUpdated: setting product check interval to 60 seconds "));
}

// The machine's check set as a frequency: each name gives its period and "manually" none; a name
// that is no frequency, and any change by a user who is not an administrator, leave it as it was.
TEST_F(ServiceTree, TheUpdateFrequencySetsTheMachinesCheckForAnAdministratorOnly) {
    const std::string path = "/tessel/v1/prefs/updatefrequency";
    const uid_t stranger = ::geteuid() == 0 ? 65534 : ::geteuid() + 1;
    const auto period = [&] {
        RefPtr<ZT::ScheduledTask> task = harness->server().getUpdateCheckTask();
        return task ? static_cast<int>(dynamic_cast<ZT::PeriodicTask*>(task.get())->getPeriod())
                    : 0;
    };
    const auto asStranger = [&](const std::string& body) {
        RefPtr<ServerRequest> request(new ServerRequest(ZT::Url("ds://localhost" + path),
                                                        ZT::eServerRequestUpdate, body));
        request->setHeader("zt.peer.uid", std::to_string(stranger));
        request->setHeader("zt.peer.pid", "4242");
        RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
        request->setMessageWriter(writer);
        harness->server().dispatchClientRequest(request);
        return static_cast<int>(writer->record()->status);
    };
    const struct {
        const char* body;
        bool byStranger;
        int status;
        int period;
    } steps[] = {
        {R"({"frequency":"daily"})", false, 0, 86400},
        {R"({"frequency":"manually"})", true, 403, 86400},
        {R"({"frequency":"hourly"})", true, 403, 86400},
        {R"({"frequency":"never"})", false, 400, 86400},
        {R"({"frequency":3600})", false, 400, 86400},
        {R"({})", false, 400, 86400},
        {R"({"frequency":"hourly"})", false, 0, 3600},
        {R"({"frequency":"manually"})", false, 0, 0},
        {R"({"frequency":"weekly"})", false, 0, 604800},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.body) + (step.byStranger ? " by another user" : ""));
        const int status = step.byStranger
                               ? asStranger(step.body)
                               : harness->send(path, ZT::eServerRequestUpdate, step.body).status;
        EXPECT_EQ(status, step.status);
        EXPECT_EQ(period(), step.period);
        EXPECT_EQ(harness->server().getPreferences()->getClientPrefs()->getIntForKey(
                      ZT::TesselAppPreferences::kPollingIntervalKey, false, -1),
                  step.period);
    }
    // Anyone reads it.
    const ServiceHarness::Reply read = harness->send(path, ZT::eServerRequestGet);
    EXPECT_EQ(read.status, 0);
    EXPECT_NE(read.body.find(R"("weekly")"), std::string::npos) << read.body;
    EXPECT_NE(read.body.find("604800"), std::string::npos) << read.body;
}

// After a restart the stored interval takes effect without the application setting it again.
TEST(ServiceStart, SchedulesTheUpdateCheckWithTheStoredInterval) {
    {
        ZT::TesselAppPreferences stored(
            RefPtr<ZT::AppStrings>(new ZT::AppStrings("Veltro", "Service", "Service", "tessel",
                                                      "tessel")),
            true);
        stored.getClientPrefs()->setIntForKey(ZT::TesselAppPreferences::kPollingIntervalKey, 900);
    }
    ServiceHarness harness(std::make_shared<TestComposition>());
    ASSERT_TRUE(harness.start());
    RefPtr<ZT::ScheduledTask> task = harness.server().getUpdateCheckTask();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->getName(), "checkForUpdates");
    EXPECT_EQ(dynamic_cast<ZT::PeriodicTask*>(task.get())->getPeriod(), 900);
}

TEST(ServiceLifecycle, StopLogsInOrder) {
    RecordingLogger& log = RecordingLogger::install();
    {
        ServiceHarness harness;
        ASSERT_TRUE(harness.start());
        log.clear();
    }
    std::vector<std::string> stopLines;
    for (const RecordingLogger::Line& line : log.lines()) {
        if (line.text == "Stopping services" || line.text == "Releasing service resources.") {
            stopLines.push_back(line.component + ":" + line.text);
        }
    }
    const std::vector<std::string> expected = {"main:Stopping services", "AppSvr:Stopping services",
                                               "main:Releasing service resources.",
                                               "AppSvr:Stopping services"};
    EXPECT_EQ(stopLines, expected);
    EXPECT_EQ(TesselServer::getInstance(), nullptr);
}

TEST(ServiceLifecycle, WebServerPreferencesDoNotSwitchTheWebServersOn) {
    RecordingLogger& log = RecordingLogger::install();
    // client.prefs as a user would edit it: HTTP on, port 8080.
    const std::string folder = ZT::test::TestRoot::path() + "/var/lib/Veltro/Service/preferences";
    ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
    std::ofstream(folder + "/client.prefs")
        << R"({"preference":"client_js","version":1,"values":[)"
        << R"({"key":"app.svr.http.enable","type":"bool","value":true},)"
        << R"({"key":"app.svr.http","type":"int","value":8080}]})";
    ServiceHarness harness;
    ASSERT_TRUE(harness.start());
    EXPECT_TRUE(harness.server().getPreferences()->getServerHttpEnabled());
    EXPECT_EQ(harness.server().getHttpPort(), 4495);
    EXPECT_TRUE(log.contains("Application server started w/o web ports"));
}

TEST(ServiceLifecycle, DatabaseFailureStopsTheStartUpBeforeAnyListener) {
    RecordingLogger::install();
    auto composition = std::make_shared<TestComposition>();
    composition->failDatabase = true;
    ServiceHarness harness(composition);
    EXPECT_THROW(harness.start(), std::runtime_error);
    EXPECT_FALSE(harness.server().isDomainSocketListening());
    struct stat st;
    EXPECT_NE(::stat(harness.socketPath().c_str(), &st), 0);
    EXPECT_TRUE(composition->created.empty());
}

TEST(ServiceLifecycle, InitializeOnceStartAndStopOnlyWhenInitialized) {
    RecordingLogger::install();
    ServiceHarness harness;
    EXPECT_EQ(harness.server().start(), TesselServer::kNotInitialized);
    EXPECT_EQ(harness.server().stop(), TesselServer::kNotInitialized);
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(harness.server().WebAppServer::initialize(), TesselServer::kAlreadyInitialized);
    EXPECT_EQ(TesselServer::getInstance(), &harness.server());
    EXPECT_GT(harness.server().getStartTime(), 0);
    EXPECT_TRUE(ZT::JobManager::getInstance().hasNamedPool("kx.p.db"));
}

}  // namespace
