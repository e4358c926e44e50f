// The service or the helper killed at each named step of an install, an update and an uninstall:
// after a restart the database opens, files and records agree, nothing is left in the download
// and staging folders, and the same request then succeeds.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "deploy/protocol/StagehandClient.h"
#include "foundation/PlatformLocations.h"
#include "messaging/client/TesselClient.h"
#include "testing/TestRoot.h"
#include "testing/WebServicesStandIn.h"
#include "tests/e2e/EndToEndFixture.h"

namespace {
namespace kill_loop {

namespace fs = std::filesystem;
using ZT::test::ProgramResult;
using ZT::test::TestRoot;
using ZT::test::WebServicesStandIn;

constexpr const char* kAtlas = "com.tarnby.atlas";
constexpr const char* kAtlasFile = "Tarnby Sample Atlas/atlas.txt";
constexpr int kBusy = 400;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Where leftovers would lie, each with the names that count as litter there. The helper keeps
// its extraction folders ("tmp<stem>-tmp...") in a work folder of its own under the run folder;
// the TMPDIR it is given is checked too, in case it ever falls back to it.
struct LitterPlace {
    std::string folder;
    std::function<bool(const std::string& name)> isLitter;
};

std::vector<std::string> litterIn(const LitterPlace& place) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(place.folder, error), end; it != end;
         it.increment(error)) {
        if (!error && place.isLitter(it->path().filename().string())) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

class KillLoop : public ZT::test::EndToEnd {
  protected:
    void SetUp() override {
        // The helper's temporary folders under the test's root, where they can be checked.
        _helperTemp = TestRoot::path() + "/helper-tmp";
        fs::create_directories(_helperTemp);
        ::setenv("TMPDIR", _helperTemp.c_str(), 1);
    }

    std::string downloads() const {
        return TestRoot::path() + "/var/opt/Veltro/Service/Downloads";
    }

    static bool isExtractionFolder(const std::string& name) {
        // The running helper's own logging folder ("tmp-tmp...") is not a deployment's.
        return name.rfind("tmp", 0) == 0 && name.rfind("tmp-tmp", 0) != 0;
    }

    static std::string helperWorkFolder() {
        std::string run;
        ZT::PlatformLocations::getRunDir(run);
        return run + "/stagehand";
    }

    std::vector<LitterPlace> litterPlaces() const {
        return {
            {downloads(), [](const std::string& name) { return contains(name, ".part-"); }},
            {downloads(), [](const std::string& name) { return contains(name, "qvo_fallback"); }},
            {_helperTemp, isExtractionFolder},
            {helperWorkFolder(), isExtractionFolder},
        };
    }

    // The invariants after a restart: the service answers from its database, the record and the
    // files agree on the version installed (empty: none), and no litter is left.
    void expectConsistent(const std::string& installedVersion) {
        const ProgramResult info = qv1({"service", "info"});
        EXPECT_TRUE(info.exited(0)) << info.out << info.err;
        const std::string line = listed(kAtlas);
        if (installedVersion.empty()) {
            EXPECT_FALSE(contains(line, " yes ")) << line;
            EXPECT_FALSE(exists(opt(kAtlasFile)));
        } else {
            EXPECT_TRUE(contains(line, " " + installedVersion + " ") && contains(line, " yes "))
                << line;
            EXPECT_EQ(readFile(opt(kAtlasFile)), "Tarnby Sample Atlas " + installedVersion + "\n");
        }
        for (const LitterPlace& place : litterPlaces()) {
            EXPECT_EQ(litterIn(place), std::vector<std::string>{}) << place.folder;
        }
    }

    // Asks the service for the release; the packages folder of the installer it prepares.
    std::string downloadRelease(const std::string& version) {
        ZTL::TesselClient client;
        int64_t taskId = 0;
        EXPECT_EQ(client.DeployContentByRegistry(&taskId, kAtlas, version, 0), 0);
        std::string packages;
        EXPECT_TRUE(eventually([&] {
            packages = preparedPackages(version);
            return !packages.empty();
        })) << ZT::test::ServiceProcess::serviceLog();
        return packages;
    }

    // The packages folder of a prepared installer of the version in the downloads folder.
    std::string preparedPackages(const std::string& version) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(downloads(), error), end; it != end;
             it.increment(error)) {
            const std::string path = it->path().string();
            if (!error && it->path().filename() == std::string(kAtlas) + ".zip" &&
                contains(path, "/Resources/packages/") &&
                contains(readFile(path.substr(0, path.find(".app/") + 4) +
                                  "/Contents/Info.plist"),
                         "<string>" + version + "</string>")) {
                return it->path().parent_path().string();
            }
        }
        return std::string();
    }

