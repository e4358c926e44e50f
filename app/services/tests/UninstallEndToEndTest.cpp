// The whole road of an uninstall from the application, for real: the runner blesses the helper
// into the test root, the launch layer starts "stagehand" at the first connection, the helper's
// uninstaller asks the service for the product's files, removes them and reports, and the reports
// come back through the service's event stream and the application's relay to the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/TesselEventStreamRelay.h"
#include "app/services/DeploymentManager.h"
#include "app/services/MacDeploymentRunner.h"
#include "app/services/tests/PageEvents.h"
#include "foundation/JobManager.h"
#include "platform/launchd/Launchd.h"
#include "platform/privileged/PrivilegedAuthority.h"
#include "testing/Eventually.h"
#include "testing/FakeAppServicesHost.h"
#include "testing/FakeEventStream.h"
#include "testing/FakeService.h"
#include "testing/ShippedStagehand.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using namespace ZT;

namespace {

// Keeps only the activity events, in the order they were posted; other posts that reach the same
// page would upset the counts below. rfind with position 0 is a prefix test: it looks at the start
// of the name and nowhere further on.
std::vector<test::PageEvent> activityEvents(test::RecordingAppNotifier& page) {
    std::vector<test::PageEvent> events;
    for (const test::PageEvent& event : test::PageEvents(page)) {
        if (event.name.rfind("tessel.activity.", 0) == 0) {
            events.push_back(event);
        }
    }
    return events;
}

}  // namespace

TEST(UninstallEndToEnd, TheHelperRemovesTheFilesAndThePageFollows) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "blessing the helper and removing files as the helper needs root; CI runs "
                        "this as root";
    }
    const std::string root = test::TestRoot::path();
    const std::vector<std::string> files = {root + "/opt/Example.app/Contents/MacOS/example",
                                            root + "/var/lib/Example/settings.txt"};
    for (const std::string& file : files) {
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file) << "x";
    }

    // The service: the product's uninstall steps, and its event stream.
    test::FakeService service;
    test::FakeEventStream stream(service);
    service.addReply({"/tessel/v1/handshake", eServerRequestPost, 0,
                      R"({"tessel.api.version":"2.0","tessel.session":"tok"})"});
    // The raw strings are joined around the two paths so that the reply lists both under
    // filesToRemove. The paths go in as they are, so the test root must hold no character that
    // JSON would escape.
    service.addReply({"/tessel/v1/products/query_uninstall_steps", eServerRequestPost, 0,
                      R"({"canUninstall":true,"displayName":"Example","primaryInstaller":)"
                      R"({"path":"","args":""},"filesToExecute":[],"filesToRemove":[")" +
                          files[0] + R"(",")" + files[1] + R"("]})"});
    service.addReply({"/tessel/v1/products/mark_uninstalled", eServerRequestPost, 0, "{}"});
    ASSERT_TRUE(service.start());

    // The application: its page, its deployment manager over the real runner, its relay.
    test::FakeAppServicesHost host;
    const PrivilegedHelperBundle shipped = test::ShipStagehand(STAGEHAND_PROGRAM);
    auto authority = std::make_shared<LinuxPrivilegedAuthority>();
    // The locator captures shipped by reference, so shipped has to outlive the last use of
    // authority in this test.
    authority->setBundleLocator([&](const std::string&) { return shipped; });
    // Static so that the provider's lambda can reach the manager without a capture; it points at a
    // local object, which is why the provider is cleared again before the test ends.
    static DeploymentManager* manager = nullptr;
    DeploymentManager deployments(std::make_unique<MacDeploymentRunner>(authority));
    manager = &deployments;
    DeploymentManagerInterface::setProvider(
        []() -> DeploymentManagerInterface& { return *manager; });
    // The relay is registered before the uninstall starts, for the helper's reports reach the page
    // only through it.
    TesselEventStreamRelay relay;
    ASSERT_NO_THROW(relay.initWithNotifier(host.getNotifier()));

    const int64_t taskId = deployments.uninstallContent("net.veltro.example", "1.2.0",
                                                        DMUninstallOptions());
    EXPECT_EQ(taskId, -101);
    const bool ended = test::Eventually([&] {
        const auto events = activityEvents(host.page());
        // Both an error and a completion end the wait, so a failed uninstall shows up at once in
        // the comparison of names and not only after 90 seconds.
        return !events.empty() && events.back().name != "tessel.activity.progress";
    }, std::chrono::seconds(90));

    // Taken down before the first ASSERT that follows, which would leave the function and skip the
    // rest. The relay and the jobs go while the deployment manager still exists, and the service
    // stops last, after its clients.
    relay.reset();
    DeploymentManagerInterface::setProvider(nullptr);
    JobManager::destroyInstance();
    std::string ignored;
    Launchd::unloadLabel(MacDeploymentRunner::kHelperLabel, ignored);
    service.stop();

    ASSERT_TRUE(ended) << host.page().events().size() << " events";
    std::vector<std::string> names;
    std::vector<double> items;
    for (const test::PageEvent& event : activityEvents(host.page())) {
        names.push_back(event.name);
        items.push_back(event.context().at("workItemIdx").get<double>());
        EXPECT_EQ(event.taskNumber("taskId"), taskId);
    }
    // Stage 1, one per file, stage 2, completed.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "tessel.activity.progress", "tessel.activity.progress",
                         "tessel.activity.progress", "tessel.activity.progress",
                         "tessel.activity.completed"}));
    // Index 0 appears twice, for the start of stage 1 and for the first of the two files; the
    // second file gives 1, and stage 2 and the completion keep that last index.
    EXPECT_EQ(items, (std::vector<double>{0, 0, 1, 1, 1}));
    for (const std::string& file : files) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    EXPECT_EQ(deployments.runningUninstalls(), 0u);
}
