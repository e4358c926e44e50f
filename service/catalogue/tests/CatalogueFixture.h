#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/TesselProductData.h"
#include "service/database/DbReader.h"
#include "service/database/Product.h"
#include "service/host/BaseServiceController.h"
#include "testing/RecordingStreamListener.h"
#include "testing/TestDatabase.h"

namespace ZT {
namespace test {

// Runs the body as a job on the database strand; what it throws is thrown here. The job
// hands its exception over under a lock and keeps no reference to it, so the exception ends on
// the calling thread.
template <typename Body>
void RunOnDatabaseStrand(Body body) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable settled;
        bool done = false;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    JobManager::getInstance().submitJob(makeLambdaJob([outcome, body]() mutable {
                                            std::exception_ptr error;
                                            try {
                                                body();
                                            } catch (...) {
                                                error = std::current_exception();
                                            }
                                            std::lock_guard<std::mutex> lock(outcome->mutex);
                                            outcome->error = std::move(error);
                                            outcome->done = true;
                                            outcome->settled.notify_all();
                                            return eJobSuccess;
                                        }),
                                        ProductController::kDatabasePool,
                                        ProductController::kDatabaseStrand, 0);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(outcome->mutex);
        ASSERT_TRUE(outcome->settled.wait_for(lock, std::chrono::seconds(60),
                                              [&] { return outcome->done; }));
        error = std::move(outcome->error);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// A product controller over a fresh product database under the test root, with the service's
// database strand and notification strand, and a listener of the event stream. Operations run
// as jobs on "kx.s.db" through onDb, which hands their exceptions back to the test.
class CatalogueFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        database = std::make_unique<TestDatabase>();
        database->useDatabaseStrand();
        JobManager& jobs = JobManager::getInstance();
        if (!jobs.hasNamedPool(kNotificationPool)) {
            jobs.addStrandToPool(kNotificationPool, kNotificationStrand, 1);
        }
        events = RecordingStreamListener::attach();
        controller = std::make_unique<ProductController>(&database->db());
    }

    void TearDown() override {
        RecordingStreamListener::drain();
        events->detach();
        controller.reset();
        database.reset();  // shuts the job manager down
    }

    // Runs the body as a job on the database strand (RunOnDatabaseStrand).
    template <typename Body>
    void onDb(Body body) {
        RunOnDatabaseStrand(std::move(body));
    }

    // The key of a product error thrown by the body on the database strand; empty for none.
    template <typename Body>
    std::string errorKeyOf(Body body, std::string* message = nullptr);

    std::vector<ZTL::Product> rowsOf(const std::string& identifier) {
        std::vector<ZTL::Product> rows;
        ZTL::DbReader::GetProductsByIdentifier(identifier, rows, database->db(),
                                               ZTL::DbReader::ProductRead().prepared());
        return rows;
    }

    static TesselProductData record(const std::string& identifier, const std::string& version,
                                    const std::string& type = "1") {
        TesselProductData data;
        data.data.SetValue(ZTL::kProductIdentifierKey, identifier);
        data.data.SetValue(ZTL::kProductVersionKey, version);
        data.data.SetValue(ZTL::kProductDisplayNameKey, identifier);
        if (!type.empty()) {
            data.data.SetValue(ZTL::kProductTypeKey, type);
        }
        return data;
    }

    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<ProductController> controller;
    RefPtr<RecordingStreamListener> events;
};

}  // namespace test
}  // namespace ZT

#include "service/catalogue/ProductException.h"

template <typename Body>
std::string ZT::test::CatalogueFixture::errorKeyOf(Body body, std::string* message) {
    try {
        onDb(body);
    } catch (const ProductException& e) {
        if (message != nullptr) {
            *message = e.msg();
        }
        return e.key();
    }
    return std::string();
}
