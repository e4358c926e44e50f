/*
 * Tests which releases count as updates for the installed products, and what a whole update check
 * leaves behind. The first test calls computeUpdates directly with manifests and records made in
 * memory. The others run a check through the controller: product and account rows go into the
 * database, a fake package service is given its answer, the promise is settled, and then the
 * returned list, the markers on the rows and the announced events are compared. Events come
 * through a listener that has to be drained before they are read, or a late one could be missed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ScheduledTaskManager.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "model/PackageManifest.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductUpdate.h"
#include "service/catalogue/tests/CatalogueFixture.h"
#include "service/catalogue/tests/TestFiles.h"
#include "service/host/ProductMaintenanceTasks.h"
#include "service/host/TesselClientSession.h"
#include "testing/FakeEndpointConfig.h"
#include "testing/FakePackageService.h"
#include "testing/FakeTaskFolders.h"
#include "testing/PromiseWait.h"

using namespace ZT;
using ZT::test::FakeRelease;

namespace {

RefPtr<PackageManifest> manifest(const std::string& name, const std::string& version,
                                 const std::string& uuid = "", const std::string& platform = "linux") {
    RefPtr<PackageManifest> made(new PackageManifest());
    made->setName(name);
    made->setVersion(Version::fromString(version));
    made->setPlatform(platform);
    made->setUUID(uuid.empty() ? name + "@" + version : uuid);
    return made;
}

// The display name falls back to the identifier, so the record never has an empty one.
TesselProductData installed(const std::string& identifier, const std::string& version,
                            const std::string& displayName = "") {
    TesselProductData record;
    record.data.SetValue(ZTL::kProductIdentifierKey, identifier);
    record.data.SetValue(ZTL::kProductVersionKey, version);
    record.data.SetValue(ZTL::kProductDisplayNameKey, displayName.empty() ? identifier : displayName);
    return record;
}

// "productId version uuid" of each update, in order.
std::vector<std::string> summary(const ProductUpdateList& updates) {
    // Lines keep the order of the list and repeat for repeated updates, so a comparison also
    // catches a wrong order or a missing duplicate.
    std::vector<std::string> lines;
    for (const ProductUpdate& update : updates) {
        lines.push_back(update.productId + " " + update.version + " " + update.uuid);
    }
    return lines;
}

}  // namespace

// Each installed record is matched on its own, so two outdated versions give two equal lines. An
// installed version of another major does not count as current: 2025.0 is still offered 2024.3.
// The veltroapp installer needs no installed record; 2024.0.0.22 is offered and 2024.0.0.21 is
// not, so the fourth part counts although the printed version stops at 2024.0.0. The dyadix
// release yields a standalone update as well as one for the installed product.
TEST(UpdateComputationTest, ReleasesAgainstInstalledVersions) {
    struct Case {
        const char* name;
        std::vector<RefPtr<PackageManifest>> releases;
        std::vector<TesselProductData> products;
        std::vector<std::string> expected;
    } cases[] = {
        {"same major older and an older major",
         {manifest("net.veltro.halcyon-installer", "2024.2", "r1")},
         {installed("net.veltro.halcyon", "2024.1"), installed("net.veltro.halcyon", "2023.5")},
         {"net.veltro.halcyon 2024.2.0 r1", "net.veltro.halcyon 2024.2.0 r1"}},
        {"already current", {manifest("net.veltro.halcyon-installer", "2024.2")},
         {installed("net.veltro.halcyon", "2024.2")}, {}},
        {"newer major installed",
         {manifest("net.veltro.halcyon-installer", "2024.3", "r2")},
         {installed("net.veltro.halcyon", "2025.0")},
         {"net.veltro.halcyon 2024.3.0 r2"}},
        {"higher release wins, equal keeps the first",
         {manifest("net.veltro.lumbra-installer", "2024.2", "a"),
          manifest("net.veltro.lumbra-installer", "2024.3", "b"),
          manifest("net.veltro.lumbra-installer", "2024.3", "c")},
         {installed("net.veltro.lumbra", "2024.1")},
         {"net.veltro.lumbra 2024.3.0 b"}},
        {"not installed", {manifest("net.veltro.vexa-installer", "2024.2")}, {}, {}},
        {"another platform",
         {manifest("net.veltro.halcyon-installer", "2024.2", "", "macos")},
         {installed("net.veltro.halcyon", "2024.1")}, {}},
        {"the application's own installer",
         {manifest("net.veltro.veltroapp-installer", "2024.0.0.22", "app")},
         {},
         {"net.veltro.veltroapp 2024.0.0 app"}},
        {"the application is current",
         {manifest("net.veltro.veltroapp-installer", "2024.0.0.21")}, {}, {}},
        {"the legacy audio-sync name",
         {manifest("com.tarnby.dyadix-installer", "2024.2", "d")},
         {installed("com.tarnby.vantor.dyadix", "2024.1")},
         {"com.tarnby.standalone.dyadix 2024.2.0 d", "com.tarnby.vantor.dyadix 2024.2.0 d"}},
    };
    for (const Case& c : cases) {
        PackageManifestList releases(c.releases.begin(), c.releases.end());
        EXPECT_EQ(summary(ProductController::computeUpdates(releases, c.products)), c.expected)
            << c.name;
    }

    // The update carries the release's name and the installed product's display name.
    PackageManifestList releases{manifest("net.veltro.halcyon-installer", "2024.2", "r1")};
    const ProductUpdateList updates = ProductController::computeUpdates(
        releases, {installed("net.veltro.halcyon", "2024.1", "Halcyon 2024")});
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].name, "net.veltro.halcyon-installer");
    EXPECT_EQ(updates[0].productDisplayName, "Halcyon 2024");
    json::Object object;
    ASSERT_TRUE(updates[0].populateJsonObject(object));
    // The comparison is on the written text, so the order of the members and the layout count too,
    // and the version appears in its three-part form: 2024.2 becomes 2024.2.0.
    EXPECT_EQ(json::Writer::ToString(json::UnknownElement(object)),
              "{\n\t\"name\" : \"net.veltro.halcyon-installer\",\n\t\"uuid\" : \"r1\",\n\t"
              "\"productId\" : \"net.veltro.halcyon\",\n\t\"productDisplayName\" : \"Halcyon "
              "2024\",\n\t\"version\" : \"2024.2.0\"\n}");
    json::Object nothing;
    // An update with nothing filled in refuses to be written.
    EXPECT_FALSE(ProductUpdate().populateJsonObject(nothing));
}

namespace {

// Adds a running fake package service and a downloads folder below the test's root to the
// catalogue fixture, along with helpers for waiting on checks and reading events.
class UpdateCheckTest : public test::CatalogueFixture {
  protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        // Started before a test can send its first query, and stopped in TearDown before the base
        // fixture goes away.
        service.start();
        downloads = test::rooted("/var/opt/Veltro/Service/Downloads");
        test::FakeTaskFolders::registered().setDownloadsFolder(downloads);
    }
    void TearDown() override {
        service.stop();
        CatalogueFixture::TearDown();
    }

    // Waits for the check and hands back its outcome.
    ProductUpdateList settle(const RefPtr<Promise<ProductUpdateList>>& check, std::string* error = nullptr) {
        ZT::test::WaitForPromise(check, "the update check");
        if (!check->resolved()) {
            // A check that did not resolve yields an empty list, the same as a check that found
            // nothing. Tests that must tell the two apart pass `error` and look at the message.
            if (error != nullptr) {
                *error = check->error().message;
            }
            return {};
        }
        // After this the events of a successful check can be read straight away. The rejected path
        // above returns without draining, so a test that looks at events after a failure drains
        // them itself.
        test::RecordingStreamListener::drain();
        return check->getResult();
    }

    // A machine user of this test only: tests of one process share the account rows' file.
    std::string user() const {
        // For example "ada-UpdatesAreTaggedAndAnnounced": the test's name keeps one test's account
        // row from being found by another.
        return std::string("ada-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    // The user name links the session to its account: it has to equal the name given to
    // addAccount, or the check is rejected with user.notfound.
    RefPtr<TesselClientSession> clientOf(const std::string& user) {
        RefPtr<TesselClientSession> session(new TesselClientSession(4242));
        session->username = user;
        return session;
    }

    std::string eventJson(const std::string& name) {
        for (const auto& event : events->events()) {
            if (event.name == name) {
                return json::Writer::ToString(json::UnknownElement(event.content));
            }
        }
        return "<none>";
    }

    // Polls, because the periodic task hands back no promise to wait for. The steady clock keeps
    // the 30-second limit independent of changes to the system time, and each round drains the
    // listener before it looks.
    bool waitForEvent(const std::string& name) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            test::RecordingStreamListener::drain();
            if (eventJson(name) != "<none>") {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    test::FakePackageService service;
    test::FakeEndpointConfig endpoint;
    std::string downloads;
};

}  // namespace

// A missing session has to stop the check before it has any effect: the old download stays, no
// query goes out and no event is published.
TEST_F(UpdateCheckTest, WithoutASessionNothingHappens) {
    test::writeTestFile(downloads + "/halcyon-old.zip");
    struct timespec times[2];
    // Nine hours back, 9 * 3600 = 32400 seconds, for both the access and the modification time, so
    // that the file is plainly an old download and not one just written.
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 9 * 3600;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, (downloads + "/halcyon-old.zip").c_str(), times, AT_SYMLINK_NOFOLLOW);

    std::string error;
    settle(controller->checkForProductUpdates("ctx", RefPtr<TesselClientSession>()), &error);
    EXPECT_EQ(error, "client session is missing");
    EXPECT_TRUE(test::pathExists(downloads + "/halcyon-old.zip"));
    EXPECT_TRUE(service.queries().empty());
    EXPECT_TRUE(events->events().empty());
}

// Two installed versions of one product and one newer release give two equal updates, yet only one
// row is marked: 2024.1, which shares the release's major version. The installer's update is
// returned in the list but announced by an event of its own.
TEST_F(UpdateCheckTest, UpdatesAreTaggedAndAnnounced) {
    database->addProduct("com.tarnby.quelt.corva", "2024.1", 1);
    database->addProduct("com.tarnby.quelt.corva", "2023.5", 1);
    database->addAccount(user(), "ada@example.com", "cid-1");
    service.answerReleases({FakeRelease{"com.tarnby.quelt.corva-installer", "2024.2", "linux", "r1"},
                            FakeRelease{"net.veltro.veltroapp-installer", "2024.0.0.22", "linux", "app"}});

    std::string error;
    const ProductUpdateList updates =
        settle(controller->checkForProductUpdates("ctx-1", clientOf(user())), &error);
    EXPECT_EQ(error, "");
    // Both halcyon updates mark the 2024.1 row; the installer update stays in the list.
    EXPECT_EQ(summary(updates),
              (std::vector<std::string>{"com.tarnby.quelt.corva 2024.2.0 r1",
                                        "com.tarnby.quelt.corva 2024.2.0 r1",
                                        "net.veltro.veltroapp 2024.0.0 app"}));
    for (const ZTL::Product& row : rowsOf("com.tarnby.quelt.corva")) {
        // Both sides are booleans, so this demands the marker on 2024.1 and equally its absence on
        // 2023.5.
        EXPECT_EQ(row.updateAvailable, row.version == "2024.1") << row.version;
        if (row.updateAvailable) {
            EXPECT_EQ(row.updateManifestUuid, "r1");
            EXPECT_EQ(row.updateManifestVersion, "2024.2.0");
        }
    }
    EXPECT_EQ(eventJson("tessel.service.combo-updates-available"),
              "{\n\t\"version\" : \"2024.0.0\",\n\t\"contentIdentifier\" : "
              "\"net.veltro.veltroapp-installer\"\n}");
    const std::string available = eventJson("tessel.product.updates-available");
    // The context passed to the check comes back in the event, so a client can tell which request
    // it answers.
    EXPECT_NE(available.find("\"requestContext\" : \"ctx-1\""), std::string::npos) << available;
    EXPECT_EQ(available.find("veltroapp"), std::string::npos) << available;
    EXPECT_EQ(eventJson("tessel.product.no-updates-available"), "<none>");
    // The latest releases of the production stream were asked for.
    EXPECT_EQ(service.lastQuery().param("latestReleasesOnly"), "1");
}

// The installer's update does not count as a product update: with nothing else on offer, the
// products are announced as having none, with an empty list, while the installer's own event still
// goes out.
TEST_F(UpdateCheckTest, OnlyTheInstallerUpdateAnnouncesNoUpdates) {
    database->addAccount(user(), "ada@example.com", "cid-1");
    service.answerReleases({FakeRelease{"net.veltro.veltroapp-installer", "2024.0.0.22", "linux", "app"}});
    std::string error;
    settle(controller->checkForProductUpdates("ctx-2", clientOf(user())), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(eventJson("tessel.product.no-updates-available"),
              "{\n\t\"requestContext\" : \"ctx-2\",\n\t\"updates\" : []\n}");
    EXPECT_NE(eventJson("tessel.service.combo-updates-available"), "<none>");
}

// Covers two failures, an unknown user and a release query answered with status 500. Either one
// must reject the promise with a message, publish nothing and leave the installed row unmarked.
TEST_F(UpdateCheckTest, FailuresTravelToTheCallerWithoutEventsOrMarkers) {
    database->addProduct("com.tarnby.quelt.corva", "2024.1", 1);
    std::string error;
    // No account for the session's user: the accounts subsystem's own answer.
    settle(controller->checkForProductUpdates("ctx", clientOf("nobody")), &error);
    EXPECT_NE(error.find("\"user.notfound\""), std::string::npos) << error;
    EXPECT_NE(error.find("User has not logged in"), std::string::npos) << error;
    // The release query fails.
    database->addAccount(user(), "ada@example.com", "cid-1");
    service.answer(500, "down");
    // settle writes `error` only when a check fails, so a text left from the first failure would
    // hide a second check that wrongly succeeded.
    error.clear();
    settle(controller->checkForProductUpdates("ctx", clientOf(user())), &error);
    EXPECT_FALSE(error.empty());
    // settle returned before its own drain because the check failed; without this one an event
    // still on its way would go unnoticed.
    test::RecordingStreamListener::drain();
    EXPECT_TRUE(events->events().empty());
    for (const ZTL::Product& row : rowsOf("com.tarnby.quelt.corva")) {
        EXPECT_FALSE(row.updateAvailable);
    }
}

// Neither a client session nor an account row is set up here, so the check has to manage with the
// service's own session.
TEST_F(UpdateCheckTest, ThePeriodicTaskChecksUnderTheServicesOwnSession) {
    database->addProduct("com.tarnby.quelt.corva", "2024.1", 1);
    service.answerReleases({FakeRelease{"com.tarnby.quelt.corva-installer", "2024.2", "linux", "r1"}});
    // The task below is created without any reference to the controller; this registration is what
    // connects the two, so it comes first.
    ProductController::registerUpdateCheck(*controller);

    RefPtr<ScheduledTask> task = ProductMaintenanceTasks().createCheckForUpdatesTask(1200);
    bool ran = false;
    // Runs the task at once instead of waiting for its schedule. `ran` says only that the task
    // ran; the outcome of the check shows later, in the event.
    task->call(ran);
    EXPECT_TRUE(ran);
    ASSERT_TRUE(waitForEvent("tessel.product.updates-available"));
    bool tagged = false;
    for (const ZTL::Product& row : rowsOf("com.tarnby.quelt.corva")) {
        // One marked row is enough, whichever it is.
        tagged = tagged || row.updateAvailable;
    }
    EXPECT_TRUE(tagged);
}
