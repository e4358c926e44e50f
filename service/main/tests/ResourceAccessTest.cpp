// The live resource tree of the service, as its program composes it: every node has an access
// rule, and the administrator's nodes refuse another user.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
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
    void startProductDatabase(TesselServer&) override {
        ZTL::Database::GetSharedInstance().SetJobDispatcher([](const RefPtr<Job>& job) {
            JobManager::getInstance().submitJob(job, "kx.p.db", "kx.s.db", 0);
        });
    }
    void primeMasterProductSet(TesselServer&) override {}
};

TEST(ResourceAccess, EveryNodeOfTheLiveTreeHasAnAccessRule) {
    TestDatabase database;
    database.configureSharedInstance();
    ServiceHarness harness(std::make_shared<TreeComposition>());
    ASSERT_TRUE(harness.start());
    std::vector<std::string> paths;
    harness.server().getHandlerPaths(paths);
    const std::string root = harness.server().getResourceName();
    ASSERT_GT(paths.size(), 20u);
    for (const std::string& path : paths) {
        if (path == root) {
            continue;
        }
        const std::string below = path.substr(root.size());
        EXPECT_NE(ResourceAccess::Find(below), nullptr) << below << " has no access rule";
    }
}

}  // namespace
}  // namespace test
}  // namespace ZT
