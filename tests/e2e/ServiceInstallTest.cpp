// Installs as a user meets them: the client asks the service for a deployment, the service
// queries the stand-in, downloads the payload with its digest check and prepares the installer;
// on the ready event the test does what the installer application does and hands the package to
// the helper, which deploys it into the root's applications folder and registers it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "deploy/protocol/StagehandClient.h"
#include "messaging/client/TesselClient.h"
#include "messaging/tap/QvTap.h"
#include "testing/TestRoot.h"
#include "testing/WebServicesStandIn.h"
#include "tests/e2e/EndToEndFixture.h"

using ZT::test::EndToEnd;
using ZT::test::ProgramResult;
using ZT::test::ServiceProcess;
using ZT::test::WebServicesStandIn;
namespace fs = std::filesystem;

namespace {
namespace service_install {

constexpr const char* kAtlas = "com.tarnby.atlas";
constexpr const char* kBrush = "com.tarnby.brush";
constexpr const char* kAtlasFolder = "Tarnby Sample Atlas/";
constexpr const char* kReady = "tessel.deploy.installer.ready";
constexpr const char* kProgress = "tessel.activity.progress";
constexpr const char* kCompleted = "tessel.activity.completed";
constexpr const char* kError = "tessel.activity.error";
constexpr const char* kHelperCompletion = "sys.helpertool.completion";
// The task's own completion; its jobs' activities complete on their way.
constexpr const char* kTaskFinished = "\"deployment.finished\"";
// A payload download's own activity.
constexpr const char* kDownloadActivity = "\"download.payloads\"";
// Long enough for a sanitizer build on a busy machine; waits end as soon as the event is there.
constexpr auto kEventWait = std::chrono::seconds(90);

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The events the service pushes to one tap of this process.
class EventRecorder {
  public:
    EventRecorder() {
        const QvTapClientDescription description{"e2e", "1.0"};
        _tap = QvTapCreate(&description, &EventRecorder::onEvent, this);
    }
    ~EventRecorder() { QvTapDestroy(_tap); }

    // The connection's id, which deployments name to get their events; 0 when none.
    int64_t connect() {
        uint64_t id = 0;
        if (!QvTapConnectToTessel(_tap) || !QvTapGetConnectionId(_tap, &id)) {
            return 0;
        }
        return static_cast<int64_t>(id);
    }

