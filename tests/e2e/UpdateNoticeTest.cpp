// A newer release announced while the application is closed: the service's update check finds
// it, the notification agent posts the notice on the desktop's notification service, and its
// action opens the application, which shows the product with its update.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/PlatformLocations.h"
#include "messaging/client/TesselClient.h"
#include "testing/AppProcess.h"
#include "testing/RemotePageDriver.h"
#include "testing/SessionBus.h"
#include "testing/StubNotificationServer.h"
#include "testing/TestRoot.h"
#include "tests/e2e/EndToEndFixture.h"

namespace fs = std::filesystem;
using ZT::test::AppProcess;
using ZT::test::EndToEnd;
using ZT::test::RemotePageDriver;
using ZT::test::ServiceProcess;
using ZT::test::StubNotificationServer;
using ZT::test::TestRoot;

namespace {
namespace update_notice {

constexpr const char* kAtlas = "com.tarnby.atlas";
constexpr const char* kNewerRelease = "com.tarnby.atlas-1.1.0";
constexpr const char* kAppTitle = "Veltro App";
// Long enough for a sanitizer build on a busy machine; waits end once the page shows it.
constexpr int kPageWaitMilliseconds = 90000;
constexpr int kPaintMilliseconds = 500;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class UpdateNotice : public EndToEnd {
  protected:
    void TearDown() override {
        // The application the notice opened, by the pid its launcher wrote.
        const std::string pid = readFile(appPidFile());
        if (!pid.empty()) {
            ::kill(std::stoi(pid), SIGTERM);
        }
        page.reset();
        agent.reset();
        EndToEnd::TearDown();
    }

    // The desktop's handler of "qvapp:" URLs: the built application, started through a launcher
    // that notes its arguments and pid. The agent finds it through XDG_DATA_DIRS.
    void registerApplicationAsUrlHandler(const std::vector<std::string>& environment) {
        const std::string share = TestRoot::path() + "/share";
        fs::create_directories(share + "/applications");
        const std::string launcher = TestRoot::path() + "/veltro-app-launcher";
        // The arguments' file appears whole (written aside, then renamed): the test reads it as
        // soon as it exists.
        std::string script = "#!/bin/sh\necho $$ > '" + appPidFile() +
                             "'\nprintf '%s\\n' \"$@\" > '" + appArgumentsFile() + ".tmp'\nmv '" +
                             appArgumentsFile() + ".tmp' '" + appArgumentsFile() + "'\n";
        for (const std::string& variable : environment) {
            script += "export '" + variable + "'\n";
        }
        writeFile(launcher, script + "exec '" + VELTRO_APP + "' \"$@\"\n");
        ::chmod(launcher.c_str(), 0755);
        writeFile(share + "/applications/veltro-app.desktop",
                  "[Desktop Entry]\nType=Application\nName=Veltro App\nExec=" + launcher +
                      " %u\nMimeType=x-scheme-handler/qvapp;\n");
        writeFile(share + "/applications/mimeinfo.cache",
                  "[MIME Cache]\nx-scheme-handler/qvapp=veltro-app.desktop;\n");
        ::setenv("XDG_DATA_DIRS", share.c_str(), 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        ::setenv("XDG_RUNTIME_DIR", TestRoot::makeFolder("runtime").c_str(), 1);
    }

    // The product's record as the application hands it to its page.
    std::string applicationRecord(const std::string& identifier) {
        return page->run(
            "return await new Promise(function (done) { sx_api.router.makeRequest({path: "
            "'/sx_api/products', method: 'GET', success: function (reply) { done((reply.products "
            "|| []).filter(function (p) { return p.identifier === " +
            RemotePageDriver::literal(identifier) +
            "; })); }, failure: function (code) { done('failed: ' + code); }}); });");
    }

    static std::string appPidFile() { return TestRoot::path() + "/veltro-app.pid"; }
    static std::string appArgumentsFile() { return TestRoot::path() + "/veltro-app.args"; }

    std::unique_ptr<AppProcess> agent;
    std::unique_ptr<RemotePageDriver> page;
};

TEST_F(UpdateNotice, ANewerReleaseReachesTheAgentWhoseNoticeOpensTheApplication) {
    ZT::test::SessionBus bus;
    ASSERT_TRUE(bus.start());
    StubNotificationServer notifications;
    ASSERT_TRUE(notifications.start());
    // The agent runs on the desktop's display; the application, not yet running, will be driven
    // through its page.
    agent = std::make_unique<AppProcess>(QVNOTIFY_PROGRAM);
    page = std::make_unique<RemotePageDriver>(*agent, TestRoot::path() + "/page-driver.sock");
    registerApplicationAsUrlHandler(page->environment());

    _standInArguments = {"--withhold", kNewerRelease};
    ASSERT_NO_FATAL_FAILURE(startSystem());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_EQ(runHelper("file=" + packagePath(kAtlas, "1.0.0")), 0);

    ASSERT_EQ(agent->start(), "");
    ASSERT_TRUE(agent->waitForLog("qvnotify running")) << agent->log();
    ASSERT_TRUE(agent->waitForLog("qvnotify connected to the service")) << agent->log();

    // What the update check runs on its period, asked for now.
    ZTL::TesselClient client;
    ASSERT_EQ(client.CheckForUpdates("before-announcement"), 0);
    ASSERT_TRUE(eventually([] {
        return contains(ServiceProcess::serviceLog(), "No product updates available");
    })) << ServiceProcess::serviceLog();

    ASSERT_TRUE(_standIn->signal(SIGUSR1));
    ASSERT_TRUE(waitForStandInOutput("withheld releases announced"));
    ASSERT_EQ(client.CheckForUpdates("after-announcement"), 0);
    ASSERT_TRUE(eventually([&] { return !notifications.notifications().empty(); }))
        << agent->log() << ServiceProcess::serviceLog();
    const StubNotificationServer::Notification notice = notifications.notifications().front();
    EXPECT_EQ(notice.summary, "Product updates are available");
    EXPECT_EQ(notice.body, "Use the Veltro App to update your software.");
    // The first check found nothing to announce: one notice in all.
    EXPECT_EQ(notifications.notifications().size(), 1u);

    notifications.invokeAction(notice.id, "default");
    ASSERT_TRUE(eventually([] { return exists(appArgumentsFile()); })) << agent->log();
    EXPECT_EQ(readFile(appArgumentsFile()), "qvapp://\n");
    AppProcess::Window window;
    ASSERT_TRUE(agent->waitForWindow(kAppTitle, window)) << agent->log();
    ASSERT_TRUE(page->waitUntilReady(kPageWaitMilliseconds)) << page->error() << agent->log();
    // The page offers the update of the installed release.
    const std::string update =
        ".card[data-identifier=\"" + std::string(kAtlas) + "\"] button[data-action=\"update\"]";
    EXPECT_TRUE(page->waitFor("document.querySelector(" + RemotePageDriver::literal(update) + ")",
                              kPageWaitMilliseconds))
        << page->error() << "\n"
        << page->text() << "\nthe application's record: " << applicationRecord(kAtlas);
    const std::string record = applicationRecord(kAtlas);
    EXPECT_TRUE(contains(record, "\"update_mf_uuid\":\"" + std::string(kNewerRelease) + "\""))
        << record;
    // The display shows what the page rendered once it has painted.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPaintMilliseconds));
    EXPECT_NE(agent->saveScreenshot("app-update-notice-opened.png"), "");
}

}  // namespace update_notice
}  // namespace
