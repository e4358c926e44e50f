#include <gtest/gtest.h>

#include "service/analytics/AnalyticsDb.h"
#include "service/analytics/AnalyticsSettings.h"
#include "service/host/TesselServer.h"
#include "service/main/TesselServiceComposition.h"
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

}  // namespace