    // The payload of the first event of the name whose payload holds the text, waiting for it;
    // empty when none came.
    std::string waitFor(const std::string& name, const std::string& text = std::string()) {
        std::unique_lock<std::mutex> lock(_mutex);
        std::string payload;
        _arrived.wait_for(lock, kEventWait, [&] {
            for (const auto& event : _events) {
                if (event.first == name && contains(event.second, text)) {
                    payload = event.second;
                    return true;
                }
            }
            return false;
        });
        return payload;
    }
    // The first of the names to arrive.
    std::string waitForEither(const std::string& one, const std::string& other) {
        std::unique_lock<std::mutex> lock(_mutex);
        std::string found;
        _arrived.wait_for(lock, kEventWait, [&] {
            for (const auto& event : _events) {
                if (event.first == one || event.first == other) {
                    found = event.first;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    size_t count(const std::string& name, const std::string& text = std::string()) {
        std::lock_guard<std::mutex> lock(_mutex);
        size_t n = 0;
        for (const auto& event : _events) {
            n += event.first == name && contains(event.second, text) ? 1 : 0;
        }
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(_mutex);
        std::string text;
        for (const auto& event : _events) {
            text += event.first + " " + event.second + "\n";
        }
        return text;
    }

  private:
    static void onEvent(const char* name, const char* payload, unsigned long length, void* self) {
        auto* recorder = static_cast<EventRecorder*>(self);
        {
            std::lock_guard<std::mutex> lock(recorder->_mutex);
            recorder->_events.emplace_back(name, std::string(payload, length));
        }
        recorder->_arrived.notify_all();
    }

    _qvtap_instance_s* _tap = nullptr;
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::vector<std::pair<std::string, std::string>> _events;
};

// The text of a JSON member "name" : "value" in an event's payload.
std::string member(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\"";
    size_t at = json.find(key);
    if (at == std::string::npos) {
        return std::string();
    }
    at = json.find('"', json.find(':', at + key.size()) + 1);
    std::string value;
    for (size_t i = at + 1; at != std::string::npos && i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) {
            ++i;
        }
        value += json[i];
    }
    return value;
}

class ServiceInstall : public EndToEnd {
  protected:
    // Asks the service for the release and waits for its task to end; the task id.
    int64_t deploy(EventRecorder& events, const std::string& identifier,
                   const std::string& version) {
        const int64_t connection = events.connect();
        EXPECT_NE(connection, 0);
        ZTL::TesselClient client;
        int64_t taskId = 0;
        EXPECT_EQ(client.DeployContentByRegistry(&taskId, identifier, version, connection), 0);
        EXPECT_GT(taskId, 0);
        return taskId;
    }

    // Deploys the package of the installer application the ready event names, as the
    // installer does; the event's payload.
    std::string installReadyPackage(EventRecorder& events, const std::string& identifier) {
        const std::string ready = events.waitFor(kReady);
        EXPECT_FALSE(ready.empty()) << events.all();
        const std::string installer = member(ready, "pathToInstaller");
        EXPECT_TRUE(contains(installer, ".app")) << ready;
        const std::string package =
            installer + "/Contents/Resources/packages/" + identifier + ".zip";
        EXPECT_TRUE(exists(package)) << package;
        // As the installer application does: its packages folder, quoted for the blanks.
        EXPECT_EQ(runHelper("dir=\"" + installer + "/Contents/Resources/packages\""), 0);
        return ready;
    }
};

TEST_F(ServiceInstall, InstallThenUpdateThenUninstall) {
    ASSERT_NO_FATAL_FAILURE(startSystem());
    ASSERT_NO_FATAL_FAILURE(signIn());

    {
        EventRecorder events;
        deploy(events, kAtlas, "1.0.0");
        installReadyPackage(events, kAtlas);
        EXPECT_FALSE(events.waitFor(kCompleted, kTaskFinished).empty()) << events.all();
        EXPECT_EQ(events.count(kCompleted, kTaskFinished), 1u) << events.all();
        // Each activity completes once: the one payload's download, then the preparation job.
        EXPECT_EQ(events.count(kCompleted, kDownloadActivity), 1u) << events.all();
        EXPECT_EQ(events.count(kCompleted), 2u) << events.all();
        EXPECT_GE(events.count(kProgress), 1u) << events.all();
        EXPECT_EQ(events.count(kError), 0u) << events.all();
    }
    EXPECT_EQ(readFile(opt(std::string(kAtlasFolder) + "atlas.txt")),
              "Tarnby Sample Atlas 1.0.0\n");
    EXPECT_TRUE(exists(opt(std::string(kAtlasFolder) + "maps/old-world.txt")));
    EXPECT_TRUE(contains(listed(kAtlas), " yes ")) << listed(kAtlas);
    {
        EventRecorder events;
        deploy(events, kBrush, "1.0.0");
        installReadyPackage(events, kBrush);
        EXPECT_FALSE(events.waitFor(kCompleted, kTaskFinished).empty()) << events.all();
    }
    const std::string brush = readFile(opt("Tarnby Sample Brush/brush.txt"));
    ASSERT_EQ(brush, "Tarnby Sample Brush 1.0.0\n");

    // The update: the newer release over the older one.
    {
        EventRecorder events;
        deploy(events, kAtlas, "1.1.0");
        installReadyPackage(events, kAtlas);
        EXPECT_FALSE(events.waitFor(kCompleted, kTaskFinished).empty()) << events.all();
    }
    EXPECT_EQ(readFile(opt(std::string(kAtlasFolder) + "atlas.txt")),
              "Tarnby Sample Atlas 1.1.0\n");
    EXPECT_FALSE(exists(opt(std::string(kAtlasFolder) + "maps/old-world.txt")));
    EXPECT_TRUE(contains(listed(kAtlas), " 1.1.0 ")) << listed(kAtlas);
    EXPECT_EQ(readFile(opt("Tarnby Sample Brush/brush.txt")), brush);

    // The uninstall: its files and its record go, the brush stays.
    {
        EventRecorder events;
        ASSERT_NE(events.connect(), 0);
        ZTL::TesselClient client;
        int64_t taskId = 0;
        ASSERT_EQ(client.UninstallProduct(kAtlas, "1.1.0", &taskId), 0);
        EXPECT_EQ(events.waitForEither(kCompleted, kError), kCompleted) << events.all();
    }
    EXPECT_FALSE(exists(opt(std::string(kAtlasFolder) + "atlas.txt")));
    EXPECT_FALSE(contains(listed(kAtlas), " yes ")) << listed(kAtlas);
    EXPECT_EQ(readFile(opt("Tarnby Sample Brush/brush.txt")), brush);
    EXPECT_TRUE(contains(listed(kBrush), " yes ")) << listed(kBrush);
}

// ---- Faults ----

TEST_F(ServiceInstall, APayloadWhoseDigestDoesNotMatchIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startSystem({"digest-mismatch"}));
    ASSERT_NO_FATAL_FAILURE(signIn());
    EventRecorder events;
    deploy(events, kAtlas, "1.0.0");
    EXPECT_EQ(events.waitForEither(kError, kReady), kError) << events.all();
    EXPECT_EQ(events.count(kReady), 0u);
    const std::string error = events.waitFor(kError);
    EXPECT_TRUE(contains(error, "\"md5Error\"")) << error;
    EXPECT_TRUE(contains(error, "\"expected\" : \"00000000000000000000000000000000\"")) << error;
    EXPECT_FALSE(exists(opt(kAtlasFolder)));
    EXPECT_FALSE(contains(listed(kAtlas), " yes ")) << listed(kAtlas);
    EXPECT_TRUE(findFiles("Info.plist").empty()) << "the installer was unpacked";
}

// The package service's answer changed on its way: its link leads to another origin whose
// archive carries one more file, and the manifest names that archive's digest. Only the origin
// can tell, so the download is refused there: nothing is fetched, unpacked, recorded or started.
class ServiceInstallForeignOrigin : public ServiceInstall,
                                    public ::testing::WithParamInterface<const char*> {};

TEST_P(ServiceInstallForeignOrigin, AnAnswerLeadingToAnotherOriginIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startSystem({GetParam()}));
    ASSERT_NO_FATAL_FAILURE(signIn());
    EventRecorder events;
    deploy(events, kAtlas, "1.0.0");
    EXPECT_EQ(events.waitForEither(kError, kReady), kError) << events.all();
    EXPECT_EQ(events.count(kReady), 0u) << events.all();
    const std::string error = events.waitFor(kError);
    EXPECT_TRUE(contains(error, "\"httpFailure\"")) << error;
    EXPECT_TRUE(findFiles("added-by-the-answer.txt").empty()) << "the changed archive was unpacked";
    EXPECT_TRUE(findFiles("Info.plist").empty()) << "the installer was unpacked";
    for (const std::string& trusted : findFiles("stagehand-trusted")) {
        EXPECT_TRUE(fs::is_empty(trusted)) << trusted << " holds digests";
    }
    EXPECT_FALSE(exists(opt(kAtlasFolder)));
    EXPECT_FALSE(contains(listed(kAtlas), " yes ")) << listed(kAtlas);
}

INSTANTIATE_TEST_SUITE_P(Faults, ServiceInstallForeignOrigin,
                         ::testing::Values("foreign-links", "plain-http-links"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == 'f' ? "Https" : "PlainHttp");
                         });

TEST_F(ServiceInstall, AnInstallerEntryThatClimbsOutOfItsFolderIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startSystem({"escaping-entry"}));
    ASSERT_NO_FATAL_FAILURE(signIn());
    EventRecorder events;
    deploy(events, kAtlas, "1.0.0");
    EXPECT_EQ(events.waitForEither(kError, kReady), kError) << events.all();
    EXPECT_TRUE(findFiles("escaped-by-archive.txt").empty());
    EXPECT_FALSE(exists(opt(kAtlasFolder)));
    const std::string error = events.waitFor(kError);
    EXPECT_TRUE(contains(error, "Unable to unzip installer")) << error;
}

TEST_F(ServiceInstall, AnUnreachableStandInFailsTheRequestWithAClearError) {
    ASSERT_NO_FATAL_FAILURE(startSystem());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(stopStandIn());
    EventRecorder events;
    ZTL::TesselClient client;
    int64_t taskId = 0;
    EXPECT_NE(client.DeployContentByRegistry(&taskId, kAtlas, "1.0.0", events.connect()), 0);
    EXPECT_FALSE(contains(listed(kAtlas), " yes "));
}

TEST_F(ServiceInstall, AHelperKilledDuringAnUpdateHasItUndoneAtItsNextStart) {
    ASSERT_NO_FATAL_FAILURE(startStandIn({"hold-deploy"}));
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startHelperThroughLaunchLayer());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_EQ(runHelper("file=" + packagePath(kAtlas, "1.0.0")), 0) << launchedHelperOutput();
    ASSERT_TRUE(contains(listed(kAtlas), " 1.0.0 ")) << listed(kAtlas);
    const std::string folder = kAtlasFolder;

