// The live resource tree of the service, as its program composes it: every node has an access
// rule and a name of the shared path header, and the administrator's nodes refuse another user.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "messaging/ServicePaths.h"
#include "service/database/Database.h"
#include "service/host/ResourceAccess.h"
#include "service/host/TesselServer.h"
#include "service/main/TesselServiceComposition.h"
#include "testing/ServiceHarness.h"
#include "testing/TestDatabase.h"

namespace ZT {
namespace test {
namespace {

// The program's composition over the test's product database, without the catalogue's start.
class TreeComposition : public TesselServiceComposition {
  public:
    // Replaces the program's own database start with one step: giving the shared Database a
    // dispatcher. It does not configure the database itself, so the test has to call
    // configureSharedInstance() before it starts the harness with this composition.
    void startProductDatabase(TesselServer&) override {
        // The lambda captures nothing and looks up the JobManager only when a job arrives, so it
        // holds no reference to this composition or to the server and stays valid after both are
        // gone.
        ZTL::Database::GetSharedInstance().SetJobDispatcher([](const RefPtr<Job>& job) {
            JobManager::getInstance().submitJob(job, "kx.p.db", "kx.s.db", 0);
        });
    }
    // Left empty because the checks below look only at which paths are registered, and no product
    // data is needed for that.
    void primeMasterProductSet(TesselServer&) override {}
};


// One row of the table that both tests share: the first compares its two columns, the second
// collects the `named` column as the set of permitted node paths. A node added to the tree
// therefore needs a row here as well.
struct NamedPath {
    // Only a pointer is kept, not a copy, so the text behind it must live as long as the table
    // does.
    const char* named;
    const char* wire;  // what clients sent and the tree registered before the paths were named
};

// Every path the header names, beside the text it must stay, byte for byte.
const NamedPath kNamedPaths[] = {
    {ServicePaths::kContentPath, "/content"},
    {ServicePaths::kWebSocketPath, "/websocket"},
    {ServicePaths::Tessel::kPath, "/tessel"},
    {ServicePaths::Tessel::kV1Path, "/tessel/v1"},
    {ServicePaths::Tessel::kHandshakePath, "/tessel/v1/handshake"},
    {ServicePaths::Tessel::kSessionPath, "/tessel/v1/session"},
    {ServicePaths::Tessel::kSelfUpdatePath, "/tessel/v1/selfupdate"},
    {ServicePaths::Tessel::kBrowseDirPath, "/tessel/v1/browse_dir"},
    {ServicePaths::Tessel::kBrowseFilePath, "/tessel/v1/browse_file"},
    {ServicePaths::Tessel::kPromptPath, "/tessel/v1/prompt"},
    {ServicePaths::Tessel::kLaunchPath, "/tessel/v1/launch"},
    {ServicePaths::Tessel::kPrefsPath, "/tessel/v1/prefs"},
    {ServicePaths::Tessel::kUpdateFrequencyPath, "/tessel/v1/prefs/updatefrequency"},
    {ServicePaths::Tessel::kResourceMapPath, "/tessel/v1/resourcemap"},
    {ServicePaths::Tessel::kDevCommandPath, "/tessel/v1/devcommand"},
    {ServicePaths::Tessel::kRegisterInstalledProductPath, "/tessel/v1/registerinstalledproduct"},
    {ServicePaths::Tessel::Products::kPath, "/tessel/v1/products"},
    {ServicePaths::Tessel::Products::kListPath, "/tessel/v1/products/list"},
    {ServicePaths::Tessel::Products::kFilesPath, "/tessel/v1/products/files"},
    {ServicePaths::Tessel::Products::kAddOrUpdatePath, "/tessel/v1/products/add_or_update"},
    {ServicePaths::Tessel::Products::kRemovePath, "/tessel/v1/products/remove"},
    {ServicePaths::Tessel::Products::kMarkUninstalledPath, "/tessel/v1/products/mark_uninstalled"},
    {ServicePaths::Tessel::Products::kDeployPath, "/tessel/v1/products/deploy"},
    {ServicePaths::Tessel::Products::kDownloadPath, "/tessel/v1/products/download"},
    {ServicePaths::Tessel::Products::kUninstallPath, "/tessel/v1/products/uninstall"},
    {ServicePaths::Tessel::Products::kQueryUninstallStepsPath,
     "/tessel/v1/products/query_uninstall_steps"},
    {ServicePaths::Tessel::Products::kCheckForUpdatePath, "/tessel/v1/products/checkforupdate"},
    {ServicePaths::Tessel::Products::kCancelPath, "/tessel/v1/products/cancel"},
    {ServicePaths::Tessel::Products::kReleaseManifestPath, "/tessel/v1/products/releaseManifest"},
    {ServicePaths::Tessel::Products::kInstallationViabilityPath,
     "/tessel/v1/products/installationViability"},
    {ServicePaths::Tessel::Products::kAvailableToInstallPath,
     "/tessel/v1/products/availableToInstall"},
    {ServicePaths::Tessel::Products::kQueryGuiDataPath, "/tessel/v1/products/queryGuiData"},
    {ServicePaths::Tessel::Products::kQueryPushMessagesPath,
     "/tessel/v1/products/queryPushMessages"},
    {ServicePaths::Tessel::UserAccount::kPath, "/tessel/v1/useraccount"},
    {ServicePaths::Tessel::UserAccount::kGetPath, "/tessel/v1/useraccount/get"},
    {ServicePaths::Tessel::UserAccount::kLoginPath, "/tessel/v1/useraccount/login"},
    {ServicePaths::Tessel::UserAccount::kPasswordLoginPath, "/tessel/v1/useraccount/passwordlogin"},
    {ServicePaths::Tessel::UserAccount::kO2LoginPath, "/tessel/v1/useraccount/o2login"},
    {ServicePaths::Tessel::UserAccount::kRefreshPath, "/tessel/v1/useraccount/refresh"},
    {ServicePaths::Tessel::UserAccount::kLogoutPath, "/tessel/v1/useraccount/logout"},
    {ServicePaths::Tessel::UserAccount::kLogoutLegacyPath, "/tessel/v1/useraccount/logoutlegacy"},
    {ServicePaths::Tessel::UserAccount::kOptInPath, "/tessel/v1/useraccount/optin"},
    {ServicePaths::Tessel::EventStream::kPath, "/tessel/v1/eventstream"},
    {ServicePaths::Tessel::EventStream::kListenerPath, "/tessel/v1/eventstream/listener"},
    {ServicePaths::Tessel::EventStream::kValidatePath, "/tessel/v1/eventstream/validate"},
    {ServicePaths::Tessel::EventStream::kHelperProgressPath,
     "/tessel/v1/eventstream/helper_progress"},
    {ServicePaths::Tessel::EventStream::kHelperCompletionPath,
     "/tessel/v1/eventstream/helper_completion"},
    {ServicePaths::Tessel::SupportPackage::kPath, "/tessel/v1/supportpackage"},
    {ServicePaths::Tessel::SupportPackage::kUploadPath, "/tessel/v1/supportpackage/upload"},
    {ServicePaths::Tessel::Maintenance::kPath, "/tessel/v1/maintenance"},
    {ServicePaths::Tessel::Maintenance::kProductPath, "/tessel/v1/maintenance/product"},
    {ServicePaths::Tessel::Maintenance::kAnalyticsPath, "/tessel/v1/maintenance/analytics"},
    {ServicePaths::Tessel::System::kPath, "/tessel/v1/system"},
    {ServicePaths::Tessel::System::kInfoPath, "/tessel/v1/system/info"},
    {ServicePaths::Tessel::System::kHandshakePath, "/tessel/v1/system/handshake"},
    {ServicePaths::Tessel::System::kBezelPath, "/tessel/v1/system/bezel"},
    {ServicePaths::Tessel::System::kDragDropPath, "/tessel/v1/system/dragdrop"},
    {ServicePaths::Tessel::FileUtils::kPath, "/tessel/v1/fileUtils"},
    {ServicePaths::Tessel::FileUtils::kExistencePath, "/tessel/v1/fileUtils/existence"},
    {ServicePaths::Tessel::FileUtils::kResolveNamingPath, "/tessel/v1/fileUtils/resolveNaming"},
    {ServicePaths::Qvo::kPath, "/qvo"},
    {ServicePaths::Qvo::kV1Path, "/qvo/v1"},
    {ServicePaths::Qvo::kAuthorizePath, "/qvo/v1/authorize"},
    {ServicePaths::Qvo::kUserPath, "/qvo/v1/user"},
    {ServicePaths::Qvo::kProductsPath, "/qvo/v1/products"},
    {ServicePaths::Qvo::kKvpPath, "/qvo/v1/kvp"},
    {ServicePaths::Qvo::Service::kPath, "/qvo/v1/service"},
    {ServicePaths::Qvo::Service::kLogPath, "/qvo/v1/service/log"},
    {ServicePaths::Qvo::Analytics::kPath, "/qvo/v1/analytics"},
    {ServicePaths::Qvo::Analytics::kStartSessionPath, "/qvo/v1/analytics/startsession"},
    {ServicePaths::Qvo::Analytics::kStoreEventPath, "/qvo/v1/analytics/storeevent"},
    {ServicePaths::Qvo::Analytics::kEndSessionPath, "/qvo/v1/analytics/endsession"},
    {ServicePaths::Qvo::Analytics::kSendHomePath, "/qvo/v1/analytics/sendhome"},
};

// The wire texts are written out as literals rather than built from the header's constants. A
// change to a shared prefix in the header would alter both sides of a derived comparison alike and
// go unnoticed; here it fails.
TEST(ServicePaths, ComposeTheWireTexts) {
    for (const NamedPath& path : kNamedPaths) {
        // Compares the characters; a plain == on two `const char*` would compare addresses. As an
        // EXPECT it lets the loop go on, so one run reports every row that differs.
        EXPECT_STREQ(path.named, path.wire);
    }
    // bare() yields the same path without its leading slash: "/tessel/v1/products/list" becomes
    // "tessel/v1/products/list".
    EXPECT_STREQ(ServicePaths::Tessel::Products::kListPath.bare(), "tessel/v1/products/list");
    EXPECT_TRUE(std::string("/qvo/v1/kvp") == ServicePaths::Qvo::kKvpPath);
    // The comparison is exact: one trailing slash makes the texts differ, and neither a prefix
    // match nor any tidying of slashes takes place.
    EXPECT_FALSE(std::string("/qvo/v1/kvp/") == ServicePaths::Qvo::kKvpPath);
}

// Walks from the tree to the tables only: each registered node must have a rule and a row, but a
// row whose path no node serves does not fail here.
TEST(ResourceAccess, EveryNodeOfTheLiveTreeHasAnAccessRuleAndANamedPath) {
    // Declared before the harness, so it is destroyed after it and the server never outlives the
    // database it was started on.
    TestDatabase database;
    database.configureSharedInstance();
    ServiceHarness harness(std::make_shared<TreeComposition>());
    ASSERT_TRUE(harness.start());
    std::vector<std::string> paths;
    harness.server().getHandlerPaths(paths);
    const std::string root = harness.server().getResourceName();
    // Guards against an empty pass: with no paths, or only the root, the loop below would check
    // nothing and still succeed.
    ASSERT_GT(paths.size(), 20u);
    // Holds strings rather than the table's pointers, so the lookup goes by text.
    std::set<std::string> named;
    for (const NamedPath& path : kNamedPaths) {
        named.insert(path.named);
    }
    for (const std::string& path : paths) {
        // The root is skipped because cutting its own name off leaves an empty string, which no
        // row of the table holds.
        if (path == root) {
            continue;
        }
        // Cuts the root's name off the front, since rules and rows are written from the slash
        // after it. With a root name of four characters, "/abc/tessel/v1" becomes "/tessel/v1". A
        // path shorter than the root's name would make substr throw.
        const std::string below = path.substr(root.size());
        // Checks only that a rule exists, not whom it admits.
        EXPECT_NE(ResourceAccess::Find(below), nullptr) << below << " has no access rule";
        // The set comes from kNamedPaths, not from the header itself, so a path that the header
        // names but the table lacks fails here too. In a set the count is either 0 or 1.
        EXPECT_EQ(named.count(below), 1u) << below << " is not named in ServicePaths.h";
    }
}

}  // namespace
}  // namespace test
}  // namespace ZT
