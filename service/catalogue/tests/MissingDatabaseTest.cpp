#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "model/FileUtils.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/tests/CatalogueFixture.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/host/TesselServer.h"
#include "testing/ServiceHarness.h"

namespace {

// Registers a product through the service's own controller and reads it back.
void registerAndReadBack(const std::string& path) {
    ZT::TesselProductData record;
    record.data.SetValue(ZTL::kProductIdentifierKey, "com.example.tool");
    record.data.SetValue(ZTL::kProductVersionKey, "2.0");
    record.data.SetValue(ZTL::kProductTypeKey, "1");
    // The service's own controller: it outlives the notification jobs that the registration
    // sends on their own strand.
    ZT::ProductController& controller = ZT::ProductController::getInstance();
    ZT::test::RunOnDatabaseStrand(
        [&] { controller.addOrUpdateProduct(record, {"/opt/example/tool"}); });

    EXPECT_TRUE(ZTL::FileUtils::FileOrDirectoryExists(path));
    std::vector<ZTL::Product> rows;
    ZT::test::RunOnDatabaseStrand([&] {
        ZTL::DbReader::GetProductsByIdentifier("com.example.tool", rows,
                                               ZTL::Database::GetSharedInstance(),
                                               ZTL::DbReader::ProductRead().prepared());
    });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].version, "2.0");
}

// A registration under a running service whose product database file was deleted: the
// database is re-created before the record is written, so the product is not lost into a file
// that no longer has a name.
TEST(MissingDatabaseTest, RegistrationRecreatesTheDatabaseBeforeWriting) {
    ZT::test::ServiceHarness harness;
    ASSERT_TRUE(harness.start());
    const std::string path = ZT::TesselServer::getProductDatabasePath();
    ASSERT_TRUE(ZTL::FileUtils::FileOrDirectoryExists(path));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    registerAndReadBack(path);
}

// The same while the service's backup of the database is between two of its steps, as it is
// for a while after every start: the copy under way must not keep the old connection open.
TEST(MissingDatabaseTest, ABackupUnderWayDoesNotKeepTheDatabaseFromBeingRecreated) {
    ZT::test::ServiceHarness harness;
    ASSERT_TRUE(harness.start());
    const std::string path = ZT::TesselServer::getProductDatabasePath();
    ZTL::Database& db = ZTL::Database::GetSharedInstance();
    ZTL::SteppedBackup copy(path + ".copy", db.UsesKey(), db.GetKey());
    std::string message;
    ASSERT_EQ(copy.Prepare(message), 0) << message;
    int stepped = -1;
    ZT::test::RunOnDatabaseStrand([&] { stepped = db.StepBackup(copy, 1); });
    ASSERT_EQ(stepped, 0);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    registerAndReadBack(path);
}

}  // namespace
