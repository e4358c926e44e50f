/*
 * Checks the ways a product leaves the catalogue: forgetting its data, recording an uninstall done
 * elsewhere, and uninstalling it with its files. The tests insert rows and create files under a
 * rooted test tree, run the controller through the fixture's helpers, and then compare install
 * states, stored paths, files on disk and announced events. In these rows 1 means installed, 0
 * uninstalled and -1 a placeholder. A recording activity shows what an uninstall reports along the
 * way. The last two tests take the path removal and the progress context on their own, without the
 * controller.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "model/TesselActivityError.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductException.h"
#include "service/catalogue/RecordedPathRemoval.h"
#include "service/catalogue/UninstallProductAction.h"
#include "service/catalogue/tests/CatalogueFixture.h"
#include "service/catalogue/tests/TestFiles.h"
#include "service/host/TesselClientSession.h"
#include "service/taskmodel/UninstallActivityProgress.h"
#include "service/taskmodel/UninstallRequest.h"
#include "testing/Log4CppCapture.h"

using ZT::ProductController;
using ZT::ProductException;
using ZT::test::CatalogueFixture;
using ZT::test::Log4CppCapture;

using ZT::test::pathExists;
using ZT::test::rooted;
using ZT::test::writeTestFile;

namespace {

// Expected once for an uninstall that succeeds. When a suite is uninstalled, the event list holds
// one entry for the whole operation, not one per member.
constexpr const char* kUninstalled = "tessel.product.uninstalled";

// Keeps what the uninstall reports to its task activity, instead of sending events.
class RecordingUninstallActivity : public ZT::UninstallActivityProgress {
  public:
    RecordingUninstallActivity() : UninstallActivityProgress(RefPtr<ZT::UninstallRequest>(), 7, -1) {}

    void emitProgress() override { record("progress"); }
    void emitCompleted() override { record("completed"); }
    // Keeps the error's type alone, so tests compare a short text such as "failure
    // productNotFound" and do not depend on the message.
    void emitFailure(const ZT::TesselActivityError& error) override {
        record("failure " + error.getType());
    }
    void emitCancellation(const Serializable&) override { record("cancelled"); }
    // File reports are counted instead of listed, which keeps the recorded list down to the order
    // of the larger steps whatever number of files is involved.
    void onProgressReceived(const ZT::TesselActivityProgress&) override { ++fileReports; }
    void onActivityCompleted(const ZT::TesselActivityProgress&) override { record("product done"); }

    // Hands out a copy made under the lock, so a test can walk the list without holding the mutex.
    std::vector<std::string> reports() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reports;
    }
    int fileReports = 0;

  private:
    void record(const std::string& what) {
        std::lock_guard<std::mutex> lock(_mutex);
        _reports.push_back(what);
    }
    std::mutex _mutex;
    std::vector<std::string> _reports;
};

class RemovalTest : public CatalogueFixture {
  protected:
    // A request names the product by identifier and version, not by its database id, so the
    // controller has to find the row itself.
    ZT::TesselProductData request(const ZTL::Product& row) {
        return record(row.identifier, row.version);
    }
    // Keeps the events whose name starts with "tessel.product."; rfind with position 0 matches at
    // the start or not at all. Other events the fixture collects do not disturb the comparisons.
    std::vector<std::string> productEvents() {
        std::vector<std::string> names;
        for (const std::string& name : events->names()) {
            if (name.rfind("tessel.product.", 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }
    // The row a test holds stays as it was when inserted, so the current state is read from the
    // database into a copy.
    int32_t stateOf(const ZTL::Product& row) {
        ZTL::Product copy(row);
        EXPECT_TRUE(ZTL::DbReader::Read(copy, database->db()));
        return copy.installState;
    }
};

// ---- Forgetting a product ----

TEST_F(RemovalTest, MasterProductsBecomePlaceholdersOthersAreDeleted) {
    const ZTL::Product master = database->addProduct("net.veltro.halcyon", "2024.1.0", 1, 0);
    database->addFilePaths(master, {"/opt/Halcyon"});
    const ZTL::Product other = database->addProduct("com.example.tool", "1.0", 1);
    database->addFilePaths(other, {"/opt/tool"});
    const ZTL::Product suite = database->addSuite("com.example", "1.0", {other});

    // The capture has to exist before the removal runs, since the message counted below is written
    // during it.
    Log4CppCapture log("products");
    onDb([&] { controller->removeProductData(request(master)); });
    // A placeholder keeps its row and its recorded paths; what changes is the state, from 1 to -1.
    // The other product below loses its row, its paths and its link to the suite.
    EXPECT_EQ(stateOf(master), -1);
    EXPECT_EQ(database->storedFilePaths(static_cast<int64_t>(master.GetDatabaseID())),
              std::vector<std::string>{"/opt/Halcyon"});
    EXPECT_EQ(log.count("Ignoring deletion request for: net.veltro.halcyon"), 1u);

    onDb([&] { controller->removeProductData(request(other)); });
    EXPECT_TRUE(rowsOf("com.example.tool").empty());
    EXPECT_TRUE(database->storedFilePaths(static_cast<int64_t>(other.GetDatabaseID())).empty());
    EXPECT_TRUE(database->storedSuiteLinks().empty());
    EXPECT_EQ(stateOf(suite), 1) << "the suite is not touched";
    EXPECT_TRUE(productEvents().empty()) << "forgetting announces nothing";

    // Only placeholders and uninstalled rows are left: nothing to remove.
    database->addProduct("com.example.gone", "1.0", 0);
    // A placeholder, an uninstalled row and a product without a row must all fail with the same
    // key.
    for (const char* identifier : {"net.veltro.halcyon", "com.example.gone", "com.example.none"}) {
        EXPECT_EQ(errorKeyOf([&] {
                      // The fifth character tells the identifiers apart: it is 'v' in
                      // "net.veltro.halcyon", whose row has version "2024.1.0", and 'e' in the
                      // "com.example" ones, which use "1.0".
                      controller->removeProductData(
                          record(identifier, identifier[4] == 'v' ? "2024.1.0" : "1.0"));
                  }),
                  ProductException::kProductMissing)
            << identifier;
    }
}

// ---- Recording an uninstall done elsewhere ----

TEST_F(RemovalTest, MarkingASuiteUninstalledClearsMembersFilesAndReceipts) {
    ZTL::Product installed = database->addProduct("com.example.suite.a", "1.0", 1);
    // A placeholder member next to an installed one: marking the suite itself sets both to 0,
    // whatever state they were in.
    ZTL::Product placeholder = database->addProduct("com.example.suite.b", "2.0", -1);
    database->addFilePaths(installed, {"/opt/a/one", "/opt/a/two"});
    const ZTL::Product suite = database->addSuite("com.example.suite", "3.0", {installed, placeholder});
    database->addFilePaths(suite, {"/opt/suite"});

    const std::string receipts = rooted("/var/opt/Tarnby/Installation Receipts");
    // The folder is absent at the start, so the one found after the mark comes from the receipts
    // written below, and the mark must leave it in place.
    EXPECT_FALSE(pathExists(receipts));
    // A receipt, and a receipt name that is a link to a file elsewhere: the link goes.
    writeTestFile(receipts + "/com.example.suite.a_v1.0-receipt.xml");
    const std::string outside = rooted("/srv/keep.xml");
    writeTestFile(outside);
    ASSERT_EQ(::symlink(outside.c_str(), (receipts + "/com.example.suite_v3.0-receipt.xml").c_str()),
              0);

    // An empty key means that nothing was thrown.
    EXPECT_EQ(errorKeyOf([&] { controller->markProductUninstalled(request(suite)); }), "");
    for (const ZTL::Product& row : {installed, placeholder, suite}) {
        EXPECT_EQ(stateOf(row), 0) << row.identifier;
        EXPECT_TRUE(database->storedFilePaths(static_cast<int64_t>(row.GetDatabaseID())).empty());
    }
    EXPECT_TRUE(pathExists(receipts));
    EXPECT_FALSE(pathExists(receipts + "/com.example.suite.a_v1.0-receipt.xml"));
    EXPECT_FALSE(pathExists(receipts + "/com.example.suite_v3.0-receipt.xml"));
    EXPECT_TRUE(pathExists(outside));
    // Three rows changed state, but the suite is announced as a single uninstall.
    EXPECT_EQ(productEvents(), std::vector<std::string>{kUninstalled});

    // Now nothing of it is installed; the strand is asserted before anything is read.
    EXPECT_EQ(errorKeyOf([&] { controller->markProductUninstalled(request(suite)); }),
              ProductException::kProductMissing);
    EXPECT_THROW(controller->markProductUninstalled(request(installed)), ProductException);
}

// Rows that do not commit are not reported uninstalled.
TEST_F(RemovalTest, AMarkThatDoesNotCommitAnnouncesNothing) {
    const ZTL::Product product = database->addProduct("com.example.tool", "1.0", 1);
    database->addFilePaths(product, {"/opt/tool"});
    ASSERT_EQ(database->db().Exec(
                  "PRAGMA foreign_keys = ON;"
                  "CREATE TABLE commit_guard (ref INTEGER REFERENCES ZTL_Product(product_id) "
                  "DEFERRABLE INITIALLY DEFERRED);"
                  "CREATE TRIGGER guard_update AFTER UPDATE ON ZTL_Product "
                  "BEGIN INSERT INTO commit_guard VALUES (-1); END;"),
              0);
    std::string message;
    EXPECT_EQ(errorKeyOf([&] { controller->markProductUninstalled(request(product)); }, &message),
              ProductException::kWriteError);
    EXPECT_EQ(message, "commit: FOREIGN KEY constraint failed");
    // The failed commit undoes the whole mark: the state is 1 again and the recorded path is still
    // there, so the catalogue shows the product as it was.
    EXPECT_EQ(stateOf(product), 1);
    EXPECT_EQ(database->storedFilePaths(static_cast<int64_t>(product.GetDatabaseID())).size(), 1u);
    EXPECT_TRUE(productEvents().empty());
}

TEST_F(RemovalTest, AReceiptNameOfSeveralComponentsTouchesNothing) {
    // The identifier climbs out of the receipts folder; its row is marked, no file is removed.
    const ZTL::Product odd = database->addProduct("../../../srv/victim", "1.0", 1);
    const std::string victim = rooted("/srv/victim_v1.0-receipt.xml");
    writeTestFile(victim);
    onDb([&] { controller->markProductUninstalled(request(odd)); });
    EXPECT_EQ(stateOf(odd), 0);
    EXPECT_TRUE(pathExists(victim));
}

// ---- Uninstalling ----

TEST_F(RemovalTest, UninstallDeletesRecordedFilesWithoutFollowingLinks) {
    const std::string outside = rooted("/srv/outside");
    writeTestFile(outside + "/precious");
    const std::string app = rooted("/opt/example");
    writeTestFile(app + "/bin/tool");
    writeTestFile(app + "/lib/library");
    // Both links point to the same outside folder but are recorded differently: "link" is listed
    // itself and may be removed as a link, while "linked-folder" appears as a parent of a listed
    // path and must not be walked through.
    ASSERT_EQ(::symlink(outside.c_str(), (app + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (app + "/linked-folder").c_str()), 0);

    ZTL::Product first = database->addProduct("com.example.suite.a", "1.0", 1);
    ZTL::Product second = database->addProduct("com.example.suite.b", "1.0", 1);
    // Two of these four paths can be removed and two must be refused: the base folder "/opt", and
    // the path that leads through a link. The refused "/opt" stands before the last path, so its
    // failure must not stop the loop.
    database->addFilePaths(first, {app + "/bin", app + "/link", rooted("/opt"),
                                   app + "/linked-folder/precious"});
    // A recorded path that no longer exists counts as removed, so it adds no failure for the
    // second product.
    database->addFilePaths(second, {app + "/lib/library", app + "/missing"});
    const ZTL::Product suite = database->addSuite("com.example.suite", "2.0", {first, second});

    RefPtr<RecordingUninstallActivity> activity(new RecordingUninstallActivity);
    Log4CppCapture log("products");
    EXPECT_EQ(errorKeyOf([&] {
                  controller->uninstallProduct(request(suite), RefPtr<ZT::TesselClientSession>(),
                                               activity);
              }),
              ProductException::kRemovalFailed);

    // Every path was tried: the link went, its target stayed; the refused ones are logged.
    EXPECT_FALSE(pathExists(app + "/bin"));
    EXPECT_FALSE(pathExists(app + "/link"));
    EXPECT_FALSE(pathExists(app + "/lib/library"));
    EXPECT_TRUE(pathExists(outside + "/precious"));
    EXPECT_TRUE(pathExists(rooted("/opt")));
    EXPECT_TRUE(log.contains("Failed to delete file: " + rooted("/opt")));
    EXPECT_TRUE(log.contains("Failed to delete file: " + app + "/linked-folder/precious"));

    // The first product is marked uninstalled although two of its paths were refused. The failure
    // shows in the thrown key, the activity and the suite's state, not in the state of the member.
    EXPECT_EQ(stateOf(first), 0);
    EXPECT_EQ(stateOf(second), 0);
    EXPECT_EQ(stateOf(suite), 1) << "a suite with a failed member stays installed";
    // The file records stay after an uninstall.
    EXPECT_EQ(database->storedFilePaths(static_cast<int64_t>(second.GetDatabaseID())).size(), 2u);
    const auto reports = activity->reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), "progress");
    // The failure is the last thing reported; no completion follows it.
    EXPECT_EQ(reports.back(), "failure cantRemoveExistingProducts");
    // The member with refused paths is reported as done as well, so this counts products worked
    // through, not products removed without error.
    EXPECT_EQ(std::count(reports.begin(), reports.end(), "product done"), 2);
    // A failed uninstall does not move on to the finished stage.
    EXPECT_EQ(activity->getCurrentStageIdx(), ZT::UninstallActivityProgress::kStageUninstalling);
    // Four recorded paths of the first product and two of the second make the six. The check is a
    // lower bound, so additional reports do not break it.
    EXPECT_GE(activity->fileReports, 6 + 2);
    EXPECT_TRUE(productEvents().empty());
}

TEST_F(RemovalTest, UninstallOfAProductCompletesAndAnnounces) {
    const std::string app = rooted("/opt/example");
    writeTestFile(app + "/bin/tool");
    const ZTL::Product product = database->addProduct("com.example.tool", "1.0", 1);
    // The folder itself is recorded, not the file in it, so the removal has to take the contents
    // along.
    database->addFilePaths(product, {app});

    onDb([&] {
        // Neither a session nor an activity is given: both may be null, and the uninstall still
        // removes the files, updates the row and announces the result.
        controller->uninstallProduct(request(product), RefPtr<ZT::TesselClientSession>(),
                                     RefPtr<ZT::UninstallActivityProgress>());
    });
    EXPECT_FALSE(pathExists(app));
    EXPECT_EQ(stateOf(product), 0);
    EXPECT_EQ(productEvents(), std::vector<std::string>{kUninstalled});
    const auto uninstalled = events->events().back();
    EXPECT_EQ(json::String(uninstalled.content["version"]).Value(), "1.0");
}

TEST_F(RemovalTest, UninstallOfASuiteWithoutMembersIsCancelledThenCompleted) {
    const ZTL::Product suite = database->addSuite("com.example.empty", "1.0", {});
    RefPtr<RecordingUninstallActivity> activity(new RecordingUninstallActivity);
    Log4CppCapture log("products");
    onDb([&] {
        controller->uninstallProduct(request(suite), RefPtr<ZT::TesselClientSession>(), activity);
    });
    EXPECT_EQ(log.count("No products found to uninstall."), 1u);
    // The cancellation does not end the uninstall. With no members there are no files to work on,
    // but progress goes on to completion, the suite's row is set to 0 and the event is sent.
    EXPECT_EQ(activity->reports(),
              (std::vector<std::string>{"progress", "cancelled", "progress", "completed"}));
    EXPECT_EQ(activity->getCurrentStageIdx(), ZT::UninstallActivityProgress::kStageFinished);
    EXPECT_EQ(stateOf(suite), 0);
    EXPECT_EQ(productEvents(), std::vector<std::string>{kUninstalled});
}

// A suite is installed while one of its products is: whichever way its last installed product
// goes, the suite goes with it, and not before.
TEST_F(RemovalTest, TheLastInstalledProductOfASuiteTakesTheSuiteWithIt) {
    // Runs the same scenario through both ways of uninstalling, so the rule for suites cannot hold
    // in one and be lost in the other.
    struct Way {
        const char* name;
        std::function<void(ProductController&, const ZT::TesselProductData&)> uninstall;
    } ways[] = {
        {"mark", [](ProductController& c, const ZT::TesselProductData& r) {
             c.markProductUninstalled(r);
         }},
        {"uninstall", [](ProductController& c, const ZT::TesselProductData& r) {
             c.uninstallProduct(r, RefPtr<ZT::TesselClientSession>(),
                                RefPtr<ZT::UninstallActivityProgress>());
         }},
    };
    for (const Way& way : ways) {
        // Adds the name of the way to failure messages, which otherwise would point to the same
        // line for both rounds.
        SCOPED_TRACE(way.name);
        // Both rounds share one database, so the way's name in the identifiers keeps their rows
        // apart: "com.example.mark.a" and "com.example.uninstall.a".
        const std::string prefix = std::string("com.example.") + way.name;
        const ZTL::Product first = database->addProduct(prefix + ".a", "1.0", 1);
        const ZTL::Product second = database->addProduct(prefix + ".b", "1.0", 1);
        // A member that is a placeholder does not count as installed. If it did, the suite would
        // stay at 1 after the second product has gone.
        const ZTL::Product never = database->addProduct(prefix + ".c", "1.0", -1);
        const ZTL::Product suite = database->addSuite(prefix, "2.0", {first, second, never});
        // A product of another suite stays out of this one's count.
        const ZTL::Product elsewhere = database->addProduct(prefix + ".other", "1.0", 1);
        const ZTL::Product otherSuite = database->addSuite(prefix + "-other", "1.0", {elsewhere});

        onDb([&] { way.uninstall(*controller, request(first)); });
        EXPECT_EQ(stateOf(first), 0);
        EXPECT_EQ(stateOf(suite), 1) << "a product of the suite is still installed";
        onDb([&] { way.uninstall(*controller, request(second)); });
        EXPECT_EQ(stateOf(second), 0);
        EXPECT_EQ(stateOf(suite), 0) << "its last installed product is gone";
        // The placeholder keeps its -1 here, because the suite goes as a consequence of its last
        // installed product. Marking the suite directly sets such a member to 0.
        EXPECT_EQ(stateOf(never), -1);
        EXPECT_EQ(stateOf(otherSuite), 1);
        EXPECT_EQ(stateOf(elsewhere), 1);
    }
}

TEST_F(RemovalTest, UninstallFailuresReachTheActivity) {
    RefPtr<RecordingUninstallActivity> missing(new RecordingUninstallActivity);
    EXPECT_EQ(errorKeyOf([&] {
                  controller->uninstallProduct(record("com.example.none", "1.0"),
                                               RefPtr<ZT::TesselClientSession>(), missing);
              }),
              ProductException::kProductMissing);
    // The failure reaches both the caller, as a thrown key, and the activity, as its last report,
    // even when no row was found.
    EXPECT_EQ(missing->reports().back(), "failure productNotFound");

    // Rows that do not commit fail the uninstall, though the files are gone.
    const std::string file = rooted("/opt/example/tool");
    writeTestFile(file);
    const ZTL::Product product = database->addProduct("com.example.tool", "1.0", 1);
    database->addFilePaths(product, {file});
    // The trigger's reference to product -1 is rejected at COMMIT, not at the update. That places
    // the failure at the very end of the uninstall, after the files have been deleted.
    ASSERT_EQ(database->db().Exec(
                  "PRAGMA foreign_keys = ON;"
                  "CREATE TABLE commit_guard (ref INTEGER REFERENCES ZTL_Product(product_id) "
                  "DEFERRABLE INITIALLY DEFERRED);"
                  "CREATE TRIGGER guard_update AFTER UPDATE ON ZTL_Product "
                  "BEGIN INSERT INTO commit_guard VALUES (-1); END;"),
              0);
    RefPtr<RecordingUninstallActivity> activity(new RecordingUninstallActivity);
    // The same failed commit gives kWriteError when a product is merely marked; here it is
    // reported as a failed removal, to the caller and to the activity.
    EXPECT_EQ(errorKeyOf([&] {
                  controller->uninstallProduct(request(product), RefPtr<ZT::TesselClientSession>(),
                                               activity);
              }),
              ProductException::kRemovalFailed);
    EXPECT_EQ(activity->reports().back(), "failure cantRemoveExistingProducts");
    EXPECT_FALSE(pathExists(file));
    // Deleted files cannot be rolled back, but the row can: the product still counts as installed,
    // and no uninstall is announced.
    EXPECT_EQ(stateOf(product), 1);
    EXPECT_TRUE(productEvents().empty());
}

TEST(RecordedPathRemovalTest, RefusesTheRootBaseFoldersAndShortPaths) {
    std::string home;
    ZT::PlatformLocations::getUserHomeDir(home);
    // Besides the root and the base folders, this covers a trailing slash, which must not make
    // "/var/opt/" pass, and dot components. "/opt/a/../b" would resolve to a path one level below
    // "/opt", a depth that is accepted for "/opt/tool", so it is refused for its "..".
    const std::string refused[] = {
        "", "relative/path", "/", rooted(""), rooted("/opt"), rooted("/var/opt/"), rooted("/var/lib"),
        rooted("/opt/a/../b"), rooted("/opt/./a"), rooted("/usr"), home,
    };
    for (const std::string& path : refused) {
        // Declared anew for each path, so the check for a non-empty reason cannot be met by the
        // text left from the path before.
        std::string reason;
        EXPECT_TRUE(ZT::RecordedPathRemoval::isRefused(path, reason)) << path;
        // The removal applies the refusal itself and returns EPERM, so a caller that did not ask
        // isRefused first gets the same protection.
        EXPECT_EQ(ZT::RecordedPathRemoval::remove(path, reason), EPERM) << path;
        EXPECT_FALSE(reason.empty());
    }
    std::string reason;
    // One level below a base folder is deep enough to be accepted.
    EXPECT_FALSE(ZT::RecordedPathRemoval::isRefused(rooted("/opt/tool"), reason));
    // A missing path is a success with result 0, which lets an uninstall go through when some
    // recorded files have already disappeared.
    EXPECT_EQ(ZT::RecordedPathRemoval::remove(rooted("/opt/tool/missing"), reason), 0);
}

TEST(UninstallProductActionTest, ContextAddsTheProduct) {
    ZTL::Product product = ZT::test::TestDatabase::makeProduct("com.example.tool", "2.0");
    ZT::UninstallProductAction action(product);
    // Without a database or a controller: the action is given its product and one active file,
    // which is enough to fill the progress context.
    action.setActiveFile(1, 4, "/opt/tool/b");
    json::Object context;
    ASSERT_TRUE(action.populateProgressContext(context));
    std::vector<std::string> names;
    for (const auto& member : context) {
        names.push_back(member.name);
    }
    // The order is checked along with the names: the file members come first, and the product's
    // identifier and version are added after them.
    EXPECT_EQ(names, (std::vector<std::string>{"numFiles", "activeFileIdx", "filePath",
                                               "productIdentifier", "version"}));
    EXPECT_EQ(json::String(context["version"]).Value(), "2.0");
}

}  // namespace