    // Starts the deployment of the packages folder, held in its package's script once the new
    // files are in place; returns when it holds there.
    void startHeldDeploy(const std::string& packages) {
        writeFile(standInState() + "/" + WebServicesStandIn::kHoldFile, "");
        ZT::StagehandClient client;
        int started = -1;
        ASSERT_TRUE(client.runCommand("dir=\"" + packages + "\"", started));
        ASSERT_EQ(started, 0);
        ASSERT_TRUE(eventually([&] { return exists(heldFile()); })) << _helper->output();
    }
    // The held script ends with its helper; the next deployment goes through.
    void releaseHold() {
        fs::remove(standInState() + "/" + WebServicesStandIn::kHoldFile);
        fs::remove(heldFile());
    }
    std::string heldFile() const { return standInState() + "/" + WebServicesStandIn::kHeldFile; }

    // Waits until the helper takes commands again, its run over.
    void waitForHelperIdle() {
        EXPECT_TRUE(eventually([] {
            ZT::StagehandClient client;
            int result = -1;
            return client.runCommand("list=installed", result) && result != kBusy;
        })) << _helper->output();
    }

    void killService() {
        ASSERT_TRUE(_service->signal(SIGKILL));
        ASSERT_EQ(_service->waitForExit(), 128 + SIGKILL);
    }
    void killHelper() {
        ASSERT_TRUE(_helper->signal(SIGKILL));
        ASSERT_EQ(_helper->waitForExit(), 128 + SIGKILL);
    }

    std::string _helperTemp;
};

TEST_F(KillLoop, EveryStepOfAnInstallUpdateAndUninstallSurvivesAKill) {
    ASSERT_NO_FATAL_FAILURE(startStandIn({"stall-first-download", "hold-deploy"}));
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_NO_FATAL_FAILURE(signIn());

    {
        SCOPED_TRACE("install: the service killed while it downloads");
        ZTL::TesselClient client;
        int64_t taskId = 0;
        ASSERT_EQ(client.DeployContentByRegistry(&taskId, kAtlas, "1.0.0", 0), 0);
        // The payload's first half has gone out and the rest is held back.
        ASSERT_TRUE(waitForStandInOutput("GET /payloads/")) << _standIn->output();
        ASSERT_TRUE(eventually([&] { return !litterIn(litterPlaces()[0]).empty(); }))
            << _standIn->output();
        ASSERT_NO_FATAL_FAILURE(killService());
        ASSERT_NO_FATAL_FAILURE(startService());
        expectConsistent("");
    }
    // The same request: downloaded, verified and prepared (the stall was the first download's).
    std::string packages = downloadRelease("1.0.0");
    ASSERT_FALSE(packages.empty());

    {
        SCOPED_TRACE("install: the helper killed while it deploys");
        ASSERT_NO_FATAL_FAILURE(startHeldDeploy(packages));
        ASSERT_NO_FATAL_FAILURE(killHelper());
        releaseHold();
        ASSERT_NO_FATAL_FAILURE(startHelper());
        waitForHelperIdle();
        expectConsistent("");
    }
    ASSERT_EQ(runHelper("dir=\"" + packages + "\""), 0) << _helper->output();
    expectConsistent("1.0.0");

    const std::string update = downloadRelease("1.1.0");
    ASSERT_FALSE(update.empty());
    {
        SCOPED_TRACE("update: the helper killed while it deploys");
        ASSERT_NO_FATAL_FAILURE(startHeldDeploy(update));
        ASSERT_NO_FATAL_FAILURE(killHelper());
        releaseHold();
        ASSERT_NO_FATAL_FAILURE(startHelper());
        waitForHelperIdle();
        expectConsistent("1.0.0");
    }
    {
        // The held script lasts as long as its helper, so the service goes down first: the
        // helper meets it down when it would register the update.
        SCOPED_TRACE("update: the service down when the helper registers the product");
        ASSERT_NO_FATAL_FAILURE(killService());
        EXPECT_EQ(runHelper("dir=\"" + update + "\""), 0) << _helper->output();
        ASSERT_NO_FATAL_FAILURE(startService());
        expectConsistent("1.0.0");
    }
    ASSERT_EQ(runHelper("dir=\"" + update + "\""), 0) << _helper->output();
    expectConsistent("1.1.0");

    {
        SCOPED_TRACE("uninstall: the service down when the helper asks for the steps");
        ASSERT_NO_FATAL_FAILURE(killService());
        // The helper answers an uninstall line 0 whatever it gave (its completion event tells,
        // and has nobody to tell here): what counts is that nothing was removed.
        runHelper(std::string("command=uninstall identifier=") + kAtlas + " version=1.1.0");
        ASSERT_NO_FATAL_FAILURE(startService());
        expectConsistent("1.1.0");
    }
    EXPECT_EQ(runHelper(std::string("command=uninstall identifier=") + kAtlas + " version=1.1.0"),
              0)
        << _helper->output();
    expectConsistent("");
    // The suite of its only installed product is not installed either.
    EXPECT_FALSE(contains(listed("com.tarnby.studio"), " yes ")) << listed("com.tarnby.studio");
}

}  // namespace kill_loop
}  // namespace
