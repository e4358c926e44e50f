#include <gtest/gtest.h>

#include "foundation/JobManager.h"
#include "service/accounts/AccountRefreshSchedule.h"
#include "service/accounts/UserController.h"
#include "service/analytics/AnalyticsDb.h"
#include "service/database/Properties.h"
#include "service/analytics/AnalyticsSettings.h"
#include "service/host/TesselServer.h"
#include "service/main/TesselServiceComposition.h"
#include "testing/TestDatabase.h"
#include "testing/TestRoot.h"

namespace {

TEST(TesselServiceComposition, PointsTheAnalyticsStoreAtItsFileUnderTheRoot) {
    ZT::TesselServer server(0, 0);
    ZT::TesselServiceComposition composition;
    composition.configureAnalyticsStore(server);
    const ZT::AnalyticsSettings settings = ZT::AnalyticsSettings::get();
    EXPECT_EQ(settings.databasePath,
              ZT::test::TestRoot::path() + "/var/opt/Veltro/.service/analytics.db");
    EXPECT_EQ(settings.databasePath, ZT::AnalyticsDb::defaultPath());
    EXPECT_TRUE(settings.production);
    EXPECT_EQ(settings.productionCollectorUrl,
              ZT::AnalyticsSettings::kDefaultProductionCollectorUrl);
}

TEST(TesselServiceComposition, MakesTheApiResourcesOfItsRowsAndNoOthers) {
    ZT::TesselServer server(0, 0);
    ZT::TesselServiceComposition composition;
    const std::pair<const char*, const char*> rows[] = {
        {"/tessel/v1/supportpackage", "supportpackage"},
        {"/qvo/v1/kvp", "kvp"},
        {"/qvo/v1/service", "service"},
        {"/tessel/v1/useraccount", "useraccount"},
    };
    for (const auto& row : rows) {
        const RefPtr<ZT::ServerResourceHandlerBase> resource =
            composition.createResource(row.first, server);
        ASSERT_TRUE(resource) << row.first;
        EXPECT_STREQ(resource->getResourceName(), row.second);
    }
    EXPECT_FALSE(composition.createResource("/qvo/v1/user", server));
}

TEST(TesselServiceComposition, TheDatabaseStartUpChecksTheAccountsIdentityContext) {
    ZT::test::TestDatabase database;
    database.configureSharedInstance();
    ZT::TesselServer server(0, 0);
    ZT::TesselServer::publishInstance(&server);
    ZT::TesselServiceComposition composition;
    composition.checkIdentityContext(server);
    std::string stored;
    EXPECT_TRUE(ZTL::Properties(database.db())
                    .getValue(ZT::UserController::kIdentityContextProperty, stored));
    EXPECT_EQ(stored, "production");
    ZT::TesselServer::publishInstance(nullptr);
}

TEST(TesselServiceComposition, SchedulesTheHourlyAccountRefresh) {
    ZT::TesselServer server(0, 0);
    ZT::TesselServiceComposition composition;
    ZT::JobManager& jobs = ZT::JobManager::getInstance();
    const size_t before = jobs.getScheduledTaskCount();
    composition.schedulePeriodicTasks(server);
    EXPECT_EQ(jobs.getScheduledTaskCount(), before + 1);
    jobs.shutDownAndDestroy();
}

}  // namespace
