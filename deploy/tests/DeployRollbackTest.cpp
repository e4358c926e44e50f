/*
 * Checks that a deployment can be undone inside the process that ran it. DeployRollback stashes
 * originals, remembers placed items and collects product registrations; Rollback then reverses the
 * files, and RollbackTesselData separately reverses the registrations through a client. A fake
 * service answers the client and keeps its requests, so the tests can compare what was sent. The
 * stash folder is tied to the object's lifetime, which is why the tests put the object in an inner
 * scope and look at the folder afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "deploy/DeployRollback.h"
#include "foundation/json/picojson.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/TesselClient.h"
#include "model/FileUtils.h"
#include "testing/FakeService.h"
#include "testing/LogCapture.h"
#include "testing/TestRoot.h"

using ZT::DeployRollback;
using ZT::test::FakeService;

namespace {
namespace deploy_rollback {

const char kHandshakeReply[] = R"({"tessel.api.version":"2.0","tessel.session":"tok-1"})";

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
    std::string text;
    ZTL::FileUtils::ReadTextFile(path, text);
    return text;
}

bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

ZTL::ProductData product(const std::string& id, const std::string& version) {
    ZTL::ProductData p;
    p.SetValue("identifier", id);
    p.SetValue("version", version);
    return p;
}

// The text must hold a JSON object, since contains works on objects alone. A missing member gives
// an empty string, and numbers and other values are turned into text.
std::string member(const std::string& json, const std::string& name) {
    picojson::value value;
    picojson::parse(value, json);
    return value.contains(name) ? value.get(name).to_str() : std::string();
}

class Rollback : public ::testing::Test {
  protected:
    void SetUp() override {
        // The token is set through a static call and would outlive a test, so it is reset before
        // each one.
        ZTL::ProductAPI::SetTesselToken("");
        _service = std::make_unique<FakeService>(std::vector<ZT::test::CannedReply>{
            {"/tessel/v1/handshake", ZT::eServerRequestPost, 0, kHandshakeReply},
            {"/tessel/v1/products/add_or_update", ZT::eServerRequestPost, 0, "{}"},
            {"/tessel/v1/products/remove", ZT::eServerRequestPost, 0, "{}"}});
        ASSERT_TRUE(_service->start());
        _dir = ZT::test::TestRoot::makeFolder("target");
    }

    // Leaves out the handshake, so the counts below cover product calls alone.
    std::vector<ZT::test::ReceivedRequest> productRequests() {
        std::vector<ZT::test::ReceivedRequest> out;
        for (const auto& r : _service->received()) {
            if (r.path != "/tessel/v1/handshake") {
                out.push_back(r);
            }
        }
        return out;
    }

    std::unique_ptr<FakeService> _service;
    std::string _dir;
};

// Covers overwritten originals, new items, a planted link and both kinds of registration, then
// repeats the rollback to show that finished work is not done twice.
TEST_F(Rollback, PutsOriginalsAndRegistrationsBackOnceAndASecondRollbackChangesNothing) {
    ZT::test::LogCapture log("deploy");
    // Originals: a file and a folder that the deployment overwrites.
    writeFile(_dir + "/config.txt", "original\nbytes");
    ASSERT_EQ(::mkdir((_dir + "/Plugin").c_str(), 0755), 0);
    writeFile(_dir + "/Plugin/a.bin", "old a");
    const std::string outside = ZT::test::TestRoot::makeFolder("outside") + "/target";
    writeFile(outside, "not ours");

    std::string stashFolder;
    {
        DeployRollback rollback(false);
        stashFolder = rollback.GetStashFolder();
        ASSERT_TRUE(ZTL::FileUtils::DirectoryExists(stashFolder));

        ASSERT_TRUE(rollback.StashFilesAtPath(_dir + "/config.txt"));
        ASSERT_TRUE(rollback.StashFilesAtPath(_dir + "/Plugin"));
        // The original was moved into the stash, not copied, so its path is free for the deployed
        // file.
        EXPECT_FALSE(lexists(_dir + "/config.txt"));
        writeFile(_dir + "/config.txt", "deployed");
        ASSERT_EQ(::mkdir((_dir + "/Plugin").c_str(), 0755), 0);
        writeFile(_dir + "/Plugin/b.bin", "new b");
        writeFile(_dir + "/fresh.txt", "new");
        // A link planted where the deployment placed an item.
        ASSERT_EQ(::symlink(outside.c_str(), (_dir + "/planted").c_str()), 0);
        // "fresh.txt" is added twice on purpose: five calls leave four items, so a path is kept
        // once per payload. The overwritten items are listed too, since their new versions must go
        // before the originals return.
        for (const char* name : {"config.txt", "Plugin", "fresh.txt", "planted", "fresh.txt"}) {
            rollback.AddInstalledItem("com.a_v2.0", "payload1", _dir + "/" + name);
        }
        EXPECT_EQ(rollback.GetInstalledItems().at("com.a_v2.0").at("payload1").size(), 4u);

        ZTL::ProductData priorA = product("com.a", "1.0");
        priorA.SetValue("display_name", "A one");
        // The next call uses the same key and replaces this entry. Had this one been kept,
        // rollback would have no earlier product to return to and would not send version 1.0.
        rollback.RegisterTesselData("com.a_v2.0", product("com.a", "9.9"), ZTL::ProductData());
        rollback.RegisterTesselData("com.a_v2.0", product("com.a", "2.0"), priorA);
        rollback.RegisterTesselData("com.b_v1.0", product("com.b", "1.0"), ZTL::ProductData());

        rollback.Rollback();
        EXPECT_EQ(readFile(_dir + "/config.txt"), "original\nbytes");
        EXPECT_EQ(readFile(_dir + "/Plugin/a.bin"), "old a");
        // The folder is swapped back as a whole. Merging the old content into the new folder would
        // leave this file behind.
        EXPECT_FALSE(lexists(_dir + "/Plugin/b.bin"));
        EXPECT_FALSE(lexists(_dir + "/fresh.txt"));
        EXPECT_FALSE(lexists(_dir + "/planted"));
        // The link itself was deleted and not followed, so the file it pointed to survives.
        EXPECT_EQ(readFile(outside), "not ours");
        EXPECT_TRUE(log.contains("Rollback installation"));
        EXPECT_TRUE(log.contains("Restoring original file at " + _dir + "/config.txt"));

        ZTL::TesselClient client;
        ZTL::SessionInfo session;
        rollback.RollbackTesselData(client, session);
        const auto requests = productRequests();
        // One request for each registration key. "com.a" had an earlier product, which is
        // registered again with its version and display name; "com.b" had none, so it is removed.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].path, "/tessel/v1/products/add_or_update");
        EXPECT_EQ(member(requests[0].content, "version"), "1.0");
        EXPECT_EQ(member(requests[0].content, "display_name"), "A one");
        EXPECT_EQ(requests[1].path, "/tessel/v1/products/remove");
        EXPECT_EQ(member(requests[1].content, "identifier"), "com.b");

        // What a second rollback could touch now belongs to someone else.
        writeFile(_dir + "/fresh.txt", "someone else's");
        // "fresh.txt" was placed by the deployment but has been undone already. A rollback that
        // still remembered it would delete a file it no longer owns.
        rollback.Rollback();
        rollback.RollbackTesselData(client, session);
        EXPECT_EQ(readFile(_dir + "/fresh.txt"), "someone else's");
        EXPECT_EQ(readFile(_dir + "/config.txt"), "original\nbytes");
        EXPECT_EQ(readFile(_dir + "/Plugin/a.bin"), "old a");
        EXPECT_EQ(productRequests().size(), 2u);
    }
    // Everything was restored, so the stash folder goes when the object is destroyed.
    EXPECT_FALSE(lexists(stashFolder));
}

TEST_F(Rollback, ARefusedRegistrationStaysForAnotherTry) {
    _service->addReply({"/tessel/v1/products/remove", ZT::eServerRequestPost, 500, "{}"});
    ZT::test::LogCapture log("deploy");
    DeployRollback rollback(false);
    // There is no earlier product, so undoing this means a remove request, the one the service now
    // answers with 500.
    rollback.RegisterTesselData("com.b_v1.0", product("com.b", "1.0"), ZTL::ProductData());
    ZTL::TesselClient client;
    ZTL::SessionInfo session;
    rollback.RollbackTesselData(client, session);
    EXPECT_TRUE(log.contains("failed to roll back product  in Tarnby Service database; result:"));
    // The refused entry is kept, so a later RollbackTesselData call can send it again. An entry
    // that succeeded is not sent a second time.
    EXPECT_EQ(rollback.GetRegisteredProductData().size(), 1u);
}

// Shows two failures: an item that cannot be stashed, and a stashed original that cannot be put
// back. In the second case the stash holds the last copy, so it must outlive the rollback object.
TEST_F(Rollback, StashingReportsFailureAndAFailedRestoreKeepsTheStash) {
    ZT::test::LogCapture log("deploy");
    std::string stashFolder;
    std::string stashed;
    {
        DeployRollback rollback(true);
        stashFolder = rollback.GetStashFolder();
        EXPECT_FALSE(rollback.StashFilesAtPath(_dir + "/missing"));
        EXPECT_TRUE(log.contains("Failed to move/copy existing item to rollback stash, from " +
                                 _dir + "/missing"));
        // A failed stash leaves no entry behind, so rollback will not try to restore something it
        // never held.
        EXPECT_TRUE(rollback.GetStashEntries().empty());

        ASSERT_EQ(::mkdir((_dir + "/sub").c_str(), 0755), 0);
        writeFile(_dir + "/sub/only-copy", "irreplaceable");
        ASSERT_TRUE(rollback.StashFilesAtPath(_dir + "/sub/only-copy"));
        stashed = rollback.GetStashEntries().at(0).stashPath;
        // The original's folder becomes a file: the original cannot go back.
        ASSERT_EQ(::rmdir((_dir + "/sub").c_str()), 0);
        // With a plain file at "sub", the path "sub/only-copy" cannot be created, so the restore
        // has to fail. The rmdir before it succeeds because stashing moved the folder's single
        // file away.
        writeFile(_dir + "/sub", "in the way");
        rollback.Rollback();
        EXPECT_TRUE(log.contains("Failed to restore original file at " + _dir +
                                 "/sub/only-copy from " + stashed));
    }
    EXPECT_TRUE(log.contains("Keeping rollback stash directory " + stashFolder));
    // Checked after the object is gone: its destructor left the folder and the stashed bytes in
    // place.
    EXPECT_EQ(readFile(stashed), "irreplaceable");
    // The kept folder now belongs to the test, which has to delete it.
    ZTL::FileUtils::DeleteNoFollow(stashFolder);
}

}  // namespace deploy_rollback
}  // namespace
