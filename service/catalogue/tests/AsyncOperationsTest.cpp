/*
 * Checks that catalogue operations answer through their promises: with rows, with an error
 * message, or with a refusal once the job manager has stopped. The database tests seed rows
 * through the fixture, call the controller, settle the promise and then look at the result, the
 * stored rows or the recorded events. Events are delivered on a strand of their own, so a test
 * that expects one drains that strand first. The last test needs no fixture and compares a
 * subscription product's JSON as a whole.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "service/catalogue/DatabaseJob.h"
#include "service/catalogue/Product.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/tests/CatalogueFixture.h"
#include "service/database/Product.h"
#include "testing/PromiseWait.h"

namespace {

using ZT::Promise;
using ZT::ProductController;
using ZT::test::CatalogueFixture;

// A failed assertion ends only this helper, not the calling test, so each test still has to state
// the outcome it expects.
template <class T>
void settle(const RefPtr<Promise<T>>& promise) {
    ASSERT_TRUE(ZT::test::WaitForPromise(promise, "the catalogue operation"));
    ASSERT_FALSE(promise->pending());
}

using AsyncOperationsTest = CatalogueFixture;

TEST_F(AsyncOperationsTest, ProductsComeFromTheDatabaseStrand) {
    database->addProduct("com.tarnby.products.a", "1.0.0", 1);
    database->addProduct("com.tarnby.products.b", "2.0.0", 0);

    auto all = controller->getAllProducts(false);
    settle(all);
    ASSERT_TRUE(all->resolved()) << all->error().message;
    EXPECT_EQ(all->getResult().size(), 2u);
    auto installed = controller->getAllProducts(true);
    settle(installed);
    ASSERT_EQ(installed->getResult().size(), 1u);
    EXPECT_EQ(installed->getResult()[0].data.GetValue(ZTL::kProductIdentifierKey),
              "com.tarnby.products.a");

    auto rows = controller->getProductByIdentifier("com.tarnby.products.b");
    settle(rows);
    ASSERT_TRUE(rows->resolved());
    EXPECT_EQ(rows->getResult().at(0).installState, 0);
    // An unknown identifier never resolves with an empty list.
    auto unknown = controller->getProductByIdentifier("com.tarnby.products.none");
    settle(unknown);
    EXPECT_TRUE(unknown->rejected());
}

TEST_F(AsyncOperationsTest, AnUpdateIsStoredThenAnnounced) {
    ZTL::Product row = database->addProduct("com.tarnby.products.a", "1.0.0", 1);
    row.displayName = "Renamed";
    auto updated = controller->updateProduct(row);
    settle(updated);
    ASSERT_TRUE(updated->resolved()) << updated->error().message;
    EXPECT_EQ(rowsOf("com.tarnby.products.a").at(0).displayName, "Renamed");
    // A settled promise does not show that the event has been delivered; drain waits for the
    // delivery strand.
    ZT::test::RecordingStreamListener::drain();
    const auto heard = events->events();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, ProductController::kUpdatedDefinitionEvent);
    EXPECT_EQ(json::String(heard[0].content["display_name"]).Value(), "Renamed");

}

TEST_F(AsyncOperationsTest, AFailedUpdateRejectsWithoutAnEvent) {
    ZTL::Product row = database->addProduct("com.tarnby.products.a", "1.0.0", 1);
    // The trigger makes SQLite itself refuse updates to the table, while the row inserted before
    // stays in place. The failure therefore comes from the database and not from a stubbed answer.
    onDb([this] {
        ASSERT_EQ(database->db().Exec(
                      "CREATE TRIGGER refuse BEFORE UPDATE ON ZTL_Product BEGIN "
                      "SELECT RAISE(ABORT, 'refused'); END;"),
                  0);
    });
    auto updated = controller->updateProduct(row);
    settle(updated);
    ASSERT_TRUE(updated->rejected());
    EXPECT_EQ(updated->error().message, ProductController::kUpdateFailed);
    EXPECT_TRUE(events->events().empty());
}

// A record without a row changes nothing, so it is not announced as a changed definition nor
// answered as written.
TEST_F(AsyncOperationsTest, AnUpdateWithoutARowRejectsWithoutAnEvent) {
    database->addProduct("com.tarnby.products.a", "1.0.0", 1);
    // Same identifier and version as the stored row, but no database id: the update must not fall
    // back on matching by identifier.
    ZTL::Product unsaved = ZT::test::TestDatabase::makeProduct("com.tarnby.products.a", "1.0.0", 1);
    unsaved.displayName = "Renamed";
    ASSERT_FALSE(unsaved.HasDatabaseID());
    auto updated = controller->updateProduct(unsaved);
    settle(updated);
    ASSERT_TRUE(updated->rejected());
    EXPECT_EQ(updated->error().message, ProductController::kUpdateFailed);
    ZT::test::RecordingStreamListener::drain();
    EXPECT_TRUE(events->events().empty());
    // One row, not renamed: the refused record was neither inserted nor written over the stored
    // one.
    const auto rows = rowsOf("com.tarnby.products.a");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].displayName, "Renamed");
}

// Only how long the test waits for a strand it holds on purpose; the hold itself is bounded too,
// so that a failing test still lets the pools stop.
constexpr std::chrono::milliseconds kShortLimit{200};
constexpr std::chrono::seconds kHoldLimit{30};

// A delivery strand held by a job that does not end: waiting for the events fails the test and
// names the strand, instead of going on as if every event had come.
TEST_F(AsyncOperationsTest, ADrainOfAStuckDeliveryStrandFailsTheTest) {
    auto release = std::make_shared<std::promise<void>>();
    const std::shared_future<void> released = release->get_future().share();
    // Submitted to the pool and strand that deliver events, so that drain has to wait behind it.
    // The lambda holds its own copy of the shared future.
    ASSERT_TRUE(ZT::JobManager::getInstance().submitJob(ZT::makeLambdaJob([released] {
                                                            released.wait_for(kHoldLimit);
                                                            return ZT::eJobSuccess;
                                                        }),
                                                        ZT::TesselEventStream::kDeliveryPool,
                                                        ZT::TesselEventStream::kDeliveryStrand, 0));
    // Passes when drain reports one nonfatal failure whose text contains the strand's name. The
    // 200 ms limit ends well before the 30 s hold, so the strand is still busy when drain gives
    // up.
    EXPECT_NONFATAL_FAILURE(ZT::test::RecordingStreamListener::drain(kShortLimit),
                            ZT::TesselEventStream::kDeliveryStrand);
    // Lets the job end now instead of at its hold limit.
    release->set_value();
}

TEST_F(AsyncOperationsTest, AJobThatThrowsOrNeverRunsStillSettles) {
    RefPtr<Promise<int>> thrown(new Promise<int>());
    // The job throws without settling the promise, so the rejection has to come from the
    // submitting side, with the exception's text as its message.
    ZT::SubmitDatabaseJob(thrown, [] { throw std::runtime_error("disk on fire"); });
    settle(thrown);
    EXPECT_EQ(thrown->error().message, "disk on fire");

    RefPtr<Promise<int>> answered(new Promise<int>());
    ZT::SubmitDatabaseJob(answered, [answered] { answered->resolve(7); });
    settle(answered);
    EXPECT_EQ(answered->getResult(), 7);

    // Has to follow the two cases above: from here on submissions are refused, and their jobs
    // would not run.
    ZT::JobManager::getInstance().shutDown();
    RefPtr<Promise<int>> refused(new Promise<int>());
    EXPECT_FALSE(ZT::SubmitDatabaseJob(refused, [refused] { refused->resolve(1); }));
    // No settle here: a refused submission has rejected the promise by the time the call returns.
    ASSERT_TRUE(refused->rejected());
    EXPECT_EQ(refused->error().message, ZT::kServiceShuttingDown);
    auto all = controller->getAllProducts(false);
    ASSERT_TRUE(all->rejected());
    EXPECT_EQ(all->error().message, ZT::kServiceShuttingDown);
}

TEST(SubscriptionProduct, WritesEveryMemberWhateverTheDataHolds) {
    // Covers both edges of the installed states: 1 and 2 count, while their neighbours 0 and 3,
    // and also -1, do not.
    struct Case {
        const char* installState;
        bool installed;
    } cases[] = {{"1", true}, {"2", true}, {"0", false}, {"3", false}, {"-1", false}};
    for (const Case& c : cases) {
        ZTL::ProductData data;
        data.SetValue(ZTL::kProductIdentifierKey, "net.veltro.halcyon");
        data.SetValue(ZTL::kProductInstallStateKey, c.installState);
        const Plenora::Product product(data);
        json::Object full;
        ASSERT_TRUE(product.populateFullJsonObject(full));
        json::Object expected;
        expected["identifier"] = json::String("net.veltro.halcyon");
        // Values the data lacks are expected as empty strings, not left out.
        expected["displayName"] = json::String("");
        expected["version"] = json::String("");
        expected["uuid"] = json::String("");
        expected["isInstalled"] = json::Boolean(c.installed);
        json::Object brief;
        ASSERT_TRUE(product.populateJsonObject(brief));
        EXPECT_EQ(brief, expected) << c.installState;
        // The full form is the brief one plus these three members, so the same expected object is
        // extended after the brief comparison.
        expected["isTarnbyProduct"] = json::Boolean(false);
        expected["isMobileApp"] = json::Boolean(false);
        expected["buyUrl"] = json::String("");
        EXPECT_EQ(full, expected) << c.installState;
    }
    EXPECT_EQ(Plenora::SerializeToJsonArray({}).Size(), 0u);
}

}  // namespace