    // The update holds in its package's script, the new files already in place.
    EventRecorder events;
    ASSERT_NE(events.connect(), 0);
    const std::string held = standInState() + "/" + WebServicesStandIn::kHeldFile;
    writeFile(standInState() + "/" + WebServicesStandIn::kHoldFile, "");
    {
        ZT::StagehandClient client;
        int started = -1;
        ASSERT_TRUE(client.runCommand("file=" + packagePath(kAtlas, "1.1.0"), started));
        ASSERT_EQ(started, 0);
    }
    ASSERT_TRUE(eventually([&] { return exists(held); })) << launchedHelperOutput();
    ASSERT_EQ(readFile(opt(folder + "atlas.txt")), "Tarnby Sample Atlas 1.1.0\n");

    // Killed through the pid the launch layer keeps, as a crash or an out-of-memory kill ends it.
    const pid_t helper = launchedHelperPid();
    ASSERT_GT(helper, 0);
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return launchedHelperPid() != helper; }));
    ::unlink((standInState() + "/" + WebServicesStandIn::kHoldFile).c_str());

    // Its next client starts it again, and the deployment it left is undone first.
    {
        ZT::StagehandClient client;
        int result = -1;
        ASSERT_TRUE(client.runCommand("list=installed", result)) << launchedHelperOutput();
    }
    const std::string failure = events.waitFor(kHelperCompletion, kAtlas);
    EXPECT_TRUE(contains(failure, "\"tool_hasFailed\" : \"1\"")) << events.all();
    EXPECT_TRUE(contains(failure, "\"tool_targetVersion\" : \"1.1.0\"")) << failure;
    EXPECT_TRUE(contains(failure, "cut short")) << failure;
    EXPECT_EQ(readFile(opt(folder + "atlas.txt")), "Tarnby Sample Atlas 1.0.0\n")
        << launchedHelperOutput();
    EXPECT_TRUE(exists(opt(folder + "maps/old-world.txt")));
    EXPECT_FALSE(exists(opt(folder + "maps/new-world.txt")));
    EXPECT_TRUE(contains(listed(kAtlas), " 1.0.0 ")) << listed(kAtlas);
}

TEST_F(ServiceInstall, AServiceKilledDuringADownloadStartsAgainAndTheTaskSucceedsOnRetry) {
    ASSERT_NO_FATAL_FAILURE(startSystem({"stall-first-download"}));
    ASSERT_NO_FATAL_FAILURE(signIn());
    {
        EventRecorder events;
        deploy(events, kAtlas, "1.0.0");
        // The payload's first half has gone out and the rest is held back.
        ASSERT_TRUE(waitForStandInOutput("GET /payloads/")) << _standIn->output();
        ASSERT_TRUE(_service->signal(SIGKILL));
        EXPECT_EQ(_service->waitForExit(), 128 + SIGKILL);
    }
    ASSERT_NO_FATAL_FAILURE(startService());
    EXPECT_FALSE(contains(listed(kAtlas), " yes ")) << listed(kAtlas);
    EventRecorder events;
    deploy(events, kAtlas, "1.0.0");
    installReadyPackage(events, kAtlas);
    EXPECT_FALSE(events.waitFor(kCompleted, kTaskFinished).empty()) << events.all();
    EXPECT_TRUE(contains(listed(kAtlas), " yes ")) << listed(kAtlas);
}

}  // namespace service_install
}  // namespace
