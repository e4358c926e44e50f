/*
 * Checks which output paths a product database backup accepts, how the maintenance options are
 * read, how the scheduled tasks are set up and how the resource answers requests. The paths are
 * built from the default backup folder and its parent, where the tests create real folders, files
 * and symbolic links. Some tests need the backup folder to be absent at their start, so they
 * depend on a place that earlier runs have not filled.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "foundation/ScheduledTaskManager.h"
#include "foundation/Url.h"
#include "foundation/json/Elements.h"
#include "messaging/ServerRequest.h"
#include "model/FileUtils.h"
#include "service/host/ProductMaintenanceResource.h"
#include "service/host/ProductMaintenanceTasks.h"
#include "testing/RecordingWriter.h"

using ZT::ProductMaintenanceResource;
using ZT::ProductMaintenanceTasks;
using ZT::ProductMaintenanceTasksOptions;

namespace {

std::string backupFolder() {
    return ProductMaintenanceTasksOptions::defaultBackupFolder();
}

// Creates missing parents as well, so asking for a subfolder also makes the backup folder. A
// failed ASSERT leaves just this helper; the calling test goes on.
void makeFolder(const std::string& path) {
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(path, 0700), 0) << path;
}

void writeMaintenanceFile(const std::string& path, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the caller's next step. An existing file is emptied first.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct ConfineCase {
    std::string requested;
    bool accepted;
    std::string path;  // when accepted
};

TEST(BackupOutputPath, OnlyAFileInsideTheBackupFolderReachedWithoutLinks) {
    const std::string folder = backupFolder();
    // A neighbour of the backup folder under the same parent, so one ".." too many leads there.
    const std::string outside = ZTL::FileUtils::Dirname(folder) + "/outside";
    makeFolder(folder + "/sub");
    makeFolder(folder + "/dir");
    makeFolder(outside);
    // Two links that look as if they lie inside the folder but lead out of it: this one as a
    // folder on the way, "linked.db" as the file itself.
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/link").c_str()), 0);
    writeMaintenanceFile(outside + "/target.db", "x");
    ASSERT_EQ(::symlink((outside + "/target.db").c_str(), (folder + "/linked.db").c_str()), 0);
    writeMaintenanceFile(folder + "/old.db", "x");

    // Paths are judged after "." and ".." are worked out, so "/sub/../y.db" becomes "/y.db", and a
    // folder such as "sub/new" need not exist yet. "-sibling" begins with the folder's name but
    // lies beside it, so comparing the start of the text is not enough. The last case holds a zero
    // byte, at which a C call would cut the name to "x.db".
    const ConfineCase cases[] = {
        {folder + "/x.db", true, folder + "/x.db"},
        {folder + "//./x.db", true, folder + "/x.db"},
        {folder + "/sub/../y.db", true, folder + "/y.db"},
        {folder + "/sub/new/z.db", true, folder + "/sub/new/z.db"},
        {folder + "/old.db", true, folder + "/old.db"},  // an earlier backup is replaced
        {"/tmp/x.db", false, ""},
        {outside + "/x.db", false, ""},
        {folder + "/../escape.db", false, ""},
        {folder + "/sub/../../escape.db", false, ""},
        {folder + "-sibling/x.db", false, ""},
        {folder, false, ""},
        {folder + "/", false, ""},
        {folder + "/sub/..", false, ""},
        {"x.db", false, ""},
        {"", false, ""},
        {folder + "/link/x.db", false, ""},
        {folder + "/linked.db", false, ""},
        {folder + "/dir", false, ""},
        {folder + "/old.db/x.db", false, ""},
        {std::string("/../") + folder, false, ""},
        {folder + "/x.db" + std::string(1, '\0') + "y", false, ""},
    };
    for (const ConfineCase& c : cases) {
        // Both strings are new for each case, so an error left from an earlier one cannot satisfy
        // the check for a message.
        std::string path;
        std::string error;
        EXPECT_EQ(ProductMaintenanceResource::confineOutputPath(c.requested, folder, path, error),
                  c.accepted)
            << c.requested << ": " << error;
        if (c.accepted) {
            EXPECT_EQ(path, c.path) << c.requested;
        } else {
            EXPECT_FALSE(error.empty()) << c.requested;
        }
    }
}

TEST(BackupOutputPath, ABackupFolderThatIsALinkIsRefused) {
    const std::string folder = backupFolder();
    const std::string elsewhere = ZTL::FileUtils::Dirname(folder) + "/elsewhere";
    makeFolder(elsewhere);
    // The backup folder's own path becomes the link, which works only if nothing exists there yet.
    ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
    std::string path;
    std::string error;
    EXPECT_FALSE(
        ProductMaintenanceResource::confineOutputPath(folder + "/x.db", folder, path, error));
    // Looks for the reason in the message, so that a refusal on other grounds does not pass.
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
}

TEST(ProductMaintenanceOptions, DefaultsAndOptionsFile) {
    const ProductMaintenanceTasksOptions defaults;
    EXPECT_EQ(defaults.databaseBackupPeriod, 1500);
    EXPECT_EQ(defaults.databaseBackupFolder, backupFolder());
    EXPECT_EQ(ProductMaintenanceTasks().defaultBackupFile(), backupFolder() + "/products.db.bak");

    const std::string folder = ZTL::FileUtils::Dirname(backupFolder());
    // Has to exist before the first case, because a folder that cannot be used is replaced by the
    // default one.
    makeFolder(folder + "/mine");
    // Each setting falls back separately: the second case has an unusable folder and the fourth
    // text is no JSON at all, while a period given as the string "60" is not taken as a number and
    // stays 1500.
    const struct {
        std::string text;
        int64_t period;
        std::string folder;
    } cases[] = {
        {"{\"databaseBackupPeriod\": 60, \"databaseBackupFolder\": \"" + folder + "/mine\"}", 60,
         folder + "/mine"},
        // A folder that cannot be written falls back to the default one.
        {"{\"databaseBackupFolder\": \"" + folder + "/missing/deeper\"}", 1500, backupFolder()},
        {"{\"databaseBackupPeriod\": \"60\"}", 1500, backupFolder()},
        {"not json", 1500, backupFolder()},
    };
    const std::string file = folder + "/options.json";
    for (const auto& c : cases) {
        writeMaintenanceFile(file, c.text);
        const ProductMaintenanceTasksOptions options(file.c_str());
        EXPECT_EQ(options.databaseBackupPeriod, c.period) << c.text;
        EXPECT_EQ(options.databaseBackupFolder, c.folder) << c.text;
    }
    // A file that does not exist leaves the defaults in place, as unreadable text does.
    const ProductMaintenanceTasksOptions missing((folder + "/none.json").c_str());
    EXPECT_EQ(missing.databaseBackupFolder, backupFolder());

    json::Object object;
    ASSERT_TRUE(defaults.populateJsonObject(object));
    // Fixes the number of members, so a new option that is written out fails here until the test
    // knows it.
    EXPECT_EQ(object.Size(), 2u);
    EXPECT_NE(object.Find("databaseBackupPeriod"), object.End());
    EXPECT_NE(object.Find("databaseBackupFolder"), object.End());
}

TEST(ProductMaintenanceTasks, TaskSettings) {
    const ProductMaintenanceTasks tasks;
    RefPtr<ZT::ScheduledTask> backup = tasks.createProductDbBackupTask();
    EXPECT_EQ(backup->getName(), "dbBackup");
    EXPECT_EQ(backup->getPoolName(), "kx.p.db");
    EXPECT_EQ(backup->getStrandName(), "kx.s.db");
    // The two tasks differ in where they run: the backup names a pool and a strand and stays off
    // the scheduler's thread, while the update check runs on that thread and names the pool
    // "none".
    EXPECT_FALSE(backup->callOnSchedulerThread);
    // The cast is unchecked and relies on createProductDbBackupTask() making a PeriodicTask. The
    // period is the default from the options.
    EXPECT_EQ(static_cast<ZT::PeriodicTask*>(backup.get())->getPeriod(), 1500);
    RefPtr<ZT::ScheduledTask> check = tasks.createCheckForUpdatesTask(1200);
    EXPECT_EQ(check->getName(), "checkForUpdates");
    EXPECT_EQ(check->getPoolName(), "none");
    EXPECT_TRUE(check->callOnSchedulerThread);
}

struct Reply {
    int16_t result;
    std::string body;
};

Reply send(ProductMaintenanceResource& resource, ZT::_zt_server_request_methods action,
           const std::string& content = "") {
    RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(
        ZT::Url::CreateFromAbsoluteURL("ds://localhost/backupProductDb"), action, content));
    // The request shares ownership through the RefPtr, and the plain pointer stays behind to read
    // the reply. It is valid while the request lives, so the body is copied into the Reply before
    // the function returns.
    auto* writer = new ZT::test::RecordingWriter();
    request->setMessageWriter(RefPtr<ZT::MessageWriter>(writer));
    const int16_t result = resource.handleRequest(request);
    return {result, writer->body()};
}

TEST(ProductMaintenanceResource, OnlyPostAndOnlyAPathInsideTheBackupFolder) {
    ProductMaintenanceResource resource{ProductMaintenanceTasks()};
    EXPECT_STREQ(resource.getResourceName(), "product");
    // Reading, updating and deleting are answered with 501, before a body plays any part: send()
    // passes an empty one here.
    for (auto action :
         {ZT::eServerRequestGet, ZT::eServerRequestUpdate, ZT::eServerRequestDelete}) {
        EXPECT_EQ(send(resource, action).result, 501) << action;
    }

    // Lies in the parent of the backup folder, so it is one level too high to be accepted.
    const std::string outside = ZTL::FileUtils::Dirname(backupFolder()) + "/x.db";
    const Reply refused =
        send(resource, ZT::eServerRequestPost, "{\"outputPath\": \"" + outside + "\"}");
    EXPECT_EQ(refused.result, 400);
    // The status is given twice, as the return value and inside the body, and both have to say
    // 400.
    EXPECT_NE(refused.body.find("\"status\" : 400"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("outputPath must name a file inside " + backupFolder()),
              std::string::npos)
        << refused.body;
    EXPECT_FALSE(ZTL::FileUtils::FileOrDirectoryExists(outside));
    // The refusal comes before anything is created: neither the file nor the backup folder itself
    // may have appeared.
    EXPECT_FALSE(ZTL::FileUtils::FileOrDirectoryExists(backupFolder()));
}

}  // namespace
